/*
 * Runs a TFS source against real files in a scratch directory and checks which second each read
 * delivers and what is left on disk. A file is taken over under the in-process name, with a status
 * file beside it that counts the seconds still to come, and both go once the file is consumed.
 * Closing the source and starting it again on the same directory stands for a restart, so what it
 * resumes from is the disk and, where a test sets it, the end of the recording. Other tests cover
 * files that are unfinished, unusable, mismatched or old.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/files.h"
#include "devices/filestream/tfs_source.h"
#include "tests/devices/filestream_fixture.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/station.h"

namespace tremora {
namespace {

using filestream_test::MakeTestFile;
using filestream_test::ScratchDir;
using filestream_test::TestHeader;
using filestream_test::TestSample;

// Small values keep a second at 2 * 4 * 4 = 32 bytes. They also keep TestSample's decimal places
// apart: tag 1, second 59, channel 1, index 3 gives 1591003.
constexpr int kRate = 4;
constexpr int kChannels = 2;

// The day is fixed, so the time of day alone decides the order of the files.
TimeStamp At(int hour, int minute, int second = 0) { return MakeTime(2024, 3, 1, hour, minute, second); }

// dir is declared before source and so is destroyed after it; TearDown closes the source while the
// directory still exists. Tests that close the source themselves have it closed a second time
// here.
struct SourceTest : ::testing::Test {
    ScratchDir dir;
    TfsSource source;
    TfsRead read;
    void SetUp() override { Start(); }
    void TearDown() override { CloseTfsSource(source); }
    void Start(int channels = kChannels) { StartTfsSource(source, "TFS at test", dir.path(), kRate, channels); }
    // Returns the code instead of asserting it, because several tests expect something other than
    // kTfsRead. The second itself stays in read until the next call.
    int Next() {
        ReadNextTfsSecond(source, read);
        return read.code;
    }
    // The second read holds exactly second s of the file tagged tag.
    void ExpectSecond(int tag, int s, const TimeStamp& time) {
        // A failed ASSERT leaves only this helper, not the test that called it. It comes first so
        // that no samples are compared when the read delivered none.
        ASSERT_TRUE(read.secondRead);
        EXPECT_EQ(CompareTime(read.second.time, time), 0) << FormatTimeOfDay(read.second.time);
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < kRate; ++i) ASSERT_EQ(read.second.Channel(c, kRate)[i], TestSample(tag, s, c, i));
    }
};

TEST_F(SourceTest, FilesAreReadOldestFirstAndRemovedWhenConsumed) {
    // The files are made in the order 10:00, 10:05, 9:55, so reading them in the order made would
    // fail. Only the 9:55 file has quality '0', which is why tag 3 alone is expected to be
    // unsynchronised.
    MakeTestFile(dir.path(), TestHeader(At(10, 0), kChannels, kRate, 2), 1);
    MakeTestFile(dir.path(), TestHeader(At(10, 5), kChannels, kRate, 2), 2);
    MakeTestFile(dir.path(), TestHeader(At(9, 55), kChannels, kRate, 2, '0'), 3);
    const struct {
        int tag, second;
        TimeStamp time;
    } expected[] = {{3, 0, At(9, 55, 0)}, {3, 1, At(9, 55, 1)}, {1, 0, At(10, 0, 0)},
                    {1, 1, At(10, 0, 1)}, {2, 0, At(10, 5, 0)}, {2, 1, At(10, 5, 1)}};
    for (const auto& e : expected) {
        ASSERT_EQ(Next(), kTfsRead);
        ExpectSecond(e.tag, e.second, e.time);
        EXPECT_EQ(read.synchronised, e.tag != 3);
        if (e.second == 0) {
            // Taken over, with the seconds still to come beside it.
            EXPECT_TRUE(FileExists(dir.path(), kTfsInProcessName));
            std::vector<uint8_t> status;
            ASSERT_TRUE(ReadFileBytes(dir.Sub(kTfsStatusName), status));
            ASSERT_EQ(status.size(), kTfsStatusSize);
            // Each file has 2 seconds, so after the first one the status counts 2 - 1 = 1.
            EXPECT_EQ(DecodeTfsStatus(status.data()).secondsRemaining, 1);
            EXPECT_EQ(CompareTime(DecodeTfsStatus(status.data()).lastDelivered, e.time), 0);
        } else {
            // The read that delivers the last second also removes the file and its status, since
            // holdConsumed is not set here.
            EXPECT_FALSE(FileExists(dir.path(), kTfsInProcessName));
            EXPECT_FALSE(FileExists(dir.path(), kTfsStatusName));
        }
    }
    EXPECT_EQ(Next(), kTfsNothingToRead);
    EXPECT_TRUE(dir.Names().empty());
}

TEST_F(SourceTest, ARestartResumesWithTheFirstSecondNotRead) {
    MakeTestFile(dir.path(), TestHeader(At(10, 0), kChannels, kRate, 60), 1);
    // Thirty reads deliver seconds 0 to 29 and leave 30 in the status, so the restart must go on
    // at index 60 - 30 = 30.
    for (int s = 0; s < 30; ++s) ASSERT_EQ(Next(), kTfsRead);
    CloseTfsSource(source);
    Start();
    ASSERT_EQ(Next(), kTfsRead);
    ExpectSecond(1, 30, At(10, 0, 30));
    for (int s = 31; s < 60; ++s) {
        ASSERT_EQ(Next(), kTfsRead);
        ExpectSecond(1, s, At(10, 0, s));
    }
    EXPECT_EQ(Next(), kTfsNothingToRead);
    EXPECT_FALSE(source.dataLost);
}

TEST_F(SourceTest, AFileTakenOverButNotYetReadStartsAtItsFirstSecond) {
    MakeTestFile(dir.path(), TestHeader(At(10, 0), kChannels, kRate, 3), 1);
    // The reader stopped right after the takeover: the status is written before the rename.
    ASSERT_EQ(Next(), kTfsRead);
    TfsStatus status;
    // This is the status as it stands at a takeover: all 3 seconds remain, which gives index 3 - 3
    // = 0, and the last delivered time lies one second before the file's start. It replaces the
    // status left by the read above, which had already counted one second.
    status.secondsRemaining = 3;
    status.lastDelivered = At(9, 59, 59);
    uint8_t bytes[kTfsStatusSize];
    EncodeTfsStatus(status, bytes);
    ASSERT_TRUE(WriteWholeFile(dir.Sub(kTfsStatusName), bytes, sizeof bytes));
    CloseTfsSource(source);
    Start();
    ASSERT_EQ(Next(), kTfsRead);
    ExpectSecond(1, 0, At(10, 0, 0));
}

TEST_F(SourceTest, AnInterruptedFileIsReadAgainFromWhereTheRecordingEnds) {
    // The restart goes on at the earlier of two points: the status position and the second after
    // the recording's end. After 6 reads the status says 6; a recording up to 10:00:03 pulls that
    // back to 4, while one up to 10:00:08 would give 9 and leaves it at 6. A recording that ends
    // before the file, or holds nothing, means reading from 0.
    const struct {
        const char* name;
        int read;           // seconds read of the 10 before the crash
        bool anything;      // the recording holds anything at all
        TimeStamp upTo;     // the last second it holds (file time)
        int next;           // the next second read after the restart; 10: the file is gone
    } cases[] = {
        {"behind the status", 6, true, At(10, 0, 3), 4},
        {"at the status", 6, true, At(10, 0, 5), 6},
        {"ahead of the status", 6, true, At(10, 0, 8), 6},
        {"before the file", 6, true, At(9, 59, 0), 0},
        {"nothing recorded", 6, false, At(10, 0, 5), 0},
        {"consumed, last two missing", 10, true, At(10, 0, 7), 8},
        {"consumed and recorded", 10, true, At(10, 0, 9), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        StartTfsSource(source, "TFS at test", scratch.path(), kRate, kChannels);
        // Without this the tenth read would delete the file, and the two cases that read all 10
        // seconds would have nothing to go back to. It is set after each start, before the first
        // read.
        source.holdConsumed = true;
        MakeTestFile(scratch.path(), TestHeader(At(10, 0), kChannels, kRate, 10), 1);
        MakeTestFile(scratch.path(), TestHeader(At(10, 1), kChannels, kRate, 1), 2);
        for (int k = 0; k < c.read; ++k) ASSERT_EQ(Next(), kTfsRead);
        // A consumed file stays until its seconds are known to be recorded.
        EXPECT_TRUE(FileExists(scratch.path(), kTfsInProcessName));
        EXPECT_EQ(source.consumedWaiting, c.read == 10);
        CloseTfsSource(source);

        StartTfsSource(source, "TFS at test", scratch.path(), kRate, kChannels);
        source.holdConsumed = true;
        // These fields carry what the recording holds and must be set before the first read, which
        // is where the interrupted file is picked up.
        source.resumeFromRecording = true;
        source.recordedAnything = c.anything;
        source.recordedUpTo = c.upTo;
        // When the recording already holds the whole file, the first read only clears it away and
        // delivers nothing. The next file comes with the read after that, and the loop below does
        // not run.
        if (c.next == 10) EXPECT_EQ(Next(), kTfsNothingToRead);
        for (int k = c.next; k < 10; ++k) {
            ASSERT_EQ(Next(), kTfsRead);
            ExpectSecond(1, k, At(10, 0, k));
        }
        ASSERT_EQ(Next(), kTfsRead);
        ExpectSecond(2, 0, At(10, 1, 0));
        EXPECT_FALSE(source.dataLost);
        // The second file is one second long, so its first read has already consumed it. The first
        // file is no longer held by then, and a single delete leaves the directory empty.
        EXPECT_TRUE(source.consumedWaiting);
        EXPECT_EQ(DeleteConsumedTfsFile(source), kTfsRead);
        EXPECT_TRUE(scratch.Names().empty());
        CloseTfsSource(source);
    }
}

TEST_F(SourceTest, AnInterruptedFileWithoutStatusIsDroppedAsLostData) {
    MakeTestFile(dir.path(), TestHeader(At(10, 0), kChannels, kRate, 3), 1);
    MakeTestFile(dir.path(), TestHeader(At(10, 1), kChannels, kRate, 3), 2);
    // Takes the first file over and delivers one of its 3 seconds. With the status removed below,
    // nothing tells which second comes next, so the rest is given up.
    ASSERT_EQ(Next(), kTfsRead);
    CloseTfsSource(source);
    ::unlink(dir.Sub(kTfsStatusName).c_str());
    Start();
    // The read that drops the file delivers nothing itself; the later file follows on the next
    // call.
    EXPECT_EQ(Next(), kTfsNothingToRead);
    EXPECT_TRUE(source.dataLost);
    EXPECT_FALSE(FileExists(dir.path(), kTfsInProcessName));
    ASSERT_EQ(Next(), kTfsRead);
    ExpectSecond(2, 0, At(10, 1, 0));
}

TEST_F(SourceTest, FilesStillBeingWrittenWaitAndKeepLaterFilesWaiting) {
    std::string first = MakeTestFile(dir.path(), TestHeader(At(10, 0), kChannels, kRate, 2), 1);
    MakeTestFile(dir.path(), TestHeader(At(10, 1), kChannels, kRate, 2), 2);
    std::vector<uint8_t> whole;
    ASSERT_TRUE(ReadFileBytes(first, whole));
    // Shorter than its header says.
    ASSERT_TRUE(WriteWholeFile(first, whole.data(), whole.size() - 1));
    // The 10:01 file is complete but must not overtake the 10:00 one, or seconds would be
    // delivered out of order.
    EXPECT_EQ(Next(), kTfsNothingToRead);
    EXPECT_EQ(Next(), kTfsNothingToRead);
    EXPECT_EQ(dir.Names().size(), 2u);
    // Held open with a lock by its writer.
    ASSERT_TRUE(WriteWholeFile(first, whole.data(), whole.size()));
    // An flock lock belongs to the open file description, so this descriptor conflicts with one
    // the source opens in the same process. LOCK_EX does not need write access, and closing the
    // descriptor releases the lock.
    int writer = ::open(first.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_EQ(Next(), kTfsNothingToRead);
    ::close(writer);
    ASSERT_EQ(Next(), kTfsRead);
    ExpectSecond(1, 0, At(10, 0, 0));
}

TEST_F(SourceTest, AFileLeftUnfinishedIsSetAsideAfterTheReadTimeout) {
    // Slow enough that a stall of the test between two steps stays far below the seconds the steps count.
    test::UseSimulatedClock(20, "2024-03-01T10:30:00.000Z");
    const struct {
        const char* name;
        long keep;  // bytes left of the whole file; negative: that many cut off its end
        const char* why;
    } cases[] = {
        {"empty", 0, "is empty"},
        {"header cut", 500, "stays shorter than its header says"},
        {"last sample cut", -2, "stays shorter than its header says"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        StartTfsSource(source, "TFS at test", scratch.path(), kRate, kChannels);
        source.stallSeconds = 10;
        std::string cut = MakeTestFile(scratch.path(), TestHeader(At(10, 0), kChannels, kRate, 2), 1);
        MakeTestFile(scratch.path(), TestHeader(At(10, 1), kChannels, kRate, 2), 2);
        std::vector<uint8_t> whole;
        ASSERT_TRUE(ReadFileBytes(cut, whole));
        // With -2 the last 4-byte sample loses half its bytes. Growing by one byte later still
        // leaves it one short, so the file remains unfinished.
        const size_t size = c.keep < 0 ? whole.size() - size_t(-c.keep) : size_t(c.keep);
        ASSERT_TRUE(WriteWholeFile(cut, whole.data(), size));
        test::LogCapture log;
        EXPECT_EQ(Next(), kTfsNothingToRead);
        ClockSleep(6000);
        // A file that grows is still being written, and the wait starts again.
        const size_t grown = size ? size + 1 : 0;
        // The empty file is rewritten with no bytes, so its size stays the same and its wait runs
        // on: 6 + 6 = 12 s is past the limit of 10. The others grow here, which restarts their
        // wait; 6 s later they still wait, and the further 5 s make 11.
        ASSERT_TRUE(WriteWholeFile(cut, whole.data(), grown));
        EXPECT_EQ(Next(), kTfsNothingToRead);
        ClockSleep(6000);
        if (grown != size) {
            EXPECT_EQ(Next(), kTfsNothingToRead);
            EXPECT_EQ(log.Lines().size(), 0u);
            ClockSleep(5000);
        }
        // The call that sets the file aside goes straight on to the next file and delivers from
        // it.
        ASSERT_EQ(Next(), kTfsRead);
        ExpectSecond(2, 0, At(10, 1, 0));
        const std::string name = cut.substr(cut.rfind('/') + 1);
        EXPECT_EQ(log.Count("TFS at test: The TFS file '" + name + "' " + c.why +
                                " and is not being written. It has been set aside as '" + name + ".bad'.",
                            kLogWarning),
                  1);
        // Together with the count above, this shows that the one warning is the only line logged.
        EXPECT_EQ(log.Lines().size(), 1u);
        std::vector<uint8_t> aside;
        ASSERT_TRUE(ReadFileBytes(scratch.Sub(name + ".bad"), aside));
        EXPECT_EQ(aside.size(), grown) << "set aside as it was, never deleted";
        CloseTfsSource(source);
    }
}

TEST_F(SourceTest, SettingAsideNeverReplacesAnEarlierBadFile) {
    std::string first = MakeTestFile(dir.path(), TestHeader(At(10, 0), kChannels, kRate, 2), 1);
    const std::string name = first.substr(first.rfind('/') + 1);
    test::WriteTextFile(dir.Sub(name + ".bad"), "earlier");
    // The function takes the bare name within the data directory, not the path that MakeTestFile
    // returns.
    ASSERT_TRUE(SetTfsFileAside(source, name, "is set aside by the test."));
    EXPECT_EQ(test::ReadTextFile(dir.Sub(name + ".bad")), "earlier");
    EXPECT_TRUE(FileExists(dir.path(), name + "-2.bad"));
    EXPECT_FALSE(FileExists(dir.path(), name));
}

TEST_F(SourceTest, UnusableFilesAreReportedOnceAndSteppedOver) {
    test::LogCapture log;
    MakeTestFile(dir.path(), TestHeader(At(10, 0), kChannels, kRate, 1), 1);
    ASSERT_TRUE(WriteWholeFile(dir.Sub("station.dat"), "x", 1));
    std::vector<uint8_t> junk(2000, 'j');
    // By its name this file is older than both good ones and is met first. Unlike an unfinished
    // file, it does not hold back the files after it.
    ASSERT_TRUE(WriteWholeFile(dir.Sub("20240301095000_000.dat"), junk.data(), junk.size()));
    MakeTestFile(dir.path(), TestHeader(At(10, 1), kChannels, kRate, 1), 2);
    ASSERT_EQ(Next(), kTfsRead);
    ExpectSecond(1, 0, At(10, 0, 0));
    ASSERT_EQ(Next(), kTfsRead);
    ExpectSecond(2, 0, At(10, 1, 0));
    EXPECT_EQ(Next(), kTfsNothingToRead);
    // Both files are still there after three reads, yet each was reported only once.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"20240301095000_000.dat", "station.dat"}));
    EXPECT_EQ(log.Count("TFS at test: The name of the TFS file 'station.dat' does not begin with a time. The file is "
                        "left in the data directory.",
                        kLogWarning),
              1);
    EXPECT_EQ(log.Count("TFS at test: The TFS file '20240301095000_000.dat' has a header that cannot be read. The "
                        "file is left in the data directory.",
                        kLogWarning),
              1);
    EXPECT_EQ(log.Lines().size(), 2u);
}

TEST_F(SourceTest, AMismatchLeavesTheFileWhereItIs) {
    // The source now expects 3 channels while the file has 2. Further down the channels agree and
    // the rate is 8 against 4. The original name in the directory shows that the check comes
    // before the takeover.
    Start(3);
    std::string path = MakeTestFile(dir.path(), TestHeader(At(10, 0), kChannels, kRate, 1), 1);
    EXPECT_EQ(Next(), kTfsMismatch);
    StartTfsSource(source, "TFS at test", dir.path(), kRate * 2, kChannels);
    EXPECT_EQ(Next(), kTfsMismatch);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"20240301100000_000.dat"});
}

TEST_F(SourceTest, AFailingStatusWriteStillDeliversTheSecond) {
    MakeTestFile(dir.path(), TestHeader(At(10, 0), kChannels, kRate, 3), 1);
    // A directory in the place of the temporary status file makes writing the status fail while
    // the data file stays readable.
    ASSERT_EQ(::mkdir(dir.Sub("Tremora.sts.tmp").c_str(), 0755), 0);
    // The code reports the failed status, but the second has been read and the source has moved
    // on, so the next call gives second 1 and not second 0 again.
    EXPECT_EQ(Next(), kTfsStatusWriteFailed);
    ExpectSecond(1, 0, At(10, 0, 0));
    EXPECT_EQ(Next(), kTfsStatusWriteFailed);
    ExpectSecond(1, 1, At(10, 0, 1));
    EXPECT_EQ(Next(), kTfsRead);  // the last second needs no status
    ExpectSecond(1, 2, At(10, 0, 2));
}

TEST_F(SourceTest, OldCompleteFilesAreDeletedAtStart) {
    MakeTestFile(dir.path(), TestHeader(At(9, 50), kChannels, kRate, 60), 1);  // ends 9:51:00
    MakeTestFile(dir.path(), TestHeader(At(9, 51), kChannels, kRate, 60), 2);  // ends 9:52:00
    std::string partial = MakeTestFile(dir.path(), TestHeader(At(9, 40), kChannels, kRate, 60), 3);
    std::vector<uint8_t> whole;
    ReadFileBytes(partial, whole);
    WriteWholeFile(partial, whole.data(), whole.size() / 2);
    // The limit includes a file that ends exactly at it: 9:50:00 plus 60 s is 9:51:00. The 9:40
    // file is older but incomplete, so it is kept and not counted.
    EXPECT_EQ(DeleteOldTfsFiles(source, At(9, 51, 0)), 1);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"20240301094000_000.dat", "20240301095100_000.dat"}));
    // An interrupted file goes with its status.
    ::unlink(partial.c_str());
    // The cut 9:40 file had to go first, because an unfinished oldest file would keep this one
    // waiting. The read turns it into an interrupted file with a status.
    ASSERT_EQ(Next(), kTfsRead);
    ExpectSecond(2, 0, At(9, 51, 0));
    CloseTfsSource(source);
    // The interrupted file is judged by its end as well, 9:51:00 plus 60 s. The count is 1
    // although two names disappear, as the status is not counted.
    EXPECT_EQ(DeleteOldTfsFiles(source, At(9, 52, 0)), 1);
    EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace tremora
