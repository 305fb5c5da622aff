// A station whose ring disk stalls (root only: fsfreeze on a loop device).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/faulty_disk.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

// Puts only the ring directory on a disk that can be frozen, then checks that tremora-ctl status
// still answers while writes hang. The test takes a healthy answer first, freezes the disk, polls
// until the ring, its channel and the device are all reported as waiting, thaws it and polls until
// the status is 0 again. Settings and standard error stay on another disk, so they remain usable
// during the stall.
TEST(DiskStall, StatusAnswersWhileTheDiskStallsAndNamesWhatWaitsForIt) {
    // Unavailable gives the reason as text; a non-empty one skips the test instead of failing it.
    if (std::string why = test::FaultyDisk::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir dir;
    test::FaultyDisk disk;
    ASSERT_TRUE(disk.ok());
    const std::string settings =
        test::MakeStationSettings(dir.path(), "RngBufDir=" + disk.mount() + "\nAutoStart=1\nGPSsynchronization=0\n");
    const std::vector<std::string> clock = {"TREMORA_CLOCK_SPEED=5"};
    auto config = [&](const std::vector<std::string>& words) {
        std::vector<std::string> args = {"--settings", settings, "config"};
        args.insert(args.end(), words.begin(), words.end());
        return test::RunProgram("tremora", args, clock).status;
    };
    ASSERT_EQ(config({"add-device", "10"}), 0);
    // ringBuffer=1 makes the channel write to the frozen disk; without it nothing here would wait
    // for that disk.
    ASSERT_EQ(config({"add-channel", "station=ST1", "deviceChannel=Physical channel 1", "ringBuffer=1"}), 0);
    auto station = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err"), clock);
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora: System started.", 20));
    auto status = [&] { return test::RunProgram("tremora-ctl", {"--settings", settings, "status"}, clock); };
    // The healthy baseline, so that a status of 1 later can be put down to the freeze.
    ASSERT_EQ(status().status, 0);

    disk.Freeze();
    // The next block's write stalls the device, its channel and its ring.
    // The ring stalls first; its channel and the device behind it once their queues are full.
    test::ProgramResult during;
    // Looks at the latest answer only, so all three must wait at the same time. The empty first
    // value yields false, which forces at least one poll.
    auto allWait = [&] {
        // The colon belongs to each name: "Channel01: " does not match the ringbuffer's line.
        for (const char* who : {"Channel01 ringbuffer: ", "Channel01: ", "Internal Wave-Generator: "})
            if (during.out.find(std::string(who) + "waiting for the disk since ") == std::string::npos) return false;
        return true;
    };
    for (int i = 0; i < 100 && !allWait(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        during = status();
    }
    // Thawed before the answer is judged; during still holds the last one taken while frozen.
    disk.Thaw();
    EXPECT_EQ(during.status, 1) << during.out;
    EXPECT_NE(during.out.find("Channel01 ringbuffer: waiting for the disk since "), std::string::npos) << during.out;
    EXPECT_NE(during.out.find("Channel01: waiting for the disk since "), std::string::npos) << during.out;
    EXPECT_NE(during.out.find("Internal Wave-Generator: waiting for the disk since "), std::string::npos) << during.out;

    test::ProgramResult after;
    // Each pass stores a new answer and stops at the first status 0; after 100 failures the last
    // answer is left for the message below.
    for (int i = 0; i < 100 && (after = status()).status != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(test::RunProgram("tremora-ctl", {"--settings", settings, "exit"}).out, "done\n");
    EXPECT_EQ(test::WaitProgram(station, 20), 0);
}

}  // namespace
}  // namespace tremora
