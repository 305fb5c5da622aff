/*
 * Runs a real ring buffer thread on files on the disk, with RingChannel as the channel that
 * creates the ring, delivers blocks and asks for start and stop. What the ring did is judged from
 * outside: by names and bytes of its files, the status file, the published messages and the log.
 * Many cases quit the thread, change files or status as a crash or damage would, and start it
 * again to see what it rescues or refuses. Block indexes count from the channel's first delivered
 * block and run on across such restarts.
 */
#include "ringbuffer/ringbuffer_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>

#include "core/health.h"
#include "core/registry.h"
#include "core/settings.h"
#include "platform/files.h"
#include "ringbuffer/ring_sfile.h"
#include "tests/ringbuffer/ring_channel.h"
#include "tests/support/log_capture.h"
#include "tests/support/station.h"

namespace tremora {
namespace {

// One day in files of an hour gives 24 files. With the default channel (600 samples in 60 s) a
// block holds 600 x 4 = 2400 data bytes and a file takes 60 blocks.
const std::vector<std::string> kHourFiles = {"fileMinutes=60", "days=1", "bytesPerSample=4"};

// Declared before the RingChannel in the cases, so that the channel's destructor ends the ring's
// thread before the station is torn down. The station comes first among the members because both
// paths are built from it.
struct RingDirs {
    test::Station station;
    std::string channelDir = station.Sub("Channels/Channel01");
    std::string ringDir = station.Sub("Ringbuffers/Channel01");
    // Finds file n under whatever name it has now: the bare "R00001" of a fresh file, the in-use
    // name, or the long name of a finished one. A file that is not there gives an empty string.
    std::string File(uint32_t n) const {
        std::string name;
        return FindRingFile(ringDir, n, name) ? name : "";
    }
    std::string Path(uint32_t n) const { return JoinPath(ringDir, File(n)); }
    // Read from the disk at each call, so it shows what a restarted ring would find and not what
    // the running thread holds in memory.
    RingBufferStatus Status() const {
        RingBufferStatus s;
        EXPECT_TRUE(ReadRingBufferStatus(JoinPath(ringDir, "RingBuffer.sts"), s));
        return s;
    }
};

// The finished file n holds exactly the given blocks of the channel, and its
// name and header tell their start, length and count.
void ExpectFinishedFile(const RingDirs& dirs, const RingChannel& ch, uint32_t n, uint32_t firstBlock,
                        uint32_t blocks, uint8_t quality = 2) {
    // firstBlock counts from 0 over the delivered blocks, and blocks that the ring dropped or lost
    // count too. The trace tells which file failed, as several are checked in a row.
    SCOPED_TRACE("file " + std::to_string(n));
    // In seconds: 60 blocks of 60000 ms give 3600.
    double window = blocks * ch.start.blockDuration * 0.001;
    RingFileInfo info;
    info.number = n;
    info.start = ch.blockTimes[firstBlock];
    info.duration = static_cast<uint32_t>(window);
    info.timeQuality = quality;
    std::strcpy(info.station, "XYZ");
    std::strcpy(info.component, "S  Z");
    // One comparison covers the start, length, quality, station and component, as the name is
    // built from them. The helper ends here on a mismatch, since the content of a wrong file would
    // tell nothing.
    ASSERT_EQ(dirs.File(n), RingFileFinalName(info));
    RingFileContent c = ReadRingFile(dirs.Path(n), 4);
    ASSERT_TRUE(c.framed);
    char text[32];
    std::snprintf(text, sizeof text, "%9.3f", window);
    // The length stands in fixed columns and is compared with its padding: 3600 s must read "
    // 3600.000", nine characters wide.
    EXPECT_EQ(c.record1.substr(60, 9), text);
    std::snprintf(text, sizeof text, "%8.2f", window);
    EXPECT_EQ(c.record3.substr(18, 8), text);
    uint32_t spb = ch.start.samplesPerBlock;
    std::snprintf(text, sizeof text, "%6u", blocks * spb);
    // The number of samples, 60 x 600 = 36000 for a full file, is written as " 36000".
    EXPECT_EQ(c.channelHeader.substr(44, 6), text);
    std::vector<int32_t> expected(ch.delivered.begin() + size_t(firstBlock) * spb,
                                  ch.delivered.begin() + size_t(firstBlock + blocks) * spb);
    // Comparing whole vectors also catches samples too many or too few.
    EXPECT_EQ(c.samples, expected);
}

TEST(RingBufferThread, RecordsFileAfterFileWithEveryDeliveredSample) {
    RingDirs dirs;
    Settings().createRngBufSFiles = 1;
    RingChannel ch(dirs.channelDir, dirs.ringDir);
    ch.Start();
    ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);  // 24 files of 60 one-minute blocks
    ASSERT_EQ(ch.Request(TM_START), 1u);
    EXPECT_EQ(ch.FileName(), "R00001");
    ch.Deliver(100);
    // A block with a nonzero discontinuity closes the open file and is itself the first block of
    // the next one. Block 100 therefore starts file 3, which gets 1 + 49 = 50 blocks.
    ch.Block(1);  // the data were interrupted: file 2 ends early after 40 blocks
    ch.Deliver(49);
    ch.Sync();
    EXPECT_EQ(ch.FileName(), "R00003");
    ch.Request(TM_STOP);
    EXPECT_EQ(ch.FileName(), "");

    ExpectFinishedFile(dirs, ch, 1, 0, 60);
    ExpectFinishedFile(dirs, ch, 2, 60, 40);
    ExpectFinishedFile(dirs, ch, 3, 100, 50);
    // The stop finishes file 3 but does not touch file 4, which keeps its fresh name until a
    // recording needs it.
    EXPECT_EQ(dirs.File(4), "R00004");
    RingBufferStatus s = dirs.Status();
    EXPECT_EQ(s.lastFile, 3u);
    EXPECT_EQ(s.bytesInFile, 0u);
    EXPECT_EQ(ch.Published(TM_RB_FILE_DONE), (std::vector<uintptr_t>{1, 2, 3}));
    // File 1 is missing here because a file opened by the start request is not announced, only one
    // that follows another while recording.
    EXPECT_EQ(ch.Published(TM_RB_NEW_FILE), (std::vector<uintptr_t>{2, 3}));
    EXPECT_TRUE(ch.Published(TM_RB_HALTED).empty());
    EXPECT_FALSE(ch.Published(TM_RB_DATA_WRITTEN).empty());
    // These are the first blocks of the three files; a file's start time gives the name and the
    // year and month directories of its converted copy.
    for (uint32_t first : {0u, 60u, 100u}) {
        const TimeStamp& t = ch.blockTimes[first];
        char dir[64];
        std::snprintf(dir, sizeof dir, "Rea/Ch001/%04d/%02d/", t.year, t.month);
        EXPECT_TRUE(PathExists(dirs.station.Sub(dir + RingSFileName(t)))) << RingSFileName(t);
    }

    // A stop right after a file filled up leaves the next file fresh; the
    // following start writes into it.
    ASSERT_EQ(ch.Request(TM_START), 1u);
    EXPECT_EQ(ch.FileName(), "R00004");
    ch.Deliver(60);
    ch.Request(TM_STOP);
    ExpectFinishedFile(dirs, ch, 4, 150, 60);
    EXPECT_EQ(dirs.File(5), "R00005");
    EXPECT_EQ(dirs.Status().lastFile, 4u);
    ch.Request(TM_START);
    EXPECT_EQ(ch.FileName(), "R00005");
}

TEST(RingBufferThread, WrapsFromTheLastFileToTheFirst) {
    RingDirs dirs;
    RingChannel ch(dirs.channelDir, dirs.ringDir);
    ch.Start();
    ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
    // The thread has to be gone before its status and files are changed behind its back; the next
    // start reads them afresh.
    ch.Quit();
    // The values are the last finished file, the bytes in the open file and the ring's sample
    // rate. With 23 as the last, recording goes on in file 24, the highest of this ring.
    WriteRingBufferStatus(JoinPath(dirs.ringDir, "RingBuffer.sts"), RingBufferStatus{23, 0, 10});
    std::string oldName = "R00001-2002-12-01-0000-00-003600-2-XYZ__-S__Z";
    ASSERT_TRUE(RenameInDir(dirs.ringDir, "R00001", oldName));
    ch.Start();
    ch.Request(TM_START);
    EXPECT_EQ(ch.FileName(), "R00024");
    ch.Deliver(70);
    ch.Request(TM_STOP);
    ExpectFinishedFile(dirs, ch, 24, 0, 60);
    ExpectFinishedFile(dirs, ch, 1, 60, 10);
    // File 1 is recorded over and renamed by its new start time, so the December recording must
    // not be left beside it.
    EXPECT_FALSE(PathExists(JoinPath(dirs.ringDir, oldName)));
    EXPECT_EQ(dirs.Status().lastFile, 1u);
}

TEST(RingBufferThread, TwoBytesPerSampleAreClipped) {
    RingDirs dirs;
    RingChannel ch(dirs.channelDir, dirs.ringDir);
    ch.Start();
    ASSERT_EQ(ch.CreateRing({"fileMinutes=60", "bytesPerSample=2"}), 1u);
    RingBufferConfig config;
    ASSERT_TRUE(ReadRingBufferConfig(dirs.channelDir, config));
    // A file has its full size from the creation on: 60 blocks x 600 samples x 2 bytes, plus 2112
    // bytes for the headers and the length fields around the data.
    EXPECT_EQ(FileSize(dirs.Path(1)), 60 * 600 * 2 + 2112);
    ch.Request(TM_START);
    ch.Deliver(5);
    ch.Request(TM_STOP);
    RingFileContent c = ReadRingFile(dirs.Path(1), 2);
    ASSERT_TRUE(c.framed);
    EXPECT_EQ(c.channelHeader[76], '2');
    ASSERT_EQ(c.samples.size(), ch.delivered.size());
    bool sawClip = false;
    for (size_t i = 0; i < c.samples.size(); ++i) {
        // Values beyond 16 bits go to the nearest limit and do not wrap round: the first test
        // sample, -100000, must be stored as -32768.
        int32_t want = std::max(-32768, std::min(32767, ch.delivered[i]));
        sawClip = sawClip || want != ch.delivered[i];
        ASSERT_EQ(c.samples[i], want) << i;
    }
    // Makes sure that the delivered samples did exceed 16 bits; otherwise the comparison above
    // would prove nothing about clipping.
    EXPECT_TRUE(sawClip);
}

TEST(RingBufferThread, FirstPassAtTheChannelsThresholdThenEveryTwentyKilobytes) {
    // The threshold grows by 1 KB from channel to channel and starts again after 16, so that
    // channels started together do not write at the same moment: 17 is back at 5, and 208 = 13 x
    // 16 is at 20.
    EXPECT_EQ(FirstWriteThresholdKB(1), 5u);
    EXPECT_EQ(FirstWriteThresholdKB(16), 20u);
    EXPECT_EQ(FirstWriteThresholdKB(17), 5u);
    EXPECT_EQ(FirstWriteThresholdKB(208), 20u);

    for (uint32_t writePasses : {1u, 0u}) {
        SCOPED_TRACE("RngBufWritePasses=" + std::to_string(writePasses));
        RingDirs dirs;
        Settings().rngBufWritePasses = writePasses;
        RingChannel ch(dirs.channelDir, dirs.ringDir, 1, 1000, 100);  // slots of 443 bytes
        ch.Start();
        ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
        ch.Request(TM_START);
        std::vector<uint32_t> passes;
        for (uint32_t block = 1; block <= 110; ++block) {
            ch.Block();
            // Waits for the thread after every block, so that a publication can be put down to the
            // block that caused it.
            ch.Sync();
            // Published returns everything received so far, so a longer list than before means
            // that this block brought a write.
            if (ch.Published(TM_RB_DATA_WRITTEN).size() > passes.size()) passes.push_back(block);
            // Without passes every block is in the file (and counted in the status) once handled.
            if (!writePasses) ASSERT_EQ(dirs.Status().bytesInFile, block * 400u);
        }
        // Whole slots are counted, header included: 12 x 443 = 5316 bytes are the first to reach 5
        // KB (5120), and 47 x 443 = 20821 the first to reach 20 KB (20480). That gives 12, then 12
        // + 47 = 59, then 106.
        if (writePasses) EXPECT_EQ(passes, (std::vector<uint32_t>{12, 59, 106}));
        else EXPECT_EQ(passes.size(), 110u);
    }
}

// The recording runs in a child process that is killed without warning:
// with write passes the blocks still queued are lost, without them every
// block handled is in the file.
void KillWhileRecordingAndRescue(uint32_t writePasses, uint32_t expectedBlocks) {
    SCOPED_TRACE("RngBufWritePasses=" + std::to_string(writePasses));
    // Through this pipe the child passes on what it delivered, as its memory is gone once it is
    // killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    test::TempDir dir;
    std::string channelDir = dir.Sub("Channel01"), ringDir = dir.Sub("Ring01");
    // The child gets a copy of the calling thread only, so it starts its own thread registry
    // before it uses a ring.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        StartThreadRegistry();
        Settings().rngBufWritePasses = writePasses;
        RingChannel ch(channelDir, ringDir);
        ch.Start();
        // Leaves without running destructors, which would act on the temporary directory the
        // parent still uses. The pipe then closes, and the parent's first read comes up short.
        if (ch.CreateRing(kHourFiles) != 1) ::_exit(2);
        ch.Request(TM_START);
        // A slot has 43 + 2400 = 2443 bytes, so 3 blocks reach the first 5 KB and 9 more each
        // further 20 KB. Passes fall on blocks 3, 12 and so on up to 75; the next would be 84,
        // which the 83 blocks never reach.
        ch.Deliver(60 + 21);  // passes every 9 blocks after the first 3: file 2 holds 15 at block 75
        ch.Sync();
        ch.Deliver(2);        // still queued when the process dies, with passes
        ch.Sync();
        std::string samples(reinterpret_cast<const char*>(ch.delivered.data()), ch.delivered.size() * 4);
        std::string times(reinterpret_cast<const char*>(ch.blockTimes.data()), ch.blockTimes.size() * sizeof(TimeStamp));
        // The sizes go first, so that the parent knows how much to expect. The raw bytes can be
        // taken over as they are, since both processes run the same program.
        uint32_t sizes[2] = {static_cast<uint32_t>(samples.size()), static_cast<uint32_t>(times.size())};
        ssize_t w = ::write(ready[1], sizes, sizeof sizes);
        w += ::write(ready[1], samples.data(), samples.size());
        w += ::write(ready[1], times.data(), times.size());
        (void)w;
        // Stays alive with the file open until it is killed; returning would run the orderly
        // shutdown this case must avoid.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    uint32_t sizes[2] = {};
    ASSERT_EQ(::read(ready[0], sizes, sizeof sizes), static_cast<ssize_t>(sizeof sizes));
    std::vector<int32_t> delivered(sizes[0] / 4);
    std::vector<TimeStamp> times(sizes[1] / sizeof(TimeStamp));
    // The samples (83 x 2400 = 199200 bytes) can exceed what a pipe holds, so they arrive in
    // pieces, and the child may be blocked in its write until they are read. The kill must
    // therefore come after both reads.
    ASSERT_TRUE(ReadAll(ready[0], delivered.data(), sizes[0]));
    ASSERT_TRUE(ReadAll(ready[0], times.data(), sizes[1]));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    // Tells a death by signal from an exit of the child's own, which would not have been a crash.
    ASSERT_TRUE(WIFSIGNALED(status));

    RingBufferStatus before;
    ASSERT_TRUE(ReadRingBufferStatus(JoinPath(ringDir, "RingBuffer.sts"), before));
    EXPECT_EQ(before.lastFile, 1u);
    // 36000 bytes in the status are 15 blocks, the count the rescue must go by.
    uint32_t writtenBlocks = before.bytesInFile / 2400;
    EXPECT_EQ(writtenBlocks, expectedBlocks);
    std::string interrupted;
    ASSERT_TRUE(FindRingFile(ringDir, 2, interrupted));
    EXPECT_EQ(interrupted, RingFileInUseName(2));

    test::Station station;
    test::LogCapture log;
    // A second channel on the same two directories plays the restarted program; its ring finds
    // file 2 still under the in-use name.
    RingChannel ch(channelDir, ringDir);
    ch.Start();
    EXPECT_EQ(log.Count("Channel01 ringbuffer: RB-file '" + interrupted + "' have been rescued.", kLogInformation), 1);
    RingFileInfo info;
    info.number = 2;
    info.start = times[60];
    info.start.millisecond = 0;  // the header's start second is read back whole
    info.start.dayOfWeek = 0;
    info.duration = writtenBlocks * 60;
    // A rescued file is marked with quality 4, whatever its blocks carried; these were delivered
    // with 2.
    info.timeQuality = 4;
    std::strcpy(info.station, "XYZ");
    std::strcpy(info.component, "S  Z");
    std::string rescued;
    ASSERT_TRUE(FindRingFile(ringDir, 2, rescued));
    EXPECT_EQ(rescued, RingFileFinalName(info));
    RingFileContent c = ReadRingFile(JoinPath(ringDir, rescued), 4);
    ASSERT_TRUE(c.framed);
    char text[32];
    std::snprintf(text, sizeof text, "%6u", writtenBlocks * 600);
    EXPECT_EQ(c.channelHeader.substr(44, 6), text);
    std::snprintf(text, sizeof text, "%9.3f", writtenBlocks * 60.0);
    EXPECT_EQ(c.record1.substr(60, 9), text);
    std::vector<int32_t> expected(delivered.begin() + 60 * 600, delivered.begin() + (60 + writtenBlocks) * 600);
    // Only the blocks counted in the status are compared, because a record may hold more than the
    // status had come to count.
    EXPECT_EQ(std::vector<int32_t>(c.samples.begin(), c.samples.begin() + expected.size()), expected);
    // A device that resumes its input learns where the rescued file ends, to the millisecond.
    MessageRecord where;
    TimeStamp last;
    where.data = &last;
    EXPECT_EQ(SyncRequest(ch.ring, TM_RB_LAST_WRITTEN, where), 1u);
    // The answer is the start time of the last block in the file, not its end: with 15 blocks in
    // file 2 that is block 74.
    TimeStamp expectedLast = times[60 + writtenBlocks - 1];
    // The weekday is not compared, so it is taken over from the answer.
    expectedLast.dayOfWeek = last.dayOfWeek;
    EXPECT_EQ(CompareTime(last, expectedLast), 0) << FormatTimeOfDay(last);
    EXPECT_EQ(last.millisecond, expectedLast.millisecond);
    RingBufferStatus after;
    ASSERT_TRUE(ReadRingBufferStatus(JoinPath(ringDir, "RingBuffer.sts"), after));
    // The rescue makes file 2 a finished file, so the next recording goes to file 3 and does not
    // append to it.
    EXPECT_EQ(after.lastFile, 2u);
    EXPECT_EQ(after.bytesInFile, 0u);

    ch.Request(TM_START);
    EXPECT_EQ(ch.FileName(), "R00003");
    ch.Deliver(4);
    ch.Request(TM_STOP);
    std::string third;
    ASSERT_TRUE(FindRingFile(ringDir, 3, third));
    EXPECT_NE(third, RingFileInUseName(3));
}

TEST(RingBufferThread, SigkillWhileRecordingIsRescuedAtTheNextStart) {
    KillWhileRecordingAndRescue(1, 15);  // passes every 9 blocks after the first 3: 15 blocks in file 2 at block 75
    // Without passes each handled block is in the file: 60 + 21 + 2 = 83 blocks, of which 23 are
    // in file 2.
    KillWhileRecordingAndRescue(0, 23);
}

TEST(RingBufferThread, RepeatsOfWhatTheFilesHoldAreDroppedWhenADeviceResumesItsInput) {
    RingDirs dirs;
    RingChannel ch(dirs.channelDir, dirs.ringDir, 1, 1000, 100);
    ch.Start();
    ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
    MessageRecord record;
    EXPECT_EQ(SyncRequest(ch.ring, TM_RB_LAST_WRITTEN, record), 0u) << "nothing written yet";
    EXPECT_EQ(record.code, 2);
    ch.Request(TM_START);
    ch.Deliver(5);
    ch.Request(TM_STOP);
    // After the restart the last time can only come from the files and the status, not from the
    // thread's memory.
    ch.Quit();

    ch.Start();
    TimeStamp last;
    // The record carries both request and reply, so what the earlier answer left in it is cleared
    // first.
    record = MessageRecord{};
    record.data = &last;
    record.value = 1;  // and drop what the files hold
    EXPECT_EQ(SyncRequest(ch.ring, TM_RB_LAST_WRITTEN, record), 1u);
    EXPECT_EQ(CompareTime(last, ch.blockTimes[4]), 0);
    // The same field that asked for the dropping now brings back whether the ring is recording.
    EXPECT_EQ(record.value, 0u) << "not recording";
    ch.Request(TM_START);
    ch.nextTime = ch.blockTimes[3];
    // These become blocks 5 to 8. Blocks 5 and 6 repeat the times of 3 and 4 and are dropped; 7
    // and 8 are later than the last written time and are kept.
    ch.Deliver(4);  // the seconds of blocks 3 and 4 again, then two new ones
    // Once a new block came, an earlier time is recorded as it comes (a clock set back).
    ch.nextTime = ch.blockTimes[0];
    ch.Deliver(1);
    ch.Request(TM_STOP);
    ExpectFinishedFile(dirs, ch, 1, 0, 5);
    // File 2 holds blocks 7, 8 and 9. Block 9 has the time of block 0, yet it stays, because the
    // dropping ended with the first newer block.
    ExpectFinishedFile(dirs, ch, 2, 7, 3);

    // Without the request nothing is dropped.
    ch.Request(TM_START);
    ch.nextTime = ch.blockTimes[8];
    ch.Deliver(2);
    ch.Request(TM_STOP);
    // Blocks 10 and 11 start at the time of block 8 again and are both recorded.
    ExpectFinishedFile(dirs, ch, 3, 10, 2);
}

TEST(RingBufferThread, WriteErrorHaltsWithAStatusTheNextStartTrusts) {
    RingDirs dirs;
    Settings().rngBufSyncSeconds = 0;  // nothing of file 2 is synced before it fails
    test::LogCapture log;
    RingChannel ch(dirs.channelDir, dirs.ringDir);
    ch.Start();
    ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
    ch.Request(TM_START);
    ch.Deliver(66);  // file 1 full, 6 blocks in file 2
    ch.Sync();
    // The count is far above the number of writes that follow, so writing keeps failing until it
    // is set back to 0.
    InjectWriteFaults(1000000);
    ch.Deliver(9);
    ch.Sync();
    std::string path = JoinPath(dirs.ringDir, RingFileInUseName(2));
    EXPECT_EQ(log.Count("Channel01 ringbuffer: An error occurred while writing to RB-file " + path +
                            ". Ringbuffer operation has been halted.",
                        kLogError),
              1);
    // Nine blocks arrived, but the halt is published once and not for every block or failed write.
    EXPECT_EQ(ch.Published(TM_RB_HALTED).size(), 1u);
    EXPECT_EQ(ch.FileName(), "");
    ch.Quit();  // the stop tries once more, and fails
    InjectWriteFaults(0);
    // The status still tells what the last pass before the failure wrote,
    // and the next start takes no more of the file than that.
    RingBufferStatus s = dirs.Status();
    EXPECT_EQ(s.lastFile, 1u);
    // Six blocks make 14400 bytes; the nine delivered while writes failed must not be counted.
    EXPECT_EQ(s.bytesInFile, 6u * 600 * 4);

    log.Clear();
    ch.Start();
    EXPECT_EQ(log.Count("Channel01 ringbuffer: RB-file '" + RingFileInUseName(2) + "' have been rescued."), 1);
    RingFileContent c = ReadRingFile(dirs.Path(2), 4);
    ASSERT_TRUE(c.framed);
    // Blocks 60 to 65 only: the rescue must not take in anything of the failed blocks 66 to 74.
    EXPECT_EQ(c.samples, std::vector<int32_t>(ch.delivered.begin() + 60 * 600, ch.delivered.begin() + 66 * 600));
    ch.Request(TM_START);
    EXPECT_EQ(ch.FileName(), "R00003");
    // 66 + 9 = 75 blocks were delivered before, so the new recording starts at index 75.
    size_t first = ch.blockTimes.size();
    ch.Deliver(5);
    ch.Request(TM_STOP);
    ExpectFinishedFile(dirs, ch, 3, static_cast<uint32_t>(first), 5);
}

TEST(RingBufferThread, AfterWriteErrorsTheKeptBlocksAreWrittenAgainOnceTheDiskTakesWrites) {
    // The retries wait 1, 2, 4 ... station seconds.
    test::UseSimulatedClock(100, "2003-01-15T12:00:00.000Z");
    RingDirs dirs;
    test::LogCapture log;
    RingChannel ch(dirs.channelDir, dirs.ringDir);
    ch.Start();
    ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
    ch.Request(TM_START);
    ch.Deliver(66);  // file 1 full, 6 blocks in file 2
    ch.Sync();
    InjectWriteFaults(1000000);  // the disk fails
    ch.Deliver(3);
    ch.Sync();
    EXPECT_EQ(ch.FileName(), "");
    ASSERT_EQ(ch.Published(TM_RB_HALTED).size(), 1u);
    // Asks the ring's thread anew at each call. The reply is written into the local h through the
    // record's pointer, which is fine because SyncRequest returns only after the answer.
    auto health = [&] {
        ComponentHealth h;
        MessageRecord record;
        record.data = &h;
        SyncRequest(ch.ring, TM_GET_HEALTH, record);
        return h;
    };
    EXPECT_EQ(health().state, HealthState::Halted);
    EXPECT_NE(health().reason.find("written again once the disk takes writes"), std::string::npos) << health().reason;
    // 2000 station ms are over the first wait of 1 s, so the next block brings a retry while the
    // disk still fails. At a hundredfold clock this takes 20 real ms.
    ClockSleep(2000);
    ch.Deliver(2);  // the retry fails again, silently
    ch.Sync();
    EXPECT_EQ(ch.FileName(), "");
    InjectWriteFaults(0);  // the disk is back
    // Long enough for the next retry to be due, however the waits have grown by then; the block
    // that follows sets it off.
    ClockSleep(31000);
    ch.Deliver(1);
    ch.Sync();
    // Recording goes on in the same file, not in a new one.
    EXPECT_EQ(ch.FileName(), "R00002");
    ch.Deliver(4);
    // The failed retry must not add a second error line, nor a second halt message below.
    EXPECT_EQ(log.CountPrefix("Channel01 ringbuffer: An error occurred while writing"), 1);
    EXPECT_EQ(log.CountPrefix("Channel01 ringbuffer: Writing to the RB-files works again; the blocks from "), 1);
    EXPECT_EQ(log.Count("Channel01 ringbuffer:", kLogError, true), 1);  // nothing lost
    EXPECT_EQ(ch.Published(TM_RB_HALTED).size(), 1u);
    EXPECT_EQ(health().state, HealthState::Working);
    EXPECT_NE(health().detail.find("R00002 (recording again since 2003-01-15 "), std::string::npos) << health().detail;
    // 66 + 3 + 2 + 1 + 4 = 76 blocks were delivered, so after the full first file 16 remain for
    // file 2, from block 60 on.
    ch.Request(TM_STOP);
    // File 2 holds every block, the ones the failed writes had left in the cache written again.
    ExpectFinishedFile(dirs, ch, 2, 60, 16);
}

TEST(RingBufferThread, BlocksTheBlockMemoryNoLongerHoldsWhenTheDiskComesBackAreTheOnlyLoss) {
    test::UseSimulatedClock(100, "2003-01-15T12:00:00.000Z");
    RingDirs dirs;
    Settings().rngBufSyncSeconds = 0;  // file 2's first blocks stay unsynced
    test::LogCapture log;
    RingChannel ch(dirs.channelDir, dirs.ringDir);  // 256 slots of block memory
    ch.Start();
    ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
    ch.Request(TM_START);
    ch.Deliver(66);
    ch.Sync();
    InjectWriteFaults(1000000);
    // More than the 256 slots hold, so the oldest blocks not yet on the disk are overwritten while
    // writing fails.
    ch.Deliver(300);
    InjectWriteFaults(0);
    ClockSleep(31000);
    ch.Deliver(1);  // 367 blocks delivered; the newest 256 (from block 111 on) are still in the memory
    ch.Sync();
    // The 256 kept blocks fill files 2 to 5 with 4 x 60 = 240 and leave 16 for file 6.
    ASSERT_EQ(ch.FileName(), "R00006");
    // The first block still held; its start is the end of the gap. Blocks 60 to 110 are lost,
    // which is 111 - 60 = 51, including the six that file 2 had taken without a sync.
    TimeStamp lostEnd = ch.blockTimes[111];
    EXPECT_EQ(log.Count("Channel01 ringbuffer: 51 blocks from " + FormatHealthTime(ch.blockTimes[60]) + ".120 to " +
                            FormatHealthTime(lostEnd) + ".120 are lost: the channel's block memory no longer held "
                            "them when the disk took writes again.",
                        kLogError),
              1);
    ch.Request(TM_STOP);
    ExpectFinishedFile(dirs, ch, 1, 0, 60);
    // File 2 is started over with block 111, so the files go on in steps of 60: 111, 171, 231 and
    // 291.
    for (uint32_t n = 2; n <= 5; ++n) ExpectFinishedFile(dirs, ch, n, 111 + (n - 2) * 60, 60);
    ExpectFinishedFile(dirs, ch, 6, 351, 16);
}

struct DamageCase {
    const char* name;
    std::string config;  // empty: leave the real RingBuffer.cnf
    std::string status;  // empty: leave the real RingBuffer.sts
    const char* opens;   // the file TM_START opens; empty: it refuses
};

TEST(RingBufferThread, DamagedRecordsNeitherCrashNorTouchTheWrongFile) {
    std::string garbage10 = "\xfe\xff\xff\x7f\x10\x27\x00\x00\x0a\x00";
    const DamageCase cases[] = {
        {"short status", "", "abc", ""},
        {"garbage status", "", garbage10, ""},
        // Logged and set right by the files: none is finished, so recording starts over at file 1.
        {"status beyond the ring", "", std::string("\x19\x00\x00\x00\x00\x00\x00\x00\x0a\x00", 10), "R00001"},
        {"short config", std::string(5, '\x01'), "", "R00002"},
        {"garbage config", std::string(21, '\xff'), "", "R00002"},
    };
    for (const DamageCase& k : cases) {
        SCOPED_TRACE(k.name);
        RingDirs dirs;
        test::LogCapture log;
        RingChannel ch(dirs.channelDir, dirs.ringDir);
        ch.Start();
        ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
        ch.Quit();
        // An interrupted file 2 that a trusted status would rescue.
        ASSERT_TRUE(RenameInDir(dirs.ringDir, "R00002", RingFileInUseName(2)));
        std::string statusPath = JoinPath(dirs.ringDir, "RingBuffer.sts");
        // A consistent status to start from: file 1 finished and 4800 / 2400 = 2 blocks in file 2.
        // A case then replaces either this or the configuration.
        WriteRingBufferStatus(statusPath, RingBufferStatus{1, 4800, 10});
        if (!k.config.empty()) PutFile(JoinPath(dirs.channelDir, "RingBuffer.cnf"), k.config);
        if (!k.status.empty()) PutFile(statusPath, k.status);
        std::vector<uint8_t> fileBefore = FileBytes(dirs.Path(2));

        ch.Start();
        // No line about a ring file means that no rescue was tried, since neither record can be
        // relied on together with the other.
        EXPECT_EQ(log.CountPrefix("Channel01 ringbuffer: RB-file"), 0);
        EXPECT_EQ(dirs.File(2), RingFileInUseName(2));
        // Start alone must not alter a single byte of the interrupted file; the recording is
        // requested only after this.
        EXPECT_EQ(FileBytes(dirs.Path(2)), fileBefore);
        ch.Request(TM_START);
        if (*k.opens) {
            EXPECT_EQ(ch.FileName(), k.opens);
        } else {
            EXPECT_EQ(ch.FileName(), "");
            // With an unreadable status the ring refuses to record instead of guessing where to go
            // on.
            EXPECT_EQ(log.Count("Channel01 ringbuffer: Status file (" + statusPath +
                                    ") is missing or corrupt. Operation halted.",
                                kLogError),
                      1);
        }
    }
}

// Every file of the ring directory with its bytes.
std::map<std::string, std::vector<uint8_t>> RingSnapshot(const std::string& ringDir) {
    std::map<std::string, std::vector<uint8_t>> files;
    // The pattern takes in the data files, whatever state their names show, and leaves out
    // RingBuffer.sts, which the start may correct.
    for (const FoundEntry& e : FindEntries(ringDir, "R0*")) files[e.name] = FileBytes(JoinPath(ringDir, e.name));
    return files;
}

TEST(RingBufferThread, ADamagedStatusNeverChangesRecordedFiles) {
    const struct {
        const char* name;
        // The true state after the stop is file 4 finished and nothing open; the other entries
        // contradict the files in one way each.
        RingBufferStatus status;
        bool matches;  // the files confirm it: nothing logged
    } cases[] = {
        {"the true status", {4, 0, 10}, true},
        {"interrupted file already finished", {2, 4800, 10}, false},
        {"interrupted file never written", {4, 4800, 10}, false},
        {"an older file as the last", {1, 0, 10}, false},
        {"a new ring", {0, 0, 10}, false},
        {"beyond the ring", {30, 0, 10}, false},
        {"more bytes than a file holds", {4, 999999, 10}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RingDirs dirs;
        RingChannel ch(dirs.channelDir, dirs.ringDir);
        ch.Start();
        ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
        ch.Request(TM_START);
        ch.Deliver(3 * 60 + 20);  // files 1 to 3 full, file 4 ends with the stop
        ch.Request(TM_STOP);
        ch.Quit();
        const auto before = RingSnapshot(dirs.ringDir);
        const std::string statusPath = JoinPath(dirs.ringDir, "RingBuffer.sts");
        ASSERT_TRUE(WriteRingBufferStatus(statusPath, k.status));

        test::LogCapture log;
        ch.Start();
        // Names are the keys of the map, so a mere renaming would show here as well as a changed
        // byte.
        EXPECT_TRUE(RingSnapshot(dirs.ringDir) == before) << "a file was changed or renamed";
        // The warning comes once when files and status disagree, and names the file after which
        // recording goes on; a true status brings none.
        EXPECT_EQ(log.Count("Channel01 ringbuffer: Status file (" + statusPath +
                                ") does not match the files of the ring. Recording goes on after '" + dirs.File(4) +
                                "'.",
                            kLogWarning),
                  k.matches ? 0 : 1);
        EXPECT_EQ(log.CountPrefix("Channel01 ringbuffer: RB-file"), 0);
        // The start has also put the corrected status on the disk, so the damage is not met again.
        EXPECT_EQ(dirs.Status().lastFile, 4u);
        EXPECT_EQ(dirs.Status().bytesInFile, 0u);
        ch.Request(TM_START);
        EXPECT_EQ(ch.FileName(), "R00005");
        // 3 x 60 + 20 = 200 blocks came before the restart, so file 5 must begin with block 200.
        size_t first = ch.blockTimes.size();
        ch.Deliver(2);
        ch.Request(TM_STOP);
        ExpectFinishedFile(dirs, ch, 5, static_cast<uint32_t>(first), 2);
        auto after = RingSnapshot(dirs.ringDir);
        for (const auto& [name, bytes] : before) {
            // File 5 was a fresh file in the first snapshot and has been recorded since, so it
            // alone may differ.
            if (name.rfind("R00005", 0) == 0) continue;
            EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
        }
    }
}

TEST(RingBufferThread, AnInterruptedFileIsRescuedByWhatItHoldsWhenTheStatusIsDamaged) {
    RingDirs dirs;
    test::LogCapture log;
    RingChannel ch(dirs.channelDir, dirs.ringDir);
    ch.Start();
    ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
    ch.Request(TM_START);
    ch.Deliver(60 + 7);
    ch.Sync();
    ch.Quit();  // as a crash leaves it: file 2 in use, 7 blocks in it (the quit stops the recording first)
    // Written again as a crash would have left them.
    ASSERT_TRUE(RenameInDir(dirs.ringDir, dirs.File(2), RingFileInUseName(2)));
    // Wrong on both counts: file 7 was never recorded, and file 2 holds seven blocks, not the one
    // that 2400 bytes stand for.
    ASSERT_TRUE(WriteRingBufferStatus(JoinPath(dirs.ringDir, "RingBuffer.sts"), RingBufferStatus{7, 2400, 10}));
    ch.Start();
    EXPECT_EQ(log.Count("Channel01 ringbuffer: RB-file '" + RingFileInUseName(2) + "' have been rescued.", kLogInformation), 1);
    EXPECT_EQ(dirs.Status().lastFile, 2u);
    RingFileInfo info;
    info.number = 2;
    info.start = ch.blockTimes[60];
    info.start.millisecond = 0;
    info.start.dayOfWeek = 0;
    // Taken from the seven blocks in the file itself: 420 s, and 7 x 600 = 4200 samples in the
    // header below.
    info.duration = 7 * 60;
    info.timeQuality = 4;
    std::strcpy(info.station, "XYZ");
    std::strcpy(info.component, "S  Z");
    EXPECT_EQ(dirs.File(2), RingFileFinalName(info));
    RingFileContent c = ReadRingFile(dirs.Path(2), 4);
    ASSERT_TRUE(c.framed);
    EXPECT_EQ(c.channelHeader.substr(44, 6), "  4200");
    EXPECT_EQ(c.samples, std::vector<int32_t>(ch.delivered.begin() + 60 * 600, ch.delivered.end()));
}

// A kill between the two writes of an append leaves the record's leading
// length one block short with no trailing length behind it (and the status
// as short): the rescue closes the record after the counted blocks. A whole
// record the status counts a block short of stays as it is.
TEST(RingBufferThread, ARescuedFileWhoseLastAppendWasCutIsFramedAgain) {
    const struct {
        const char* name;
        bool torn;  // the leading length still counts six blocks
    } cases[] = {{"killed inside the append", true}, {"killed before the status", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RingDirs dirs;
        RingChannel ch(dirs.channelDir, dirs.ringDir);
        ch.Start();
        ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
        ch.Request(TM_START);
        ch.Deliver(60 + 7);
        ch.Sync();
        ch.Quit();
        ASSERT_TRUE(RenameInDir(dirs.ringDir, dirs.File(2), RingFileInUseName(2)));
        const std::string path = dirs.Path(2);
        std::vector<uint8_t> bytes = FileBytes(path);
        // Only the length in front of the data is set back to six blocks. At the place where its
        // closing length should then stand, the samples of the seventh block lie, so the record no
        // longer frames.
        if (k.torn) PutLE32(&bytes[kRingHeaderBytes], 6 * 2400);
        PutFile(path, std::string(bytes.begin(), bytes.end()));
        // In both cases the status counts six blocks; only the state of the record in the file
        // differs.
        ASSERT_TRUE(WriteRingBufferStatus(JoinPath(dirs.ringDir, "RingBuffer.sts"), RingBufferStatus{1, 6 * 2400, 10}));

        ch.Start();
        ASSERT_EQ(dirs.Status().lastFile, 2u);
        RingFileContent c = ReadRingFile(dirs.Path(2), 4);
        ASSERT_TRUE(c.framed);
        // The header follows the status in both cases: 6 x 600 = 3600 samples.
        EXPECT_EQ(c.channelHeader.substr(44, 6), "  3600");
        // The torn record is closed after six blocks, while the whole one keeps its own length and
        // so still reads back seven.
        const size_t blocks = k.torn ? 6 : 7;
        // The rescue writes within the file and does not cut it; it keeps the full size it was
        // created with.
        EXPECT_EQ(FileSize(dirs.Path(2)), static_cast<long long>(bytes.size()));
        EXPECT_EQ(c.samples, std::vector<int32_t>(ch.delivered.begin() + 60 * 600,
                                                  ch.delivered.begin() + (60 + blocks) * 600));
    }
}

TEST(RingBufferThread, ConfigureAnswersAndRefusals) {
    RingDirs dirs;
    RingChannel ch(dirs.channelDir, dirs.ringDir);
    ch.Start();
    MessageRecord record;
    // No editor runner is set at this point, which must be told apart from a user who cancels:
    // both answer 0, but with different codes.
    EXPECT_EQ(SyncRequest(ch.ring, TM_CONFIGURE, record), 0u);  // no editor can be opened
    EXPECT_EQ(record.code, kReplyEditorFailed);
    SetEditorRunner([](Form&) { return EditorResult::Cancelled; });
    record = MessageRecord{};
    EXPECT_EQ(SyncRequest(ch.ring, TM_CONFIGURE, record), 0u);
    EXPECT_EQ(record.code, kReplyCancelled);
    SetEditorRunner(nullptr);

    // Without a status file the ring never records.
    ch.Request(TM_START);
    EXPECT_EQ(ch.FileName(), "");

    ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
    ch.Request(TM_START);
    EXPECT_EQ(ch.FileName(), "R00001");
    // The request is answered with 1 all the same, so only the configuration read back below shows
    // that nothing was changed.
    EXPECT_EQ(ch.CreateRing({"fileMinutes=10"}), 1u);  // ignored while recording
    RingBufferConfig config;
    ASSERT_TRUE(ReadRingBufferConfig(dirs.channelDir, config));
    EXPECT_EQ(config.fileMinutes, 60);
    ch.Request(TM_STOP);
    ch.Quit();

    // A ring directory that cannot be made: the creation fails and leaves nothing.
    PutFile(dirs.station.Sub("blocker"), "x");
    // Its ring directory would lie below a regular file, so it can never be made, not even by the
    // constructor.
    RingChannel broken(dirs.channelDir, dirs.station.Sub("blocker/ring"));
    broken.Start();
    uint16_t code = 0;
    EXPECT_EQ(broken.CreateRing(kHourFiles, &code), 0u);
    EXPECT_EQ(code, 150);
    broken.Request(TM_START);
    EXPECT_EQ(broken.FileName(), "");
}

TEST(RingBufferThread, ASampleRateOtherThanTheRingsNeverRecords) {
    RingDirs dirs;
    test::LogCapture log;
    {
        // The inner block ends this ring's thread before the second channel starts on the same
        // directories.
        RingChannel ch(dirs.channelDir, dirs.ringDir);
        ch.Start();
        ASSERT_EQ(ch.CreateRing(kHourFiles), 1u);
    }
    // 1200 samples in 60 s are 20 per second, while the ring was created for 600 in 60 s, which is
    // 10.
    RingChannel faster(dirs.channelDir, dirs.ringDir, 1, 60000, 1200);
    faster.Start();
    EXPECT_EQ(log.Count("Channel01 ringbuffer: Samplerate mismatch (channel/ringbuffer) detected, please recreate "
                        "channel. Operation halted!",
                        kLogError),
              1);
    faster.Request(TM_START);
    EXPECT_EQ(faster.FileName(), "");
    // The ring's own rate stays in the status; the refused channel must not write its 20 over it.
    EXPECT_EQ(dirs.Status().sampleRate, 10);
}

}  // namespace
}  // namespace tremora
