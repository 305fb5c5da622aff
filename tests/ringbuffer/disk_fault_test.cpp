// Rings on a disk that fails or stalls for real (root only): what counts is
// what the disk holds once the system's cache is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/settings.h"
#include "platform/files.h"
#include "ringbuffer/ring_sync.h"
#include "tests/ringbuffer/ring_channel.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/log_capture.h"
#include "tests/support/station.h"

namespace tremora {
namespace {

// Waits (real time) for the ring sync to make passes after this moment.
bool WaitForSyncPasses(uint64_t passes) {
    const uint64_t first = RingSyncPasses();
    for (int i = 0; i < 20000 && RingSyncPasses() < first + passes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return RingSyncPasses() >= first + passes;
}

// The samples of the ring's finished files in file order; false when a file
// is in use or not framed.
bool ReadFinishedFiles(const std::string& ringDir, std::vector<int32_t>& samples, std::string& problem) {
    for (uint32_t n = 1;; ++n) {
        std::string name;
        if (!FindRingFile(ringDir, n, name) || name == RingFileBaseName(n)) return true;
        if (name == RingFileInUseName(n)) {
            problem = name + " is still in use";
            return false;
        }
        RingFileContent c = ReadRingFile(JoinPath(ringDir, name), 4);
        if (!c.framed) {
            problem = name + " is not framed";
            return false;
        }
        samples.insert(samples.end(), c.samples.begin(), c.samples.end());
    }
}

TEST(RingOnAFailingDisk, TwentySecondsOfWriteErrorsLoseNoBlockTheBlockMemoryStillHolds) {
    if (std::string why = test::FaultyDisk::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::UseSimulatedClock(20, "2003-01-15T12:00:00.000Z");
    test::Station station;
    test::FaultyDisk disk;
    ASSERT_TRUE(disk.ok());
    std::string ringDir = disk.mount() + "/Channel01";
    test::LogCapture log;
    RingChannel ch(station.Sub("Channels/Channel01"), ringDir, 1, 1000, 100);  // 1-s blocks, 256 of them kept
    ch.Start();
    ASSERT_EQ(ch.CreateRing({"fileMinutes=1", "days=1", "bytesPerSample=4"}), 1u);
    ch.Request(TM_START);
    ch.Deliver(30);
    ASSERT_TRUE(WaitForSyncPasses(2));  // the first 30 s are on the disk

    disk.Fail();
    ch.Deliver(20);
    // The kernel takes the writes into its cache; the error shows at the next sync.
    for (int i = 0; i < 30 && !log.CountContaining("An error occurred while writing"); ++i) {
        WaitForSyncPasses(1);
        ch.Deliver(1);
    }
    ASSERT_EQ(log.CountContaining("An error occurred while writing"), 1);
    disk.Heal();
    for (int i = 0; i < 60 && !log.CountContaining("Writing to the RB-files works again"); ++i) {
        ClockSleep(1000);
        ch.Deliver(1);
    }
    ASSERT_EQ(log.CountContaining("Writing to the RB-files works again"), 1);
    ch.Deliver(10);
    ch.Request(TM_STOP);
    ch.Quit();
    EXPECT_EQ(log.CountContaining("are lost"), 0);

    ASSERT_TRUE(disk.Remount());
    std::vector<int32_t> samples;
    std::string problem;
    EXPECT_TRUE(ReadFinishedFiles(ringDir, samples, problem)) << problem;
    EXPECT_EQ(samples.size(), ch.delivered.size());
    EXPECT_TRUE(samples == ch.delivered);
}

}  // namespace
}  // namespace tremora
