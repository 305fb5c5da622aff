// A station whose disk fills up (root only: ext4 on a loop device): every
// writer says so once, keeps what it has and goes on by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/faulty_disk.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

// Lines of text that hold one of the parts.
int Count(const std::string& text, const std::vector<std::string>& parts) {
    int n = 0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        for (const std::string& p : parts)
            if (line.find(p) != std::string::npos) {
                ++n;
                break;
            }
        begin = end + 1;
    }
    return n;
}

bool WaitForAny(const std::string& path, const std::vector<std::string>& parts) {
    for (int i = 0; i < 6000; ++i) {
        if (Count(test::ReadTextFile(path), parts) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(DiskFull, EveryWriterSaysSoOnceAndGoesOnWhenThereIsRoomAgain) {
    if (std::string why = test::FaultyDisk::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir outside;
    test::FaultyDisk disk;
    ASSERT_TRUE(disk.ok());
    const std::string dir = disk.mount() + "/station";
    const std::string settings = test::MakeStationSettings(
        dir, "AutoStart=1\nGPSsynchronization=0\nCreateRngBufSFiles=1\nRngBufBackup=1\nRngBufBackupInterval=24\n"
             "SeedNetwork=XX\nSdsArchive=1\nSdsDir=" + dir + "/SDS\nSeedLinkServer=1\nSeedLinkListen=127.0.0.1:0\n"
             "SeedLinkBufferDir=" + dir + "/SeedLink\n");
    const std::vector<std::string> clock = {"TREMORA_CLOCK_SPEED=20"};
    auto config = [&](const std::vector<std::string>& words) {
        std::vector<std::string> args = {"--settings", settings, "config"};
        args.insert(args.end(), words.begin(), words.end());
        return test::RunProgram("tremora", args, clock).status;
    };
    ASSERT_EQ(config({"add-device", "10", "interval1=60", "interval2=60", "length1=8", "length2=8"}), 0);
    for (int n = 1; n <= 2; ++n) {
        ASSERT_EQ(config({"add-channel", "number=" + std::to_string(n), "station=WAVE" + std::to_string(n),
                          "deviceChannel=Physical channel " + std::to_string(n), "trigger=1", "sta=1", "lta=60",
                          "triggerRatio=2.5", "detriggerRatio=1.5", "ringBuffer=1"}),
                  0);
        ASSERT_EQ(config({"create-ring", std::to_string(n), "days=1", "fileMinutes=1"}), 0);
    }
    ASSERT_EQ(config({"add-triggerset", "Both", "trigChannels=1,2", "dumpChannels=1,2", "minChannels=2"}), 0);
    const std::string err = outside.Sub("err");  // standard error lies off the disk
    auto station = test::StartProgram("tremora", {"--headless", "--settings", settings}, err, clock);
    ASSERT_TRUE(test::WaitForText(err, "Tremora: System started.", 20));
    ASSERT_TRUE(test::WaitForText(err, "Event dumped.", 60)) << test::ReadTextFile(err);

    disk.Fill();
    test::RunProgram("tremora-ctl", {"--settings", settings, "backup"}, clock);
    const std::vector<std::vector<std::string>> failures = {
        {"cannot be written (No space left on device); its lines are kept"},  // the log
        {"Its records are kept and archived once the disk takes them."},      // the SDS archive
        {"The event is kept and written as soon as the disk has room"},       // the event writer
        {"ringbuffer: Unable to create S-File", "ringbuffer: An error occured while writing to S-File"},
        {"free disk space"},  // the backup
    };
    // A writer that gives up a file frees its blocks for the next: the disk is filled again and again until
    // it is emptied.
    std::atomic<bool> full{true};
    std::thread keepFull([&] {
        while (full) {
            disk.Fill();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto allFailed = [&] {
        const std::string text = test::ReadTextFile(err);
        for (const auto& f : failures)
            if (Count(text, f) == 0) return false;
        return true;
    };
    for (int i = 0; i < 600 && !allFailed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& f : failures) EXPECT_GE(Count(test::ReadTextFile(err), f), 1) << f[0] << "\n" << test::ReadTextFile(err);
    // Asked while the disk is full: a writer the disk let through meanwhile is well again.
    test::ProgramResult during;
    for (int i = 0; i < 50; ++i) {
        disk.Fill();
        during = test::RunProgram("tremora-ctl", {"--settings", settings, "status"}, clock);
        if (during.status == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(during.status, 1) << during.out;
    EXPECT_TRUE(during.out.find(": cannot write since ") != std::string::npos ||
                during.out.find(": not written, ") != std::string::npos)
        << during.out;

    full = false;
    keepFull.join();
    disk.Unfill();
    const std::vector<std::string> recoveries = {
        "is written again.",
        "SDS archive: the disk takes the records again",
        "WriteEvent: The disk has room again; the event kept meanwhile is written.",
        "S-files are written again",
    };
    for (const std::string& r : recoveries) EXPECT_TRUE(WaitForAny(err, {r})) << r << "\n" << test::ReadTextFile(err);
    // The backup tries again by itself, at a ring file completed a minute or more after it found no room.
    EXPECT_TRUE(WaitForAny(err, {"The backup writes again"})) << test::ReadTextFile(err);
    // Told once per trouble, not once per line, record or file (the refilled disk may let a writer through
    // now and then, which ends its trouble; on a busy machine, more often).
    const std::string text = test::ReadTextFile(err);
    for (const auto& f : failures) EXPECT_LE(Count(text, f), 10) << f[0];
    EXPECT_EQ(test::RunProgram("tremora-ctl", {"--settings", settings, "exit"}).out, "done\n");
    EXPECT_EQ(test::WaitProgram(station, 30), 0);
    // What the log kept meanwhile reached its file.
    EXPECT_NE(test::ReadTextFile(dir + "/Tremora.log").find("SDS archive: the disk takes the records again"),
              std::string::npos);
}

}  // namespace
}  // namespace tremora
