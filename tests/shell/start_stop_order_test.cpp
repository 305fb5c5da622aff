// Starts and stops asked for while another one is still under way, as a
// remote-control script or an impatient operator does: each is carried out
// after the one before it, the last one asked for decides, and nothing of an
// earlier run is left behind to block the next.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/message_record.h"
#include "platform/clock.h"
#include "shell/system_controller.h"
#include "tests/shell/whole_station.h"
#include "tests/support/station.h"

namespace tremora {
namespace {

size_t ThreadCount() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// Waits (real seconds) for the threads of the process to come down to n.
bool ThreadsBackTo(size_t n) {
    for (int i = 0; i < 300 && ThreadCount() > n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ThreadCount() == n;
}

TEST(StartStopOrder, AStopDuringTheStartEndsEverythingTheStartBegan) {
    test::Station station;
    test::ConfigureDemoStation(station.dir() + "/tremora.conf");
    test::UseSimulatedClock(20, "2026-06-01T00:00:00.000Z");
    const size_t before = ThreadCount();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        StartSystem();
        StopSystem(false);
        WaitForSystemWorkers();
        EXPECT_FALSE(IsSystemRunning());
        EXPECT_EQ(ListChannels(nullptr), 0u);
        EXPECT_TRUE(ThreadsBackTo(before)) << ThreadCount() << " threads, " << before << " before";
    }
    // A start asked for during a stop is carried out after it.
    station.Start();
    StopSystem(false);
    StartSystem();
    WaitForSystemWorkers();
    EXPECT_TRUE(IsSystemRunning());
    EXPECT_EQ(ListChannels(nullptr), 4u);
    EXPECT_EQ(ListRingBuffers(nullptr), 4u);
    ClockSleep(30000);
    station.Stop();
    EXPECT_TRUE(ThreadsBackTo(before));
    for (const test::LoggedLine& line : station.log().Lines()) EXPECT_LT(line.level, kLogError) << line.text;
    // Every ring recorded the last run's 30 seconds.
    for (unsigned n = 1; n <= 4; ++n) {
        RingBufferStatus status;
        const std::string ringDir = test::ChannelRingDir(station.dir(), n);
        ASSERT_TRUE(ReadRingBufferStatus(ringDir + "/RingBuffer.sts", status));
        EXPECT_EQ(status.bytesInFile, 0u);
        std::string last;
        ASSERT_TRUE(FindRingFile(ringDir, status.lastFile, last)) << "channel " << n;
        ASSERT_EQ(last.size(), 45u) << last;
        EXPECT_GE(std::stoi(last.substr(26, 6)), 25) << last;
    }
}

// The remote control goes by the last command: "stop" then at once "start"
// leaves the station running, "start" then "stop" leaves it stopped.
TEST(StartStopOrder, RemoteCommandsInQuickSuccessionEndInTheLastOnesState) {
    test::TempDir dir;
    const std::string settings = test::MakeStationSettings(dir.path(), "AutoStart=1\n");
    test::ConfigureDemoStation(settings);
    const std::vector<std::string> env = {"TREMORA_CLOCK_SPEED=20"};
    auto station = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err"), env);
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora: System started.", 10));
    auto ctl = [&](const std::string& command) {
        return test::RunProgram("tremora-ctl", {"--settings", settings, command}).out;
    };
    auto settlesAt = [&](const std::string& state) {
        for (int i = 0; i < 100; ++i) {
            if (ctl("query") == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(ctl("stop"), "done\n");
        EXPECT_EQ(ctl("start"), "done\n");
        EXPECT_TRUE(settlesAt("running\n"));
        EXPECT_EQ(ctl("start"), "running\n");
    }
    EXPECT_EQ(ctl("stop"), "done\n");
    EXPECT_EQ(ctl("start"), "done\n");
    EXPECT_EQ(ctl("stop"), "done\n");
    EXPECT_TRUE(settlesAt("stopped\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ctl("query"), "stopped\n");
    EXPECT_EQ(ctl("exit"), "done\n");
    EXPECT_EQ(test::WaitProgram(station, 15), 0);
    std::string log = test::ReadTextFile(dir.Sub("err"));
    EXPECT_EQ(log.find("Unable to open RB-file"), std::string::npos) << log;
}

}  // namespace
}  // namespace tremora
