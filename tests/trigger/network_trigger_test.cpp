/*
 * Runs a network trigger against fake channel threads on a simulated clock and judges it by its
 * log lines, its answers to requests, the messages it publishes and the files that come out. A
 * test configures channels, saves a triggerset, starts the fake channels with Run, then starts the
 * trigger and posts TM_START. Live channels publish blocks whose detector marks come from the
 * fixture's maps, so the maps must be filled before Run copies them. Waiting is either for a log
 * line, in real time, or for a moment of the station clock.
 */
#include "trigger/network_trigger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "core/registry.h"
#include "shell/system_controller.h"
#include "tests/support/station.h"
#include "tests/trigger/event_check.h"
#include "tests/trigger/fake_channel.h"
#include "tests/trigger/trigger_fixture.h"

namespace tremora {
namespace {

// Date and hour are fixed to match the clock that SetUp starts at 12:30:00, so tests need only
// give minute and second.
TimeStamp At(int minute, int second, int millisecond = 0) {
    return MakeTime(2003, 1, 15, 12, minute, second, millisecond);
}

// Detector marks on in [from, to) seconds past 12:30, switching on offset ms
// into the first of them.
std::function<DetectorMark(const TimeStamp&)> MarksBetween(int from, int to, uint16_t offset) {
    // Captures by value, since the function outlives this call inside a channel's setup and runs
    // on the channel's thread.
    return [=](const TimeStamp& t) {
        // A time outside minute 30 becomes -1, which lies below a from of 0 or more and so gives
        // no mark.
        int s = t.minute == 30 ? t.second : -1;
        // With from 20, to 25 and offset 120, second 20 is on with offset 120, seconds 21 to 24
        // are on with offset 0, and second 25 is off.
        return DetectorMark{s >= from && s < to, static_cast<uint16_t>(s == from ? offset : 0)};
    };
}

// Owns the fake channels of a test. The registry starts after the base station is set up and stops
// before it is torn down, and the channels live inside that span.
class NetworkTriggerTest : public TriggerStation {
public:
    void SetUp() override {
        test::UseSimulatedClock(20, "2003-01-15T12:30:00.000Z");
        TriggerStation::SetUp();
        StartThreadRegistry();
    }
    void TearDown() override {
        // Destroying a channel posts TM_QUIT and joins its thread. The thread unregisters itself
        // on the way out, so this comes before the registry stops.
        channels.clear();
        // Waited for: the next test rewrites the clock and settings it reads.
        if (ThreadId ticker = SecondTickerThread()) {
            PostThreadMessage(ticker, TM_QUIT, 0, 0);
            JoinThread(ticker);
        }
        StopThreadRegistry();
        TriggerStation::TearDown();
    }

    // Returns once the channel's thread has registered itself, because the FakeChannel constructor
    // waits for that. The reference survives later calls, as the vector holds pointers and growing
    // it does not move the channels; it ends with channels.clear().
    FakeChannel& Run(uint8_t number, bool live = false, uint32_t slotCount = 300) {
        FakeChannelSetup setup;
        setup.number = number;
        setup.station = "ST" + std::to_string(number);
        setup.live = live;
        setup.slotCount = slotCount;
        if (marks.count(number)) setup.marks = marks[number];
        if (shifts.count(number)) setup.timeShift = shifts[number];
        channels.push_back(std::make_unique<FakeChannel>(setup));
        return *channels.back();
    }

    // Waits (real time) until a line was logged.
    bool WaitForLine(const std::string& text, double seconds = 20) {
        // Polls every 10 ms, so 20 seconds means 2000 tries. The limit is on real time and does
        // not depend on how the simulated clock runs.
        for (int i = 0; i < seconds * 100; ++i) {
            if (log.CountPrefix(text) > 0) return true;
            ::usleep(10000);
        }
        return false;
    }
    // Has no time limit: it returns only when the station clock has reached the given time.
    static void WaitUntil(const TimeStamp& station) {
        while (CompareTime(ClockNowUtc(), station) < 0) ::usleep(10000);
    }
    // The caller's status tells whether the trigger is running: 0 means it gave no list, and the
    // entries then say nothing. Entry n - 1 belongs to channel n. The buffer is local, which works
    // because the request is synchronous.
    static std::vector<uint32_t> Watched(ThreadId trigger, uint32_t& status) {
        std::vector<uint32_t> entries(kTriggerSetChannels, 0);
        MessageRecord record;
        record.data = entries.data();
        status = SyncRequest(trigger, TM_TRIGGER_GET_CHANNELS, record);
        return entries;
    }

    // Both maps are keyed by channel number and read only in Run; changing them later has no
    // effect on a channel already started.
    std::map<int, std::function<DetectorMark(const TimeStamp&)>> marks;
    std::map<int, int> shifts;
    std::vector<std::unique_ptr<FakeChannel>> channels;
};

TEST_F(NetworkTriggerTest, StartUpRefusesWhatCannotWork) {
    struct Case {
        std::string name;
        std::function<void(NetworkTriggerTest&)> prepare;
        std::string line;
    } cases[] = {
        {"Gone", [](NetworkTriggerTest&) {}, "Unable to read triggerset config file, recreate triggerset. Operation halted."},
        {"Short", [](NetworkTriggerTest&) { test::WriteTextFile(TriggerSetPath("Short"), std::string(2260, '\1')); },
         "Unable to read triggerset config file, recreate triggerset. Operation halted."},
        {"Idle", [](NetworkTriggerTest&) { SaveSet(MakeSet("Idle", {1}, {1})); }, "No channels are running.  Operation halted."},
        {"Void",
         [](NetworkTriggerTest& t) {
             // Triggers on channel 2, whose triggering is off, and dumps channel 3, which is not
             // running. Channel 1 runs only to get past the check for running channels, so both
             // complaints appear in one line.
             SaveSet(MakeSet("Void", {2}, {3}));
             t.Run(1);
         },
         "No valid channels selected for triggering.No running channels selected for dumping. Operation halted."},
        {"Small",
         [](NetworkTriggerTest& t) {
             // Slots hold one second each, so 100 of them fall short of the 140 seconds required.
             SaveSet(MakeSet("Small", {1}, {1}));
             t.Run(4, false, 100);
             t.Run(1, false, 100);
         },
         "One or more channels included in triggerset have too small memory buffers. Minimum required size is 140 "
         "seconds. Operation halted."},
    };
    ConfigureChannels(4, {true, false, true, true});
    for (Case& c : cases) {
        c.prepare(*this);
        ThreadId trigger = StartNetworkTrigger(c.name, 2);
        std::string name = "NetworkTrigger (" + c.name + ")";
        EXPECT_EQ(log.Count(name + ": " + c.line, kLogError), 1) << c.name;
        // Disabled, it stays registered and answers, but does not start.
        EXPECT_EQ(FindThread(name), trigger);
        MessageRecord record;
        EXPECT_EQ(SyncRequest(trigger, TM_TRIGGER_GET_NUMBER, record), 1u);
        EXPECT_EQ(record.value, 2u);
        PostThreadMessage(trigger, TM_START, 0, 0);
        // Starts at 1 so that the 0 expected below can only come from the request.
        uint32_t status = 1;
        Watched(trigger, status);
        EXPECT_EQ(status, 0u) << c.name;
        // The trigger is joined before its channels go, and clearing them lets the next case start
        // with none running.
        PostThreadMessage(trigger, TM_QUIT, 0, 0);
        JoinThread(trigger);
        channels.clear();
    }
}

TEST_F(NetworkTriggerTest, ChannelsThatCannotTakePartAreDroppedWithTheirLines) {
    ConfigureChannels(10, {true, false, true, true, true, true, true, true, true, true});
    // One channel for each outcome: 1 is usable, 2 runs with triggering off, 3 is configured but
    // not running, and 12 lies beyond the ten configured.
    SaveSet(MakeSet("Net", {1, 2, 3, 12}, {1, 3, 12}));
    Run(1);
    Run(2);
    ThreadId trigger = StartNetworkTrigger("Net", 1);
    const std::string name = "NetworkTrigger (Net): ";
    EXPECT_EQ(log.Count(name + "Channel02 is selected in the triggerset, but does not have triggering enabled. Channel "
                               "will be ignored. Enable triggering for this channel, or remove it from the triggerset.",
                        kLogWarning),
              1);
    EXPECT_EQ(log.Count(name + "Channel03 is selected in the triggerset, but is currently not running. Channel will "
                               "be ignored.",
                        kLogWarning),
              1);
    EXPECT_EQ(log.Count(name + "Channel12 is selected in the triggerset, but does not exist. Channel will be ignored. "
                               "Please remove this channel from the triggerset.",
                        kLogWarning),
              1);
    EXPECT_EQ(log.Count(name + "Channel01", 0, true), 0);
    uint32_t status = 0;
    Watched(trigger, status);
    EXPECT_EQ(status, 0u);  // not running yet
    PostThreadMessage(trigger, TM_START, 0, 0);
    // TM_START is only posted, so the list is polled for up to 500 times 10 ms until the trigger
    // reports that it runs.
    for (int i = 0; i < 500 && status == 0; ++i) {
        ::usleep(10000);
        std::vector<uint32_t> watched = Watched(trigger, status);
        if (status) {
            EXPECT_EQ(watched[0], 1u);
            // Exactly one entry set means that channels 2, 3 and 12 are gone from the watched
            // list.
            EXPECT_EQ(std::count(watched.begin(), watched.end(), 1u), 1);
        }
    }
    EXPECT_EQ(status, 1u);
}

// Channel 1 triggers from 12:30:20.120 to 12:30:25, channel 2 from 12:30:21
// to 12:30:24; channel 3 is configured but not running, so the set's
// minChannels of 3 comes down to the two that run.
class NetworkTriggerEvent : public NetworkTriggerTest {
protected:
    // The order matters: marks are set before Run copies them, and the subscriptions are made
    // before TM_START so that no trigger message can be missed.
    ThreadId StartEventStation() {
        ConfigureChannels(3);
        TriggerSet set = MakeSet("Set", {1, 2, 3}, {1, 2});
        set.minChannels = 3;
        SaveSet(set);
        marks[1] = MarksBetween(20, 25, 120);
        marks[2] = MarksBetween(21, 24, 0);
        Run(1, true);
        Run(2, true);
        StartSecondTicker();
        ThreadId trigger = StartNetworkTrigger("Set", 1);
        AdoptCurrentThread();
        Subscribe(TM_TRIGGER_ON, trigger, CurrentThreadId(), 0);
        Subscribe(TM_TRIGGER_OFF, trigger, CurrentThreadId(), 0);
        PostThreadMessage(trigger, TM_START, 0, 0);
        return trigger;
    }
};

TEST_F(NetworkTriggerEvent, AnEventIsDetectedAndWrittenWithItsPhases) {
    ThreadId trigger = StartEventStation();
    ASSERT_TRUE(WaitForLine("Tremora: Event dumped."));
    EXPECT_EQ(log.Count("NetworkTrigger (Set): Start of event detected.", kLogInformation), 1);
    EXPECT_EQ(log.Count("NetworkTrigger (Set): End of event detected.", kLogInformation), 1);
    Message m;
    std::vector<uint32_t> published;
    // Empties the test thread's queue and keeps only what the trigger published, in order of
    // arrival.
    while (PeekMessage(m))
        if (Publisher(m) == trigger) published.push_back(m.message);
    EXPECT_EQ(published, (std::vector<uint32_t>{TM_TRIGGER_ON, TM_TRIGGER_OFF}));

    // The span: 10 s before the event's first second to 10 s after its five
    // seconds in the detection span.
    ASSERT_EQ(test::FileNamesIn(Settings().eventFileDir), std::vector<std::string>{"2003-01-15-1230-10S.XYZ___002"});
    std::vector<std::string> records = ReadRecords(Settings().eventFileDir + "/2003-01-15-1230-10S.XYZ___002");
    // Twelve leading records, then a header and a data record for each of the two channels: 12 + 2
    // * 2. Data for index c is therefore at 13 + 2 * c.
    ASSERT_EQ(records.size(), 16u);
    // Two channels, year 103 counted from 1900, day 15 of the year, start at 12:30:10 and a length
    // of 10 + 5 + 10 = 25 seconds.
    EXPECT_EQ(records[0].substr(30, 39), " 2 103  15  1 15 12 30 10.000    25.000");
    for (int c = 0; c < 2; ++c) {
        const std::string& data = records[13 + 2 * c];
        ASSERT_EQ(data.size(), 25u * 10 * 4);
        // Compares the first sample of every block. For channel 1 at 12:30:10 that is 1810 * 1000
        // + 100 - 50000 = 1760100, so a shifted block or swapped channels would show.
        for (int block = 0; block < 25; ++block)
            ASSERT_EQ(SampleAt(data, block * 10), FakeChannel::Sample(At(30, 10 + block), c + 1, 0)) << block;
    }
    std::vector<std::string> lines = ReadSFile(Settings().sFileDir + "/15-1230-10L.S200301");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0][22], '1');
    // The last number is the whole seconds from onset to the first unmarked block: 25 - 20.12 =
    // 4.88 gives 4, and 24 - 21 gives 3 for the second channel.
    EXPECT_EQ(lines[4].substr(0, 33), " ST1  SZ IP       1230 20.12    4");
    EXPECT_EQ(lines[5].substr(0, 33), " ST2  SZ IP       1230 21.00    3");
}

TEST_F(NetworkTriggerEvent, StopDropsTheEventInProgress) {
    ThreadId trigger = StartEventStation();
    ASSERT_TRUE(WaitForLine("NetworkTrigger (Set): Start of event detected."));
    MessageRecord record;
    EXPECT_EQ(SyncRequest(trigger, TM_TRIGGER_IN_EVENT, record), 1u);
    PostThreadMessage(trigger, TM_STOP, 0, 0);
    EXPECT_EQ(SyncRequest(trigger, TM_TRIGGER_IN_EVENT, record), 0u);
    // The marks end by 12:30:25 and the recording would end at 12:30:35, so by now an event that
    // had survived the stop would have left its traces.
    WaitUntil(At(30, 50));
    EXPECT_EQ(log.CountPrefix("NetworkTrigger (Set): End of event detected."), 0);
    EXPECT_EQ(log.CountPrefix("Tremora: Event dumped."), 0);
    EXPECT_TRUE(test::FileNamesIn(Settings().eventFileDir).empty());
}

TEST_F(NetworkTriggerTest, BlocksLateAfterAStallAreCountedInOneLinePerChannel) {
    ConfigureChannels(2);
    SaveSet(MakeSet("Set", {1, 2}, {2}));
    FakeChannel& one = Run(1, true);
    FakeChannel& two = Run(2, true);
    StartSecondTicker();
    ThreadId trigger = StartNetworkTrigger("Set", 1);
    PostThreadMessage(trigger, TM_START, 0, 0);
    WaitUntil(At(30, 5));
    one.Hold(true);
    two.Hold(true);
    WaitUntil(At(30, 40));  // a 35-second stall
    // On its next timer tick a released channel writes all missing seconds in one go, with their
    // original stamps, so the trigger gets a burst of old blocks.
    one.Hold(false);
    two.Hold(false);
    ASSERT_TRUE(log.WaitFor("came too late for the trigger", 20, 2));
    // Lets normal blocks flow again, so that a second late line for a channel would be caught by
    // the counts below.
    WaitUntil(At(30, 50));
    for (const char* channel : {"Channel01", "Channel02"})
        EXPECT_EQ(log.CountContaining(" blocks of " + std::string(channel) + " from 12:30:0"), 1) << channel;
    EXPECT_EQ(log.CountContaining("came too late for the trigger"), 2);
    EXPECT_EQ(log.CountContaining("Block with bad time received!"), 0);
}

TEST_F(NetworkTriggerTest, BlocksWithBadTimesAreIgnored) {
    ConfigureChannels(3);
    SaveSet(MakeSet("Set", {1, 2, 3}, {3}));
    // Channel 1 stamps its blocks a minute ahead and channel 2 a minute behind, while channel 3
    // keeps the right time.
    shifts[1] = 60;
    shifts[2] = -60;
    marks[1] = marks[2] = MarksBetween(0, 60, 0);
    Run(1, true);
    Run(2, true);
    Run(3, true);
    StartSecondTicker();
    ThreadId trigger = StartNetworkTrigger("Set", 1);
    PostThreadMessage(trigger, TM_START, 0, 0);
    WaitUntil(At(30, 30));
    // Two shifted channels send a block per second for up to 30 seconds, so 20 warnings leave
    // ample room for start-up.
    EXPECT_GE(log.Count("NetworkTrigger (Set): Block with bad time received! Digitizer-time probably out of sync with "
                        "system time, block will be ignored.",
                        kLogWarning),
              20);
    EXPECT_EQ(log.CountPrefix("NetworkTrigger (Set): Start of event detected."), 0);
}

}  // namespace
}  // namespace tremora
