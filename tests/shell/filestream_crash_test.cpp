// A station fed by the file-stream device, killed with SIGKILL while it works
// off its incoming files, and started again: every sample of the files
// reaches the ring exactly once, because the device deletes a file only once
// the ring holds its seconds and resumes from where the ring's files end.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "core/byteorder.h"
#include "core/files.h"
#include "platform/clock.h"
#include "ringbuffer/ring_files.h"
#include "tests/shell/whole_station.h"

namespace tremora {
namespace {

TEST(FileStreamCrash, EverySampleOfTheFilesReachesTheRingOnceAcrossKills) {
    test::TempDir dir;
    const std::string settings = test::MakeStationSettings(dir.path(), "AutoStart=1\n");
    const std::string incoming = dir.Sub("incoming");
    auto config = [&](const std::vector<std::string>& words) {
        std::vector<std::string> args = {"--settings", settings, "config"};
        args.insert(args.end(), words.begin(), words.end());
        return test::RunProgram("tremora", args);
    };
    ASSERT_EQ(config({"add-device", "15", "rate=100", "channels=1", "directory=" + incoming}).status, 0);
    std::string device = config({"list-devices"}).out;
    device = device.substr(0, device.find('\t'));
    ASSERT_EQ(config({"add-channel", "number=1", "station=FST", "component=S  Z", "device=" + device,
                      "deviceChannel=Physical channel 1", "ringBuffer=1", "fileMinutes=2", "days=1",
                      "bytesPerSample=4"})
                  .status,
              0);
    const int minutes = 4;
    for (int m = 0; m < minutes; ++m) {
        std::string samples;
        for (int i = 0; i < 6000; ++i) samples += std::to_string(m * 6000 + i) + "\n";
        char start[32];
        std::snprintf(start, sizeof start, "2026-05-01T00:%02d:00Z", 6 + m);
        ASSERT_EQ(test::RunProgram("tremora-tfs", {"-d", incoming, "-s", start, "-r", "100"}, {}, samples).status, 0);
    }
    const std::string ringDir = test::ChannelRingDir(dir.path(), 1);
    auto status = [&] {
        RingBufferStatus s;
        ReadRingBufferStatus(ringDir + "/RingBuffer.sts", s);
        return s;
    };

    // Killed three times: once a file is finished, then a moment after each of two restarts.
    const struct {
        const char* clockStart;
        int waitMs;  // real milliseconds of recording before the kill
    } kills[] = {{"2026-05-01T00:10:00.000Z", 500}, {"2026-05-01T00:11:30.000Z", 370}, {"2026-05-01T00:12:00.000Z", 230}};
    int run = 0;
    for (const auto& k : kills) {
        const std::string err = dir.Sub("err" + std::to_string(++run));
        auto killed = test::StartProgram("tremora", {"--headless", "--settings", settings}, err,
                                         {"TREMORA_CLOCK_SPEED=50", std::string("TREMORA_CLOCK_START=") + k.clockStart});
        ASSERT_TRUE(test::WaitForText(err, "Tremora: System started.", 20));
        for (int i = 0; run == 1 && i < 1000 && status().lastFile < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(k.waitMs));
        ::kill(killed.pid, SIGKILL);
        test::WaitProgram(killed, 10);
    }
    auto second = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err"),
                                     {"TREMORA_CLOCK_SPEED=50", "TREMORA_CLOCK_START=2026-05-01T00:12:30.000Z"});
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Not receiving data.", 20));
    ::kill(second.pid, SIGTERM);
    EXPECT_EQ(test::WaitProgram(second, 15), 0);

    std::vector<int32_t> recorded;
    for (uint32_t f = 1; f <= status().lastFile; ++f) {
        std::string name;
        ASSERT_TRUE(FindRingFile(ringDir, f, name));
        test::RingFileData d = test::ReadRingData(ringDir + "/" + name, 4);
        ASSERT_TRUE(d.framed) << name;
        recorded.insert(recorded.end(), d.samples.begin(), d.samples.begin() + d.headerSamples);
    }
    ASSERT_EQ(recorded.size(), size_t(minutes) * 6000);
    for (size_t k = 0; k < recorded.size(); ++k) ASSERT_EQ(recorded[k], int32_t(k)) << "sample " << k;
}

}  // namespace
}  // namespace tremora
