// The conventions every program keeps: --help and --version, one set of exit
// statuses, refusals that name the field and the value.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using test::RunProgram;

// Runs the built programs as child processes and judges them by exit status, standard output and
// standard error. Status 0 means done, 1 a request that was understood but refused, and 2 a
// command line that was not understood. The config checks work on a settings file in a temporary
// directory, first beside a running station, where reading works and changing is refused, then
// without one, where a device and a channel are added before the refusals are tried against them.
TEST(CommandLine, EveryProgramHasHelpVersionAndUsageStatus) {
    for (const char* program : {"tremora", "tremora-ctl", "tremora-tfs", "tremora-digitizer"}) {
        auto version = RunProgram(program, {"--version"});
        EXPECT_EQ(version.status, 0) << program;
        // The whole output is compared, so an extra line or a missing newline fails; the help text
        // is only searched for one word.
        EXPECT_EQ(version.out, std::string(program) + " 1.2.0\n");
        auto help = RunProgram(program, {"--help"});
        EXPECT_EQ(help.status, 0) << program;
        EXPECT_NE(help.out.find("usage"), std::string::npos) << program << ": " << help.out;
        EXPECT_EQ(RunProgram(program, {"--no-such-option"}).status, 2) << program;
    }
}

TEST(CommandLine, ConfigListsItsCommandsWithoutSettingsAndReadsBesideAStation) {
    test::TempDir dir;
    // Both variables point into the temporary directory, so a settings directory created by
    // mistake would show up there and not in the user's home.
    auto list = RunProgram("tremora", {"config"}, {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.Sub("conf")});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("  remove-channel N\n"), std::string::npos) << list.out;
    // Listing the commands must leave no trace: the directory named by XDG_CONFIG_HOME has still
    // not been created.
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("conf")));
    EXPECT_EQ(RunProgram("tremora", {"config", "no-such-verb"}, {"HOME=" + dir.path()}).status, 2);

    std::string settings = test::MakeStationSettings(dir.path());
    auto station = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err"));
    // The station must be up before config runs beside it; otherwise add-device could find no
    // station and be accepted.
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "started.", 10));
    auto read = RunProgram("tremora", {"--settings", settings, "config", "list-channels"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "No channels have been configured.\n");
    // Status 1, not 2: the command is well formed, but the settings may not change under a running
    // station.
    auto change = RunProgram("tremora", {"--settings", settings, "config", "add-device", "10"});
    EXPECT_EQ(change.status, 1);
    EXPECT_NE(change.err.find("Stop the station first"), std::string::npos) << change.err;
    RunProgram("tremora-ctl", {"--settings", settings, "exit"});
    EXPECT_EQ(test::WaitProgram(station, 10), 0);
}

TEST(CommandLine, RefusalsNameTheFieldAndAPortMayBeADevicePath) {
    test::TempDir dir;
    std::string settings = test::MakeStationSettings(dir.path());
    // The words are taken by value because the common prefix is inserted before them:
    // {"add-device", "10"} becomes --settings, the path, config, add-device, 10.
    auto config = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", settings, "config"});
        return RunProgram("tremora", words);
    };
    ASSERT_EQ(config({"add-device", "10"}).status, 0);
    // This becomes channel 1, which the modify-channel refusal below addresses.
    ASSERT_EQ(config({"add-channel", "station=BRN", "ringBuffer=0"}).status, 0);
    // device-info's settings lines come once, on standard output.
    auto info = config({"device-info", "Internal Wave-Generator"});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("  Manufacturer: "), std::string::npos) << info.out;
    EXPECT_EQ(info.err, "");
    // Every refusal names the field, the value as given and what it may be.
    const struct {
        // Each row needs at least two words, since words[1] labels a failed status check.
        std::vector<std::string> words;
        // Searched for as a substring of standard error, so a row may give just the telling part
        // of a longer message.
        std::string named;
    } refusals[] = {
        {{"add-channel", "station= "}, "The field is empty.\nPlease enter a value.\ntremora config: refused station=\"\" (Station code)"},
        {{"add-channel", "station=A", "trigger=1", "sta=0"}, "tremora config: refused sta=\"0\" (Short Term Average)"},
        {{"add-channel", "station=A", "trigger=1", "sta=100", "lta=10"},
         "The 'Short Term Average' must be\nshorter than the 'Long Term Average'.\n"
         "tremora config: refused sta=\"100\" (Short Term Average)"},
        {{"modify-channel", "1", "trigger=1", "triggerRatio=2", "detriggerRatio=3"},
         "The 'Detrigger Ratio' must be\nsmaller than the 'Trigger Ratio'.\n"},
        {{"add-channel", "station=A", "number=300"},
         "Field \"number\" (Channel number for new channel) takes at most 2 characters, not \"300\"."},
        {{"add-channel", "station=A", "sta=100"},
         "Field \"sta\" (Short Term Average) is disabled by the other settings: it takes a value with trigger=1; "
         "\"100\" was not set."},
        {{"add-channel", "station=A", "filter=maybe"},
         "Field \"filter\" (Enable filtering) takes 0 or 1 (no/yes, off/on), not \"maybe\"."},
        {{"add-channel", "station=A", "component=XYZ"}, "Field \"component\" (Component) takes one of: \"S  Z\" \"S  N\""},
        {{"add-channel", "station=A", "ringBuffer=0", "colour=red"},
         "unknown field \"colour\" (colour=red)\nThe fields of \"Add channel\": number station component"},
        {{"add-triggerset", "local", "trigChannels=1", "dumpChannels=1"},
         "Field \"trigChannels\" (Trig channels) takes channel numbers, but no channel has its detector on; turn it "
         "on with: tremora config modify-channel N trigger=1; not \"1\" in trigChannels=1."},
        {{"add-device", "15", "directory=/" + std::string(60, 'd')},
         "tremora config: refused directory=\"/" + std::string(60, 'd') + "\""},
    };
    // The rows share one settings file and each must be refused. For example sta=100 with lta=10
    // fails because 100 is not shorter than 10, and number=300 because it has three characters
    // where two are allowed.
    for (const auto& r : refusals) {
        auto result = config(r.words);
        EXPECT_EQ(result.status, 1) << r.words[1];
        EXPECT_NE(result.err.find(r.named), std::string::npos) << result.err;
    }

    auto gps = config({"gps", "enabled=1", "port=/dev/ttyUSB7"});
    EXPECT_EQ(gps.status, 0) << gps.err;
    std::string written = test::ReadTextFile(settings);
    // Finds the settings line whose value is the device path; its key is the port name chosen for
    // that path.
    size_t at = written.find("=/dev/ttyUSB7\n");
    ASSERT_NE(at, std::string::npos) << written;
    // Cuts out the key between the previous newline and the equals sign: with the newline at 40
    // and the sign at 45 it takes 4 characters from 41. On the first line rfind gives npos, and
    // the unsigned wrap-around makes the start 0 and the length at.
    std::string port = written.substr(written.rfind('\n', at) + 1, at - written.rfind('\n', at) - 1);
    EXPECT_EQ(port.rfind("COM", 0), 0u) << port;
    // The GPS setting stores the port name, not the path, so the two lines must agree.
    EXPECT_NE(written.find("GPSSerialPort=" + port + "\n"), std::string::npos) << written;
    EXPECT_NE(gps.out.find("port=/dev/ttyUSB7 is port " + port), std::string::npos) << gps.out;
    // Asked again, the same port is found.
    EXPECT_NE(config({"gps", "port=/dev/ttyUSB7"}).out.find("is port " + port), std::string::npos);
}

}  // namespace
}  // namespace tremora
