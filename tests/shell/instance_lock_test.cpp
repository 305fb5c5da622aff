// One station per settings file and per program directory, through the
// real programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using test::RunProgram;

// Starts real stations against one another and checks who is turned away and what the refusal
// says. A station claims both its settings file and its program directory, so a second one must
// differ in both. The refused starts must not disturb the running station, whose socket has to go
// on answering until it is told to exit.
TEST(InstanceLock, ASecondStationOnTheSameProgDirIsRefusedAndLeavesTheFirstAlone) {
    test::TempDir dir;
    std::string first = test::MakeStationSettings(dir.path());
    std::filesystem::create_directories(dir.Sub("other"));
    std::string second = dir.Sub("other/tremora.conf");
    // The copy has a path of its own but names the same program directory, so only the claim on
    // the directory can refuse it.
    std::filesystem::copy_file(first, second);
    auto station = test::StartProgram("tremora", {"--headless", "--settings", first}, dir.Sub("err"));
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "started.", 10));

    for (const std::string& settings : {first, second}) {
        auto refused = RunProgram("tremora", {"--headless", "--settings", settings});
        EXPECT_EQ(refused.status, 1) << settings;
        EXPECT_NE(refused.err.find("Tremora is already running."), std::string::npos) << refused.err;
        // With the same settings file the message names that file; with the copy it names the
        // shared directory.
        EXPECT_NE(refused.err.find(settings == first ? "A station runs on the settings file " + first
                                                     : "A station runs on the program directory " + dir.path()),
                  std::string::npos)
            << refused.err;
    }
    // The first station's socket is still there and answers.
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", second, "query"}).out, "stopped\n");
    RunProgram("tremora-ctl", {"--settings", first, "exit"});
    EXPECT_EQ(test::WaitProgram(station, 10), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("tremora.sock")));
}

TEST(InstanceLock, ALockThatCannotBeTakenSaysWhy) {
    test::TempDir dir;
    std::string settings = test::MakeStationSettings(dir.path());
    // A directory in the lock file's place makes opening it fail whatever the user's permissions,
    // which gives a predictable system error text.
    std::filesystem::create_directories(settings + ".lock");
    auto r = RunProgram("tremora", {"--headless", "--settings", settings});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Tremora: Cannot create the lock file " + settings + ".lock: Is a directory.\n");

    auto missing = RunProgram("tremora", {"--headless", "--settings", dir.Sub("no/such/dir/tremora.conf")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "Tremora: The directory " + dir.Sub("no/such/dir") + " of the settings file " +
                               dir.Sub("no/such/dir/tremora.conf") + " does not exist.\n");
    // Checking the topmost missing directory is enough to show that no part of the path was
    // created.
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("no")));
}

}  // namespace
}  // namespace tremora
