#include "trigger/trigger_detector.h"

#include <gtest/gtest.h>

#include <functional>

namespace tremora {
namespace {

// A detector for one-second blocks with the default set, started at now.
TriggerDetector Detector(int rows, const TimeStamp& now, uint16_t minChannels = 1) {
    TriggerDetector d;
    d.set.minChannels = minChannels;
    for (int r = 0; r < rows; ++r) {
        TrigChannel row;
        row.channelNumber = static_cast<uint8_t>(r + 1);
        row.memoryInfo.blockDuration = 1000;
        row.blockSeconds = 1;
        d.rows.push_back(row);
    }
    EXPECT_TRUE(SizeDetector(d));
    ResetDetector(d);
    DetectionTick(d, now);
    return d;
}

SampleBlock Block(const TimeStamp& time, bool triggered = false, uint16_t offset = 0) {
    SampleBlock b;
    b.time = time;
    b.triggerFlag = triggered ? 1 : 0;
    b.triggerOffset = offset;
    return b;
}

TimeStamp At(int hour, int minute, int second, int millisecond = 0) {
    return MakeTime(2003, 1, 15, hour, minute, second, millisecond);
}

TimeStamp Plus(TimeStamp t, int seconds) {
    AddSeconds(t, seconds);
    return t;
}

TEST(TriggerDetector, WidthAndDetectionSpanOfTheDefaultSet) {
    TriggerDetector d = Detector(2, At(12, 0, 0));
    EXPECT_EQ(d.W, 2 + 10 + 1 + 10 + 12);
    EXPECT_EQ(d.newest, 23);
    EXPECT_EQ(d.oldest, 24);
    // The span is the seconds beginning 13 and 14 s before the current second.
    EXPECT_EQ(CompareTime(SecondOfAge(d, 23), At(11, 59, 47)), 0);
    EXPECT_EQ(CompareTime(SecondOfAge(d, 24), At(11, 59, 46)), 0);
    EXPECT_EQ(CompareTime(SecondOfAge(d, 10), At(12, 0, 0)), 0);
    EXPECT_EQ(CompareTime(d.lastColumnTime, At(11, 59, 36)), 0);
}

TEST(TriggerDetector, AgesOfEarlyAndLateBlocks) {
    struct Case {
        TimeStamp time;
        bool accepted;
        std::vector<int> ages;  // the cells that now hold data
    } cases[] = {
        {At(12, 0, 3, 500), true, {6, 5}},     // ahead: d = 4
        {At(11, 59, 58, 500), true, {12, 11}},  // behind: d = 2
        {At(12, 0, 0), true, {10}},
        {At(12, 0, 10), true, {0}},
        {At(12, 0, 11), false, {}},             // more than 10 s ahead
        {At(11, 59, 48), true, {22}},           // maxDelay + maxBlockSeconds + 1 = 12 s behind
        {At(11, 59, 47), false, {}},
        {MakeTime(2003, 13, 15, 12, 0, 0), false, {}},
        {TimeStamp{}, false, {}},
        {MakeTime(2103, 1, 15, 12, 0, 0), false, {}},
    };
    for (const Case& c : cases) {
        TriggerDetector d = Detector(1, At(12, 0, 0));
        EXPECT_EQ(EnterBlock(d, 0, Block(c.time)), c.accepted) << FormatTimeOfDay(c.time);
        for (int a = 0; a < d.W; ++a) {
            bool expected = std::find(c.ages.begin(), c.ages.end(), a) != c.ages.end();
            EXPECT_EQ(DetectorCell(d, 0, a), expected ? kCellQuiet : kCellNoData) << FormatTimeOfDay(c.time) << " age " << a;
        }
    }
}

TEST(TriggerDetector, CellsHoldTheSwitchOnMillisecond) {
    TriggerDetector d = Detector(1, At(12, 0, 0));
    // Switched on at 11:59:59.200, in the second half of a block that began at 58.500.
    ASSERT_TRUE(EnterBlock(d, 0, Block(At(11, 59, 58, 500), true, 700)));
    EXPECT_EQ(DetectorCell(d, 0, 12), kCellQuiet);
    EXPECT_EQ(DetectorCell(d, 0, 11), 200);
    // The next block: on from its start, so its second second is on throughout.
    ASSERT_TRUE(EnterBlock(d, 0, Block(At(11, 59, 59, 500), true)));
    EXPECT_EQ(DetectorCell(d, 0, 11), 200);
    EXPECT_EQ(DetectorCell(d, 0, 10), 0);
    // A later quiet block leaves marked cells as they are.
    ASSERT_TRUE(EnterBlock(d, 0, Block(At(11, 59, 59, 0))));
    EXPECT_EQ(DetectorCell(d, 0, 11), 200);
}

// Runs the station second by second from first to last: at each second a
// tick, then the block of the second before for every row, triggered where
// triggered(row, second of minute) says.
struct Scenario {
    std::function<bool(int, int)> triggered;
    std::function<void(const TimeStamp&, const TickOutcome&)> onTick;
};

void Drive(TriggerDetector& d, const TimeStamp& first, int seconds, const Scenario& run) {
    for (int i = 0; i < seconds; ++i) {
        TimeStamp now = Plus(first, i);
        TickOutcome outcome = DetectionTick(d, now);
        if (run.onTick) run.onTick(now, outcome);
        if (d.dumpPending) {
            d.dumpPending = false;
            ClearEventRows(d);
        }
        TimeStamp blockTime = now;
        SubtractSeconds(blockTime, 1);
        for (int r = 0; r < static_cast<int>(d.rows.size()); ++r)
            ASSERT_TRUE(EnterBlock(d, r, Block(blockTime, run.triggered(r, blockTime.second))));
    }
}

TEST(TriggerDetector, CoincidenceDeclaresTheEventFromTheFirstTrigger) {
    TriggerDetector d = Detector(2, At(12, 0, 0), 2);
    std::vector<std::string> starts, ends;
    std::vector<TrigChannel> phases;
    TimeStamp dumpStart, dumpEnd, eventTime;
    Scenario run;
    // Channel A triggers in the seconds beginning 12:00:05 and 12:00:06,
    // channel B only in 12:00:06.
    run.triggered = [](int row, int second) { return row == 0 ? second == 5 || second == 6 : second == 6; };
    run.onTick = [&](const TimeStamp& now, const TickOutcome& o) {
        if (o.started) {
            starts.push_back(FormatTimeOfDay(now));
            eventTime = d.eventTime;
        }
        if (o.ended) {
            ends.push_back(FormatTimeOfDay(now));
            phases = d.rows;
            dumpStart = d.dumpStart;
            dumpEnd = d.dumpEnd;
        }
    };
    Drive(d, At(12, 0, 1), 40, run);
    ASSERT_EQ(starts, std::vector<std::string>{"12:00:19.000"});  // 12:00:06 enters the span
    EXPECT_EQ(FormatTimeOfDay(eventTime), "12:00:05.000");
    ASSERT_EQ(ends, std::vector<std::string>{"12:00:21.000"});
    EXPECT_EQ(FormatTimeOfDay(dumpStart), "11:59:55.000");
    EXPECT_EQ(FormatTimeOfDay(dumpEnd), "12:00:17.000");  // two event seconds and the post-event time
    ASSERT_EQ(phases.size(), 2u);
    for (const TrigChannel& p : phases) {
        EXPECT_EQ(p.triggered, 1u);
        EXPECT_EQ(p.ended, 1u);
        EXPECT_EQ(FormatTimeOfDay(p.end), "12:00:07.000");
    }
    EXPECT_EQ(FormatTimeOfDay(phases[0].onset), "12:00:05.000");
    EXPECT_EQ(FormatTimeOfDay(phases[1].onset), "12:00:06.000");
}

TEST(TriggerDetector, MaximumLengthEndsAnEventThatGoesOn) {
    TriggerDetector d = Detector(1, At(12, 0, 0));
    d.set.maxDuration = 5;
    std::vector<int> startTicks, maxTicks;
    TimeStamp end;
    int tick = 0;
    Scenario run;
    run.triggered = [](int, int second) { return second >= 10; };
    run.onTick = [&](const TimeStamp&, const TickOutcome& o) {
        if (o.started) startTicks.push_back(tick);
        if (o.maxLength) {
            if (maxTicks.empty()) end = d.rows[0].end;
            maxTicks.push_back(tick);
            EXPECT_EQ(d.rows[0].ended, 1u);
        }
        EXPECT_FALSE(o.ended);
        ++tick;
    };
    Drive(d, At(12, 0, 1), 36, run);
    // Started when 12:00:10 reached the span (tick at 12:00:23), ended after
    // five event seconds, the next one begun at the tick after.
    ASSERT_GE(startTicks.size(), 2u);
    EXPECT_EQ(startTicks[0], 22);
    ASSERT_GE(maxTicks.size(), 1u);
    EXPECT_EQ(maxTicks[0], 26);
    EXPECT_EQ(startTicks[1], 27);
    // The end is the youngest triggered second of the span.
    EXPECT_EQ(FormatTimeOfDay(end), "12:00:14.000");
}

TEST(TriggerDetector, AnEventWithAOneSecondWindowHasItsPhases) {
    TriggerDetector d;
    d.set.window = 1;
    TrigChannel row;
    row.memoryInfo.blockDuration = 1000;
    row.blockSeconds = 1;
    d.rows.push_back(row);
    ASSERT_TRUE(SizeDetector(d));
    ResetDetector(d);
    EXPECT_EQ(d.newest, d.oldest);
    bool ended = false;
    Scenario run;
    run.triggered = [](int, int second) { return second >= 10 && second < 13; };
    run.onTick = [&](const TimeStamp&, const TickOutcome& o) {
        if (!o.ended) return;
        ended = true;
        EXPECT_EQ(d.rows[0].ended, 1u);
        EXPECT_EQ(FormatTimeOfDay(d.rows[0].onset), "12:00:10.000");
        EXPECT_EQ(FormatTimeOfDay(d.rows[0].end), "12:00:13.000");
    };
    Drive(d, At(12, 0, 1), 40, run);
    EXPECT_TRUE(ended);
}

TEST(TriggerDetector, TraceLinesShowTheSpanBetweenBars) {
    TriggerDetector d = Detector(2, At(12, 0, 0));
    ASSERT_TRUE(EnterBlock(d, 0, Block(At(11, 59, 48), true)));  // age 22
    EXPECT_FALSE(EnterBlock(d, 0, Block(At(11, 59, 47), true)));  // the span itself is too late for a block
    ASSERT_TRUE(EnterBlock(d, 1, Block(At(11, 59, 50))));         // age 20
    std::vector<std::string> lines = TraceLines(d);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(22, '0') + "2|00|" + std::string(10, '0') + " LastColTime:11:59:36.000");
    EXPECT_EQ(lines[1], std::string(20, '0') + "1" + std::string(2, '0') + "|00|" + std::string(10, '0'));
}

}  // namespace
}  // namespace tremora
