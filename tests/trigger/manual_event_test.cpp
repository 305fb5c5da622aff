/*
 * Checks events that are started and stopped by hand, first through direct calls and then through
 * the remote commands. Three fake channels run on a simulated clock, so blocks already exist when
 * a recording starts. A start needs two existing directories and no recording under way; a stop
 * writes one event file and one S-file. The first test reads both files back and compares them
 * with the fake channels' samples and the time slept on the station clock.
 */
#include "trigger/manual_event.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/registry.h"
#include "tests/support/station.h"
#include "tests/trigger/event_check.h"
#include "tests/trigger/fake_channel.h"
#include "tests/trigger/trigger_fixture.h"

namespace tremora {
namespace {

class ManualEvent : public TriggerStation {
protected:
    void SetUp() override {
        test::UseSimulatedClock(10, "2003-01-15T12:30:00.000Z");
        TriggerStation::SetUp();
        StartThreadRegistry();
        for (uint8_t n = 1; n <= 3; ++n) {
            FakeChannelSetup setup;
            setup.number = n;
            setup.station = "ST" + std::to_string(n);
            setup.live = true;
            channels.push_back(std::make_unique<FakeChannel>(setup));
        }
        // Some blocks before the start.
        ClockSleep(3000);
        events = root + "/Manual events";
        sfiles = root + "/Manual sfiles";
        CreateDirectoryTree(events);
        CreateDirectoryTree(sfiles);
    }
    void TearDown() override {
        // Reverse order of SetUp: the channels go while the registry they were created under still
        // runs.
        channels.clear();
        StopThreadRegistry();
        TriggerStation::TearDown();
    }

    std::vector<std::unique_ptr<FakeChannel>> channels;
    std::string events, sfiles;
};

TEST_F(ManualEvent, StartAndStopWriteAnEventOfEveryRunningChannel) {
    // Filled beforehand, so the empty strings below must have been written by the call.
    std::string eventDir = "x", sfileDir = "x";
    OpenManualEvent(eventDir, sfileDir);
    EXPECT_EQ(eventDir, "");
    EXPECT_EQ(sfileDir, "");

    EXPECT_FALSE(ManualEventStart(events, ""));
    EXPECT_EQ(LastBox(), "Directories given are invalid or nonexisting.\nCheck your spelling and make sure both "
                         "directories exist.");
    EXPECT_EQ(Boxes().back().icon, Icon::Stop);
    EXPECT_FALSE(ManualEventRecording());

    ASSERT_TRUE(ManualEventStart(events, sfiles));
    EXPECT_TRUE(ManualEventRecording());
    TimeStamp started = ClockNowUtc();
    ClockSleep(20000);
    std::string eventPath, sfilePath;
    ASSERT_TRUE(ManualEventStop(&eventPath, &sfilePath));
    EXPECT_FALSE(ManualEventRecording());
    EXPECT_EQ(log.Count("Tremora: Manual event dumped.", kLogInformation), 1);

    ASSERT_EQ(test::FileNamesIn(events).size(), 1u);
    EXPECT_EQ(eventPath.substr(eventPath.size() - 4), "_003");
    std::vector<std::string> records = ReadRecords(eventPath);
    // Twelve leading records, then a header and a data record per channel: 12 + 3 * 2 = 18, with
    // the data at 13, 15 and 17.
    ASSERT_EQ(records.size(), 12u + 3 * 2);
    // The blocks from the one holding the start on.
    TimeStamp firstBlock = started;
    // The fake channels' blocks begin on full seconds, so a start at 12:30:03.400 lies in the
    // block of 12:30:03.000.
    firstBlock.millisecond = 0;
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(SampleAt(records[13 + 2 * c], 0), FakeChannel::Sample(firstBlock, c + 1, 0));

    std::vector<std::string> lines = ReadSFile(sfilePath);
    // Four leading lines, one phase line per channel and a closing line: 4 + 3 + 1 = 8.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0][22], 'M');
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(lines[4 + c].substr(1, 3), "ST" + std::to_string(c + 1));
        // The duration field is four wide and holds the 20 s slept between start and stop.
        EXPECT_EQ(lines[4 + c].substr(29, 4), "  20");
    }

    // The directories are remembered for the next opening.
    OpenManualEvent(eventDir, sfileDir);
    EXPECT_EQ(eventDir, events);
    EXPECT_EQ(sfileDir, sfiles);
}

TEST_F(ManualEvent, ClosingWhileRecordingWritesNothing) {
    std::string eventDir, sfileDir;
    OpenManualEvent(eventDir, sfileDir);
    ASSERT_TRUE(ManualEventStart(events, sfiles));
    CloseManualEvent(events, sfiles);
    EXPECT_FALSE(ManualEventRecording());
    EXPECT_FALSE(ManualEventStop());
    EXPECT_TRUE(test::FileNamesIn(events).empty());
}

TEST_F(ManualEvent, RemoteCommandsRunTheSameSteps) {
    EXPECT_EQ(RemoteManualEventStop(), "No manual event is being recorded.\n");
    EXPECT_EQ(RemoteManualEventStart({events}), "usage: event-start EVENTDIR SFILEDIR\n");
    // Starts as true, so the refused start has to clear it.
    bool done = true;
    EXPECT_EQ(RemoteManualEventStart({events, root + "/missing"}, &done),
              "Directories given are invalid or nonexisting.\nCheck your spelling and make sure both directories "
              "exist.\nEVENTDIR: '" + events + "', SFILEDIR: '" + root + "/missing'\n");
    EXPECT_FALSE(done);
    EXPECT_EQ(RemoteManualEventStart({events, sfiles}, &done), "Manual event started.\n");
    EXPECT_TRUE(done);
    // The refusal leaves the first recording running: the stop below still finds it and writes one
    // file of each kind.
    EXPECT_EQ(RemoteManualEventStart({events, sfiles}, &done), "A manual event is already being recorded.\n");
    EXPECT_FALSE(done);
    ClockSleep(5000);
    std::string answer = RemoteManualEventStop();
    ASSERT_EQ(test::FileNamesIn(events).size(), 1u);
    ASSERT_EQ(test::FileNamesIn(sfiles).size(), 1u);
    EXPECT_EQ(answer, "Manual event dumped: " + events + "/" + test::FileNamesIn(events)[0] + " and " + sfiles + "/" +
                          test::FileNamesIn(sfiles)[0] + "\n");
}

}  // namespace
}  // namespace tremora
