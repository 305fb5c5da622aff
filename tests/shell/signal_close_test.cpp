// SIGTERM and SIGINT end the station program with its window whatever dialog
// is open: the dialog is turned down and the ordinary end runs, without
// questions. Through the real program on Qt's off-screen platform.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

const std::vector<std::string> kOffscreen = {"QT_QPA_PLATFORM=offscreen", "TREMORA_CLOCK_SPEED=1"};

TEST(SignalClose, EndsTheWindowedProgramWhateverDialogIsOpen) {
    struct Case {
        const char* what;
        std::string extraSettings;
        bool secondInstance;  // a headless station holds the settings file
        const char* shownIn;    // the file that says the dialog opens, or the station runs
        std::string shownWhen;
        int signal;
        int status;
    } cases[] = {
        {"the start-up check's box", "NetworkCode=AB\n", false, "err", "Tremora: NetworkCode must have", SIGTERM, 2},
        {"the box of a second instance", "", true, "err", "Tremora is already running.", SIGINT, 1},
        {"the running station", "", false, "Tremora.log", "started.", SIGTERM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string settings = test::MakeStationSettings(dir.path(), c.extraSettings);
        test::RunningProgram first;
        if (c.secondInstance) {
            first = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("first"));
            ASSERT_TRUE(test::WaitForText(dir.Sub("first"), "started.", 20));
        }
        auto program = test::StartProgram("tremora", {"--settings", settings}, dir.Sub("err"), kOffscreen);
        ASSERT_TRUE(test::WaitForText(dir.Sub(c.shownIn), c.shownWhen, 20)) << test::ReadTextFile(dir.Sub("err"));
        ASSERT_EQ(::kill(program.pid, c.signal), 0);
        const int status = test::WaitProgram(program, 5);
        if (status < 0) ::kill(program.pid, SIGKILL), test::WaitProgram(program, 5);
        EXPECT_EQ(status, c.status) << test::ReadTextFile(dir.Sub("err"));
        if (c.secondInstance) {
            ::kill(first.pid, SIGTERM);
            EXPECT_EQ(test::WaitProgram(first, 10), 0);
        }
    }
}

}  // namespace
}  // namespace tremora
