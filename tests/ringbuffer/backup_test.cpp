/*
 * Checks the backup of completed ring files, from its records up to the running thread. The first
 * tests take the path queue, the status file's bytes and the gzip copies by themselves. The later
 * ones run the backup thread on a test station: paths reach it through the status file or from a
 * real ring, BackupNow asks for a run, and the log tells when that run has ended. Since the status
 * file carries the pending paths from one start of the thread to the next, the tests fill it
 * before Start and read it back to see what is still owed.
 */
#include "ringbuffer/backup.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/byteorder.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "tests/ringbuffer/ring_channel.h"
#include "tests/support/station.h"

namespace tremora {
namespace {

// The output of a shell command and whether it succeeded.
bool Run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string out;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    // The pipe has been read to its end by now, so a long output cannot block the command. The
    // status is 0 only if the shell exited normally with code 0.
    int status = ::pclose(pipe);
    if (output) *output = out;
    return status == 0;
}

// The copy passes gzip's own test and unpacks to exactly the file.
void ExpectCopyOf(const std::string& file, const std::string& copy) {
    ASSERT_TRUE(PathExists(copy)) << copy;
    // The shell gets the path in single quotes, so it must not contain one itself.
    EXPECT_TRUE(Run("gzip -t '" + copy + "'"));
    std::string unpacked;
    ASSERT_TRUE(Run("zcat '" + copy + "'", &unpacked));
    // Compared inside EXPECT_TRUE, so a mismatch prints the path and not the binary contents.
    EXPECT_TRUE(unpacked == FileText(file)) << file;
}

// Shows what is on the disk, which can lag behind the list a running backup thread holds.
std::vector<std::string> Listed(const std::string& statusPath, TimeStamp* lastBackup = nullptr) {
    PathQueue queue;
    TimeStamp last;
    EXPECT_TRUE(LoadBackupState(statusPath, queue, last));
    if (lastBackup) *lastBackup = last;
    return queue.Snapshot();
}

TEST(BackupRecords, QueueAndStatusFileKeepTheirLayout) {
    PathQueue q;
    EXPECT_TRUE(q.PushBack("b"));
    EXPECT_TRUE(q.PushFront("a"));
    // Too long for an entry: 260 characters and a closing zero fill its 261 bytes, so the file
    // holds 40 characters less.
    EXPECT_TRUE(q.PushBack(std::string(300, 'x')));
    EXPECT_EQ(q.Count(), 3u);
    std::string out;
    ASSERT_TRUE(q.PopFront(out));
    EXPECT_EQ(out, "a");

    TempDir dir;
    std::string path = dir.Sub("Tremora.rbb");
    TimeStamp last = MakeTime(2003, 1, 15, 12, 30, 45, 120);
    ASSERT_TRUE(SaveBackupState(path, q, last));
    EXPECT_EQ(q.Count(), 2u);  // a snapshot: the queue keeps its entries
    std::vector<uint8_t> b = FileBytes(path);
    // Four bytes of count, 16 of time stamp and 261 for each path make 542 bytes here.
    ASSERT_EQ(b.size(), 20u + 2 * 261);
    EXPECT_EQ(GetLE32(b.data()), 2u);
    EXPECT_EQ(GetLE16(b.data() + 4), 2003);
    EXPECT_EQ(GetLE16(b.data() + 18), 120);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[20])), "b");
    // The second entry starts at 20 + 261 = 281.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[281])), std::string(260, 'x'));

    ASSERT_EQ(AppendBackupEntry(path, "c", last), 1);
    TimeStamp read;
    EXPECT_EQ(Listed(path, &read), (std::vector<std::string>{"b", std::string(260, 'x'), "c"}));
    EXPECT_EQ(read.second, 45);
    // Adding works only on an existing status file; a missing one is reported with 0 and not
    // created.
    EXPECT_EQ(AppendBackupEntry(dir.Sub("missing"), "c", last), 0);
    EXPECT_FALSE(PathExists(dir.Sub("missing")));

    // A file cut short, or one whose count is garbage, gives what is there.
    b.resize(20 + 261 + 100);
    PutFile(path, std::string(b.begin(), b.end()));
    EXPECT_EQ(Listed(path), (std::vector<std::string>{"b"}));
    PutLE32(b.data(), 0xFFFFFFFFu);
    PutFile(path, std::string(b.begin(), b.end()));
    EXPECT_EQ(Listed(path).size(), 1u);
    // Adding to it puts the entry right behind the entries the file holds,
    // not behind four billion counted ones.
    ASSERT_EQ(AppendBackupEntry(path, "d", last), 1);
    // The file grows from 381 to 542 bytes: the new entry starts at 281, over the fragment, and
    // ends where a second entry should.
    EXPECT_EQ(FileBytes(path).size(), 20u + 2 * 261);
    EXPECT_EQ(Listed(path), (std::vector<std::string>{"b", "d"}));
}

TEST(BackupCompression, CopiesUnpackToTheFileAndAnUnreadableFileIsNotCopied) {
    TempDir dir;
    std::string file = dir.Sub("R00001-2003-01-15-1230-45-000600-2-XYZ__-S__Z");
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 31) ^ (i >> 7)));
    PutFile(file, bytes);
    std::string copy = BackupCopyPath(dir.Sub("out"), file);
    EXPECT_EQ(copy, dir.Sub("out/R00001-2003-01-15-1230-45-000600-2-XYZ__-S__Z.GZ"));
    CreateDirectoryTree(dir.Sub("out"));
    ASSERT_EQ(CompressFile(file, copy), kBackupDone);
    ExpectCopyOf(file, copy);

    // No input at all must still give a valid gzip file that unpacks to nothing.
    PutFile(dir.Sub("empty"), "");
    ASSERT_EQ(CompressFile(dir.Sub("empty"), dir.Sub("out/empty.GZ")), kBackupDone);
    ExpectCopyOf(dir.Sub("empty"), dir.Sub("out/empty.GZ"));

    // Held by a writer: neither a copy from an unread buffer nor a spoilt older copy.
    std::string older = FileText(copy);
    int fd = ::open(file.c_str(), O_RDONLY);
    // A flock belongs to the open file description, so it also shuts out another open of the file
    // in this same process. Closing fd releases it.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(CompressFile(file, copy), kBackupSourceUnreadable);
    ::close(fd);
    // The source has to be refused before the copy is opened for writing, or the older copy would
    // be lost.
    EXPECT_EQ(FileText(copy), older);

    // A copy that cannot take its bytes (a full disk) fails and is not left behind.
    ASSERT_EQ(::symlink("/dev/full", dir.Sub("out/full.GZ").c_str()), 0);
    PutFile(dir.Sub("full"), bytes);
    EXPECT_EQ(CompressFile(dir.Sub("full"), dir.Sub("out/full.GZ")), kBackupCopyWriteFailed);
}

struct BackupStation {
    // Declared first because the paths below are built from it, and destroyed last, after the
    // destructor has stopped the thread.
    test::Station station;
    std::string statusPath = station.Sub("Tremora.rbb");
    std::string backupDir = station.Sub("Backup");
    ThreadId backup = 0;
    BackupStation() {
        Settings().rngBufBackup = 1;
        // The cases further down lie on both sides of these six hours: 5 is too early, 7 is due.
        Settings().rngBufBackupInterval = 6;
    }
    ~BackupStation() { Stop(); }
    void Start() { backup = CreateRingBufferBackupThread(); }
    void Stop() {
        // Makes a second call harmless, as when a test stops the thread and the destructor does so
        // again.
        if (!backup) return;
        PostThreadMessage(backup, TM_QUIT, 0, 0);
        WaitThreadGone(backup, 5);
        backup = 0;
    }
    // A file outside any ring, listed as if completed before the start.
    std::string MakeFile(const std::string& name, size_t size) {
        std::string path = station.Sub(name);
        std::string bytes(size, 0);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
        PutFile(path, bytes);
        return path;
    }
    // Replaces the whole status file and so belongs before Start; a running thread keeps its own
    // list and writes that over the file when it stops.
    void List(const std::vector<std::string>& paths, const TimeStamp& lastBackup) {
        PathQueue q;
        for (const std::string& p : paths) q.PushBack(p);
        ASSERT_TRUE(SaveBackupState(statusPath, q, lastBackup));
    }
    std::string CopyOf(const std::string& path) const { return BackupCopyPath(backupDir, path); }
    // Counts the ends of runs, good or failed, over the whole log. The number is therefore a
    // running total: a test's second run is awaited with 2. Gives up after 2000 polls of 5 ms,
    // about ten seconds.
    bool WaitFinished(size_t runs) {
        for (int i = 0; i < 2000; ++i) {
            if (station.log().Count("RingbufferBackup: Backup of ringbuffer files finished.") +
                    station.log().Count("RingbufferBackup: Backup failed,") >=
                runs)
                return true;
            ::usleep(5000);
        }
        return false;
    }
};

TEST(RingBufferBackup, CopiesEveryCompletedRingFileOnRequest) {
    BackupStation b;
    // Declared after the station, so the ring thread quits before the station goes.
    RingChannel ch(b.station.Sub("Channels/Channel01"), b.station.Sub("Ringbuffers/Channel01"));
    ch.Start();
    ASSERT_EQ(ch.CreateRing({"fileMinutes=60"}), 1u);
    b.Start();
    EXPECT_TRUE(b.station.log().Contains(
        "RingbufferBackup: Doing backup to directory '" + Settings().rngBufBackupDir + "' every 6 hour(s).", kLogInformation));
    std::vector<std::string> files;
    for (int run = 0; run < 2; ++run) {
        ch.Request(TM_START);
        // Three blocks of one minute are far from filling a 60-minute file; it is the stop that
        // completes it.
        ch.Deliver(3);
        ch.Request(TM_STOP);
        std::string name;
        ASSERT_TRUE(FindRingFile(ch.start.ringDir, run + 1, name));
        files.push_back(JoinPath(ch.start.ringDir, name));
    }
    MessageRecord record;
    SyncRequest(b.backup, TM_PING, record);  // both completions handled
    EXPECT_EQ(Listed(b.statusPath), files);  // listed as they completed

    BackupNow();
    // The copying is done by the backup thread, so the log has to show its end before the files
    // are looked at.
    ASSERT_TRUE(b.WaitFinished(1));
    EXPECT_TRUE(b.station.log().Contains("RingbufferBackup: Starting backup of ringbuffer files.", kLogInformation));
    for (const std::string& f : files) ExpectCopyOf(f, b.CopyOf(f));
    TimeStamp last;
    // A successful run takes the copied paths off the list and stores its own time.
    EXPECT_TRUE(Listed(b.statusPath, &last).empty());
    EXPECT_LT(TimeDiff(last, ClockNowUtc()), 60.0);
}

// A file rescued at start-up is never announced as completed; it is listed
// for the backup all the same, behind the files listed before.
TEST(RingBufferBackup, ARescuedFileIsCopiedByTheNextBackup) {
    BackupStation b;
    std::string earlier = b.MakeFile("earlier", 3000);
    // Also puts a status file in place, since AppendBackupEntry does not create one. The empty
    // time stamp stands for no backup yet.
    b.List({earlier}, TimeStamp{});
    const std::string channelDir = b.station.Sub("Channels/Channel01"), ringDir = b.station.Sub("Ringbuffers/Channel01");
    std::string rescued;
    {
        // The scope ends this ring's thread before a second one starts on the same directory.
        RingChannel ch(channelDir, ringDir);
        ch.Start();
        ASSERT_EQ(ch.CreateRing({"fileMinutes=60"}), 1u);
        ch.Request(TM_START);
        ch.Deliver(5);
        ch.Request(TM_STOP);
        // Put back as a program killed while writing file 1 leaves it.
        std::string finished;
        ASSERT_TRUE(FindRingFile(ringDir, 1, finished));
        ASSERT_TRUE(RenameInDir(ringDir, finished, RingFileInUseName(1)));
        // Five blocks of 600 samples at 4 bytes each: 5 x 2400 = 12000 bytes.
        RingBufferStatus status{0, 5 * 2400, 10};
        ASSERT_TRUE(WriteRingBufferStatus(JoinPath(ringDir, "RingBuffer.sts"), status));
    }
    RingChannel again(channelDir, ringDir);
    again.Start();
    ASSERT_TRUE(FindRingFile(ringDir, 1, rescued));
    ASSERT_NE(rescued, RingFileInUseName(1));
    const std::string path = JoinPath(ringDir, rescued);
    // The backup thread is not running yet, so this entry was written by the ring's start itself.
    EXPECT_EQ(Listed(b.statusPath), (std::vector<std::string>{earlier, path}));

    b.Start();  // never backed up: due at once
    ASSERT_TRUE(b.WaitFinished(1));
    ExpectCopyOf(earlier, b.CopyOf(earlier));
    ExpectCopyOf(path, b.CopyOf(path));
    EXPECT_TRUE(Listed(b.statusPath).empty());
}

TEST(RingBufferBackup, PendingFilesSurviveAStopAndAreCopiedWhenTheLastBackupIsOld) {
    BackupStation b;
    std::string one = b.MakeFile("one", 5000), two = b.MakeFile("two", 7000);
    // With the last backup set to this moment, the next is six hours away and Start must not begin
    // one.
    b.List({one, two}, ClockNowUtc());
    b.Start();
    b.Stop();  // nothing due: both stay listed
    EXPECT_EQ(Listed(b.statusPath), (std::vector<std::string>{one, two}));
    EXPECT_FALSE(PathExists(b.CopyOf(one)));

    struct Case {
        double hoursAgo;  // negative: no backup ever
        bool due;
    } cases[] = {{5, false}, {7, true}, {-1, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.hoursAgo);
        TimeStamp last = ClockNowUtc();
        SubtractSeconds(last, k.hoursAgo * 3600);
        // Replaces the time computed above, which for -1 would lie an hour ahead.
        if (k.hoursAgo < 0) last = TimeStamp{};
        ::unlink(b.CopyOf(one).c_str());
        ::unlink(b.CopyOf(two).c_str());
        b.List({one, two}, last);
        size_t starts = b.station.log().Count("RingbufferBackup: Starting backup");
        b.Start();
        if (k.due) {
            // The 7-hour case is the first run in this log to finish, the case without any backup
            // the second.
            ASSERT_TRUE(b.WaitFinished(k.hoursAgo < 0 ? 2 : 1));
            // The copies of earlier rounds were removed above, so this one comes from the present
            // run.
            ExpectCopyOf(one, b.CopyOf(one));
            ExpectCopyOf(two, b.CopyOf(two));
        } else {
            MessageRecord record;
            // An answer to the ping shows that the thread is up and serving messages, so a backup
            // due at the start would be in the log.
            SyncRequest(b.backup, TM_PING, record);
            EXPECT_EQ(b.station.log().Count("RingbufferBackup: Starting backup"), starts);
        }
        b.Stop();
    }
}

TEST(RingBufferBackup, AFileThatCannotBeReadStaysFirstUntilItCanBe) {
    BackupStation b;
    std::string held = b.MakeFile("held", 4000), next = b.MakeFile("next", 4000), gone = b.MakeFile("gone", 10);
    b.List({gone, held, next}, ClockNowUtc());
    ::unlink(gone.c_str());  // reused by its ring: skipped without a word
    int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    b.Start();
    BackupNow();
    ASSERT_TRUE(b.WaitFinished(1));
    EXPECT_TRUE(b.station.log().Contains(
        "RingbufferBackup: Backup failed, unable to read the file '" + held + "'. Retrying at next interval.", kLogError));
    EXPECT_FALSE(PathExists(b.CopyOf(held)));
    // A file that cannot be read ends the run, so those behind it wait too and the order is kept.
    EXPECT_FALSE(PathExists(b.CopyOf(next)));
    ::close(fd);

    // The lock went with fd, so the same list can now be worked off.
    BackupNow();
    ASSERT_TRUE(b.WaitFinished(2));
    ExpectCopyOf(held, b.CopyOf(held));
    ExpectCopyOf(next, b.CopyOf(next));
    EXPECT_EQ(b.station.log().Count("gone"), 0u);
    b.Stop();
    EXPECT_TRUE(Listed(b.statusPath).empty());
}

TEST(RingBufferBackup, AFullBackupDiskKeepsTheFailedFileFirst) {
    BackupStation b;
    std::string done = b.MakeFile("done", 3000), full = b.MakeFile("full", 3000), after = b.MakeFile("after", 3000);
    b.List({done, full, after}, ClockNowUtc());
    // The copy's own path leads to the full device, so only this file fails while its neighbours
    // could be written.
    ASSERT_EQ(::symlink("/dev/full", b.CopyOf(full).c_str()), 0);
    b.Start();
    BackupNow();
    ASSERT_TRUE(b.WaitFinished(1));
    EXPECT_TRUE(b.station.log().Contains("RingbufferBackup: Backup failed, error writing to backupfile, Check free "
                                         "disk space! Retrying at next interval.",
                                         kLogError));
    // Copied before the failure, and not undone by it.
    ExpectCopyOf(done, b.CopyOf(done));
    EXPECT_FALSE(PathExists(b.CopyOf(after)));
    // The status file is rewritten only by a successful backup or the stop.
    EXPECT_EQ(Listed(b.statusPath), (std::vector<std::string>{done, full, after}));
    b.Stop();
    // The stop writes out the thread's own list, from which "done" is gone, so the next start
    // begins with the failed file.
    EXPECT_EQ(Listed(b.statusPath), (std::vector<std::string>{full, after}));
}

}  // namespace
}  // namespace tremora
