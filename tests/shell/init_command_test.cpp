// A new station in one command, its settings from the command line, and
// configuration beside a running station.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using test::RunProgram;

TEST(InitCommand, MakesAStationThatStartsAndTakesSettingsFromTheCommandLine) {
    test::TempDir dir;
    const std::string station = dir.Sub("station"), settings = station + "/tremora.conf";
    auto init = RunProgram("tremora", {"init", station, "--network", "ABC", "Test network"});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("tremora --headless --settings " + settings), std::string::npos) << init.out;
    const std::string written = test::ReadTextFile(settings);
    EXPECT_NE(written.find("# short network name"), std::string::npos) << written;
    EXPECT_NE(written.find("\nNetworkCode=ABC\n"), std::string::npos);
    EXPECT_EQ(RunProgram("tremora", {"init", station}).status, 1);  // an existing file is left alone
    EXPECT_EQ(test::ReadTextFile(settings), written);
    EXPECT_EQ(RunProgram("tremora", {"init", dir.Sub("other"), "--network", "AB", "x"}).status, 1);

    auto config = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", settings, "config"});
        return RunProgram("tremora", words);
    };
    const struct {
        std::vector<std::string> words;
        int status;
        std::string err;
    } refused[] = {
        {{"set", "RngBufSyncSeconds=often"}, 1,
         "RngBufSyncSeconds=often is not a whole number; the setting keeps \"10\"."},
        {{"set", "NetworkCode=ABCDEFG"}, 1, "NetworkCode=ABCDEFG is longer than 5 characters"},
        {{"set", "NetworkCode=AB"}, 1, "with this the station would not start:\n  NetworkCode must have 3 to 5"},
        {{"set", "EventFileDir=/no/such/dir"}, 1, "EventFileDir /no/such/dir does not exist."},
        {{"set", "SeedLinkListn=1"}, 1, "'SeedLinkListn' is not a setting of the station (did you mean 'SeedLinkListen'?)"},
        {{"set", "SeedLinkListen=nonsense"}, 1, "SeedLinkListen=nonsense is not HOST:PORT"},
        {{"set", "DataLinkServer=dc.example.org:16000,dc2"}, 1, "is not HOST:PORT"},
        {{"set", "SeedNetwork=XXXX"}, 1, "SeedNetwork=XXXX is not a SEED network code"},
        {{"get", "Nosuch"}, 1, "'Nosuch' is not a setting"},
    };
    for (const auto& r : refused) {
        auto result = config(r.words);
        EXPECT_EQ(result.status, r.status) << r.words[1];
        EXPECT_NE(result.err.find(r.err), std::string::npos) << result.err;
    }
    auto set = config({"set", "SeedLinkServer=1", "SeedLinkListen=127.0.0.1:0", "AutoStart=1"});
    ASSERT_EQ(set.status, 0) << set.err;
    auto get = config({"get", "SeedLinkListen", "AutoStart", "NetworkName", "SeedLinkFlush"});
    EXPECT_EQ(get.out, "SeedLinkListen=127.0.0.1:0\nAutoStart=1\nNetworkName=Test network\nSeedLinkFlush=5\n");

    // One start: the station runs on what init wrote.
    auto running = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err"));
    // Without devices the autostart ends with this line; after it the station writes nothing more
    // on its own, so whatever the log gains from here on was written by the commands below.
    ASSERT_TRUE(test::WaitForText(station + "/Tremora.log", "No devices have been configured.", 20))
        << test::ReadTextFile(dir.Sub("err"));
    const std::string log = test::ReadTextFile(station + "/Tremora.log");
    auto change = config({"set", "AutoStart=0"});
    EXPECT_EQ(change.status, 1);
    EXPECT_NE(change.err.find("Stop the station first (tremora-ctl --settings " + settings + " exit)"),
              std::string::npos)
        << change.err;
    EXPECT_EQ(change.err.find("You can not run more than one copy"), std::string::npos);
    EXPECT_EQ(config({"get", "AutoStart"}).out, "AutoStart=1\n");
    EXPECT_EQ(config({"list-devices"}).status, 0);
    // What only reads leaves the running station's log alone.
    EXPECT_EQ(test::ReadTextFile(station + "/Tremora.log"), log);
    RunProgram("tremora-ctl", {"--settings", settings, "exit"});
    EXPECT_EQ(test::WaitProgram(running, 20), 0);
}

}  // namespace
}  // namespace tremora
