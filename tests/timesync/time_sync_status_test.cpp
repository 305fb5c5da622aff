/*
 * Checks the wording of the time synchronization status and where it goes. TimeSyncStatusLine
 * builds the text, and ShowTimeSyncStatus passes it to the log or, once one is set, to a status
 * bar callback. A last test sets the simulated clock and reads back the correction that was kept.
 */
#include "timesync/time_sync_status.h"

#include <gtest/gtest.h>

#include "timesync/time_source.h"
#include "tests/support/log_capture.h"
#include "tests/support/station.h"

namespace tremora {
namespace {

TEST(TimeSyncStatus, TheStatusLineOfEachStatus) {
    const std::string by = " Time synchronized by External GPS  -  Status: ";
    const std::string noData = " Clock not synchronized: no data from External GPS  -  Status: ";
    struct Case {
        uint8_t status;
        uint32_t usePps, ppsOk;
        std::string line;
    };
    // The PPS part appears only if PPS is in use and there is data, so status 2 leaves it out. An
    // unknown status such as 7 gives the bare beginning of the line.
    const Case cases[] = {
        {0, 0, 0, by + "Satellite fix OK"},
        {1, 0, 1, by + "No satellite fix"},
        {2, 0, 0, noData + "Communication error"},
        {0, 1, 1, by + "Satellite fix OK, PPS signal OK."},
        {0, 1, 0, by + "Satellite fix OK, PPS signal missing."},
        {1, 1, 1, by + "No satellite fix, PPS signal OK."},
        {1, 1, 0, by + "No satellite fix, PPS signal missing."},
        {2, 1, 1, noData + "Communication error"},
        {7, 1, 1, by},
    };
    for (const Case& c : cases) EXPECT_EQ(TimeSyncStatusLine(c.status, "External GPS", c.usePps, c.ppsOk), c.line);
    EXPECT_EQ(TimeSyncStatusLine(0, "", 0, 0), "");
    // A long name is cut so that the whole line stays at 127 characters.
    EXPECT_EQ(TimeSyncStatusLine(1, std::string(200, 'x'), 1, 0).size(), 127u);
}

TEST(TimeSyncStatus, HeadlessTheLineIsLoggedWhenItChangesAndKeptForTheStatusCommand) {
    test::LogCapture log;
    // Holds only as long as nothing in this process has shown or cleared a status before; clearing
    // leaves an empty text instead of this one.
    EXPECT_EQ(TimeSyncStatusText(), "System clock is NOT synchronized.");
    SetTimeSourceThread(99);
    ShowTimeSyncStatus(2, "External GPS", 1, 1);
    ShowTimeSyncStatus(2, "External GPS", 1, 1);
    ShowTimeSyncStatus(1, "External GPS", 1, 0);
    ShowTimeSyncStatus(0, "", 0, 0);  // an empty name changes nothing
    // Four calls make two lines: the repeated status and the empty name add none.
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Count("Tremora: Clock not synchronized: no data from External GPS  -  Status: Communication error", kLogInformation), 1);
    EXPECT_EQ(TimeSyncStatusText(), "Time synchronized by External GPS  -  Status: No satellite fix, PPS signal missing.");
    ClearTimeSyncStatus();
    EXPECT_EQ(TimeSyncStatusText(), "");

    std::vector<std::string> shown;
    SetTimeSyncStatusBar([&](const std::string& line) { shown.push_back(line); });
    ShowTimeSyncStatus(0, "GBV-316 at COM1", 0, 0);
    ShowTimeSyncStatus(0, "GBV-316 at COM1", 0, 0);
    EXPECT_EQ(shown.size(), 2u) << "a status bar is set every time";
    EXPECT_EQ(log.Lines().size(), 2u) << "and nothing is logged";
    // The callback refers to the local vector, so it has to be removed before the test returns.
    SetTimeSyncStatusBar(nullptr);
}

}  // namespace
}  // namespace tremora

namespace tremora {
namespace {

// What the metrics call the clock's offset: how far off it was when last set.
TEST(ClockCorrection, SettingTheClockKeepsHowFarItWasOff) {
    // The clock stands at 10:00:00 and is set to 10:00:02, a correction of about 2,000,000
    // microseconds. The tolerance leaves room for the time that passes in between.
    test::UseSimulatedClock(1, "2026-12-18T10:00:00.000Z");
    ASSERT_TRUE(SetComputerClock(MakeTime(2026, 12, 18, 10, 0, 2)));
    int64_t correction = 0;
    ASSERT_TRUE(LastClockCorrection(correction));
    EXPECT_NEAR(correction / 1e6, 2.0, 0.5);
}

}  // namespace
}  // namespace tremora
