/*
 * Runs the tremora program's "config gps" command on a temporary station and checks exit status,
 * output and the settings file it leaves. The calls share one file, so each builds on what the
 * previous ones saved.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ConfigGps, TheEditorsFieldsAndCheckWithoutAWindow) {
    test::TempDir dir;
    std::string path = test::MakeStationSettings(dir.path());
    // Puts the settings path and the command in front of the given words; with no words the
    // command lists the current values.
    auto gps = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", path, "config", "gps"});
        return test::RunProgram("tremora", words);
    };

    auto listed = gps({});
    EXPECT_EQ(listed.status, 0);
    EXPECT_TRUE(Has(listed.out, "delay = 0.500")) << listed.out;
    EXPECT_TRUE(Has(listed.out, "port = COM1"));

    auto disabled = gps({"port=COM2"});
    EXPECT_EQ(disabled.status, 2) << "the port is greyed while synchronisation is off";
    EXPECT_TRUE(Has(disabled.err, "disabled"));

    // enabled=1 in the same call unlocks the port that was refused just before.
    auto done = gps({"enabled=1", "port=COM3", "delay=-0.25", "pps=1", "lpt=LPT2"});
    ASSERT_EQ(done.status, 0) << done.err;
    std::string written = test::ReadTextFile(path);
    for (const char* line : {"GPSsynchronization=1", "GPSSerialPort=COM3", "GPSMeanTimeBeforeGPRMC=-0.25",
                             "GPSUse1ppsSignal=1", "GPSParallelPort=LPT2"})
        EXPECT_TRUE(Has(written, line)) << line << "\n" << written;

    // Just past the limit of 1.0. An invalid value exits with 1, a disabled or unknown field with
    // 2.
    auto refused = gps({"delay=1.01"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.err, "Tremora message: Invalid value entered.\nPlease enter a value between -1.0 and 1.0"))
        << refused.err;
    EXPECT_TRUE(Has(test::ReadTextFile(path), "GPSMeanTimeBeforeGPRMC=-0.25")) << "a refused form changes nothing";

    EXPECT_EQ(gps({"bogus=1"}).status, 2);
    // The limit itself is accepted.
    EXPECT_EQ(gps({"delay=1.0"}).status, 0);
}

}  // namespace
}  // namespace tremora
