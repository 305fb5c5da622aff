/*
 * Drives a real channel thread with hand-made blocks and compares what it stores and announces
 * with values worked out independently in the test. The cases cover the running mean, gap blocks,
 * the trigger detector, the filter, the size of the block memory, unusable configuration files and
 * the search for a time window. Most feed one block at a time and read the slot that Feed returns,
 * so each expectation belongs to a known block. Queries go to the channel as synchronous requests,
 * which are answered after the messages posted earlier.
 */
#include "channels/channel_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "channel_station.h"
#include "channels/channel_filter.h"

namespace tremora {
namespace {

using ChannelThread_ = ChannelStation;

std::vector<int32_t> Constant(int32_t v, size_t n = 100) { return std::vector<int32_t>(n, v); }

// Alternating +a/-a: a signal of amplitude a whose mean is exactly 0.
std::vector<int32_t> Alternating(int32_t a, size_t from = 0, int32_t before = 10, size_t n = 100) {
    // The mean is 0 as long as n and from are even, because then each + sample has its - partner
    // of the same size. Alternating(100000, 36) has 36 samples of 10 and then 64 of 100000.
    std::vector<int32_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = (i % 2 ? -1 : 1) * (i < from ? before : a);
    return s;
}

int32_t SampleAt(const uint8_t* slot, size_t i) { return GetSample(slot, i); }

// The mean starts at 0 and is stored unrounded: blocks averaging 1050.5 bring it to 21.01, then
// 41.5998, then 61.777804.
TEST_F(ChannelThread_, StoresTheDeviceBlocksWithTheRunningMean) {
    ChannelConfig c = Station("TST");
    c.deviceChannel = 2;  // the test device adds the channel index: samples + 1
    c.memoryMinutes = 1;
    StartChannel(c);
    ASSERT_EQ(memory.slotCount, 60u);
    // A slot is the 43-byte header followed by 100 samples of 4 bytes, 443 bytes in all.
    EXPECT_EQ(memory.slotSize, 43 + 400);
    EXPECT_EQ(memory.samplesPerBlock, 100);
    EXPECT_EQ(memory.blockDuration, 1000);

    std::vector<int32_t> ramp(100);
    // The ramp averages 1049.5, and the device adds 1 on its second input.
    for (int i = 0; i < 100; ++i) ramp[i] = 1000 + i;  // channel 2 mean: 1050.5
    double mean = 0;
    for (int b = 0; b < 3; ++b) {
        SampleBlock h = At(b, 0, b == 0);
        Published p = Feed(h, ramp);
        ASSERT_EQ(p.slot, uint32_t(b));
        // Without the detector the mean moves 2 % of the way each block.
        mean += (1050.5 - mean) * 0.02;
        SampleBlock stored = HeaderAt(p.slot);
        EXPECT_DOUBLE_EQ(stored.mean, mean);
        EXPECT_EQ(CompareTime(stored.time, h.time), 0);
        EXPECT_EQ(stored.discontinuity, uint32_t(b == 0));
        EXPECT_EQ(stored.timeQuality, 2);
        EXPECT_EQ(stored.triggerFlag, 0u);
        // The rest of the slot is the device's block as delivered.
        const uint8_t* source = BlockAddress(&device.info, 2, uint32_t(b));
        // Bytes 35 to 42 are left out because the channel writes its own results, such as the
        // mean, into the header.
        EXPECT_EQ(std::memcmp(Slot(p.slot), source, 35), 0);
        EXPECT_EQ(std::memcmp(Slot(p.slot) + 43, source + 43, 400), 0);
    }

    // A gap block carries the truncated mean in every sample and leaves the mean alone.
    Published gap = Feed(At(3, 1), Constant(0));
    // The mean stands at 61.777804 here, so each sample is 61; rounding would give 62. The
    // device's own samples in this block are 1, so they cannot be mistaken for the fill value.
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(SampleAt(Slot(gap.slot), i), int32_t(std::trunc(mean)));
    EXPECT_EQ(HeaderAt(gap.slot).gap, 1u);
    Published after = Feed(At(4), ramp);
    // Continues from the mean before the gap: 61.777804 moves to about 81.552. Had the gap block
    // counted, the result would be lower.
    mean += (1050.5 - mean) * 0.02;
    EXPECT_DOUBLE_EQ(HeaderAt(after.slot).mean, mean);

    ChannelState state;
    MessageRecord r;
    r.data = &state;
    ASSERT_EQ(SyncRequest(channel, TM_GET_CHANNEL_STATE, r), 1u);
    EXPECT_EQ(state.running, 1u);
    // Five blocks have been stored, the gap block included, so the newest is in slot 4.
    EXPECT_EQ(state.lastIndex, 4u);
    // The state reports the mean rounded, 82 for 81.552, whereas the gap block had it truncated.
    EXPECT_EQ(state.mean, int32_t(std::lround(mean)));
}

TEST_F(ChannelThread_, WithTheDetectorTheFirstBlocksAverageThePlainWay) {
    ChannelConfig c = Station("TST");
    c.deviceChannel = 1;
    c.triggerEnabled = 1;
    StartChannel(c);
    // 100 samples per block: 1000 / 100 + 1 = 11 blocks of plain average.
    double sum = 0, mean = 0;
    for (int b = 0; b < 14; ++b) {
        double m = 100.0 * (b + 1);
        Published p = Feed(At(b), Constant(int32_t(m)));
        // Block 10 is the last of the plain average: (100 + ... + 1100) / 11 = 600. Block 11
        // brings 1200 and moves the mean by 2 % of the difference, to 612.
        if (b < 11) {
            sum += m;
            mean = sum / (b + 1);
        } else {
            mean += (m - mean) * 0.02;
        }
        EXPECT_DOUBLE_EQ(HeaderAt(p.slot).mean, mean) << "block " << b;
    }
}

// Follows one trigger from quiet through on and off to quiet again. The on ratio of 3 lies above
// the off ratio of 1.5, so the state does not flip back and forth around a single threshold.
TEST_F(ChannelThread_, DetectorMarksTheBlocksOfATrigger) {
    ChannelConfig c = Station("TST");
    c.deviceChannel = 1;
    c.triggerEnabled = 1;
    c.staLength = 1;
    c.ltaLength = 10;
    c.triggerRatio = 3;
    c.detriggerRatio = 1.5;
    StartChannel(c);
    int second = 0;
    // Thirty quiet blocks take the detector past its warm-up and give the averages a steady level
    // to compare with.
    for (; second < 30; ++second) {
        Published p = Feed(At(second), Alternating(10));
        EXPECT_EQ(HeaderAt(p.slot).triggerFlag, 0u);
        EXPECT_TRUE(p.triggerOn.empty());
    }
    // A strong signal from the 37th sample on: on at once, 10 ms per sample.
    Published on = Feed(At(second++), Alternating(100000, 36));
    ASSERT_EQ(on.triggerOn, std::vector<uint32_t>{on.slot});
    EXPECT_EQ(HeaderAt(on.slot).triggerFlag, 1u);
    // The loud part begins at index 36, the 37th sample, and 37 * 10 ms = 370.
    EXPECT_EQ(HeaderAt(on.slot).triggerOffset, 370);

    Published p = Feed(At(second++), Alternating(100000));
    EXPECT_EQ(HeaderAt(p.slot).triggerFlag, 1u);
    uint32_t offSlot = UINT32_MAX;
    // UINT32_MAX stands for "not yet off", as no slot has that number. The limit of 40 blocks ends
    // the loop even if the detector stays on, and the check after it then fails.
    for (int quiet = 0; quiet < 40 && offSlot == UINT32_MAX; ++quiet) {
        p = Feed(At(second++), Alternating(10));
        EXPECT_TRUE(p.triggerOn.empty());
        EXPECT_EQ(HeaderAt(p.slot).triggerFlag, 1u);  // also the block where it switches off
        if (!p.triggerOff.empty()) offSlot = p.triggerOff[0];
    }
    // The off message has to name the block it came with, not an earlier or later one.
    ASSERT_EQ(offSlot, p.slot) << "the detector never switched off";
    p = Feed(At(second++), Alternating(10));
    EXPECT_EQ(HeaderAt(p.slot).triggerFlag, 0u);
    EXPECT_EQ(HeaderAt(p.slot).triggerOffset, 0);
}

TEST_F(ChannelThread_, NoDecisionDuringTheWarmUp) {
    ChannelConfig c = Station("TST");
    c.deviceChannel = 1;
    c.triggerEnabled = 1;
    c.ltaLength = 10;
    StartChannel(c);
    // Five blocks of 1000 ms: the averages settle, nothing is flagged.
    for (int b = 0; b < 5; ++b) {
        // Block 2 turns loud halfway through. Without it the test would pass even if the detector
        // decided from the first block on.
        Published p = Feed(At(b), b == 2 ? Alternating(100000, 50) : Alternating(10));
        EXPECT_TRUE(p.triggerOn.empty()) << "block " << b;
        EXPECT_EQ(HeaderAt(p.slot).triggerFlag, 0u) << "block " << b;
    }
}

// Runs the same filter functions beside the channel and demands equal samples. The 3 Hz sine lies
// inside the band from 1 to 10 Hz, the constant 5000 outside it.
TEST_F(ChannelThread_, RecordFilteredStoresTheFilteredSamples) {
    ChannelConfig c = Station("TST");
    c.deviceChannel = 1;
    c.filterEnabled = 1;
    c.filterLow = 1;
    c.filterHigh = 10;
    c.recordFiltered = 1;
    StartChannel(c);

    FilterCoefficients filter;
    ASSERT_TRUE(FilterDesign(4, 1, 10, 0.01, filter));
    // Kept across the blocks, as the channel must do too: starting each block from a fresh state
    // would give different samples from the second block on.
    FilterState state;
    for (int b = 0; b < 3; ++b) {
        std::vector<int32_t> raw(100);
        // b * 100 + i carries the sine's phase over the block borders, so the blocks join into one
        // continuous signal.
        for (int i = 0; i < 100; ++i) raw[i] = int32_t(20000 * std::sin(2 * M_PI * 3 * (b * 100 + i) / 100.0)) + 5000;
        std::vector<double> x(raw.begin(), raw.end());
        // Filters in place: from here on x holds the expected output.
        FilterBlock(x.data(), x.size(), filter, state);
        Published p = Feed(At(b), raw);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(SampleAt(Slot(p.slot), i), int32_t(RoundHalfAway(x[i]))) << "block " << b << " sample " << i;
    }
}

TEST_F(ChannelThread_, CornersTheFilterCannotServeLeaveTheSignalUnfiltered) {
    ChannelConfig c = Station("TST");
    c.deviceChannel = 1;
    c.filterEnabled = 1;
    c.filterLow = 0;  // the editors accept it, the design cannot
    c.filterHigh = 8;
    c.recordFiltered = 1;
    StartChannel(c);
    EXPECT_TRUE(Logged("Channel01: Filter from 0.00 to 8.00 Hz is not possible at 100 samples per second. "
                       "The channel runs unfiltered.",
                       kLogError));
    // recordFiltered is still set, yet the samples must come back exactly as delivered.
    Published p = Feed(At(0), Alternating(1234));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(SampleAt(Slot(p.slot), i), i % 2 ? -1234 : 1234);
}

// Slots are minutes * 60000 / blockDuration: 5 * 60000 / 300 = 1000 for the short blocks. The
// number of samples per block has no influence.
TEST_F(ChannelThread_, BlockMemoryHoldsTheConfiguredMinutes) {
    struct Case { uint16_t samplesPerBlock, blockDuration; uint8_t minutes; uint32_t slots; } cases[] = {
        {100, 1000, 5, 300},
        {30, 300, 5, 1000},
        {250, 1000, 20, 1200},
    };
    for (const Case& k : cases) {
        ChannelConfig c = Station("TST");
        c.deviceChannel = 1;
        c.memoryMinutes = k.minutes;
        StartChannel(c, k.samplesPerBlock, k.blockDuration);
        MessageRecord r;
        SyncRequest(channel, TM_GET_SLOT_COUNT, r);
        EXPECT_EQ(r.value, k.slots);
        EXPECT_EQ(memory.slotCount, k.slots);
        // The channel has to be gone before the rings are cleared, since it reads from them.
        // Quitting the device makes the next StartChannel build one with the new block shape.
        PostThreadMessage(channel, TM_QUIT, 0, 0);
        WaitThreadGone(channel, 5);
        channel = 0;
        device.Quit();
        device.rings.clear();
        device.nextSlot = 0;
    }
}

// The thread must still start, register and answer its name, so that it can be found and stopped,
// but it must not subscribe to the device. Missing writes no file at all.
TEST_F(ChannelThread_, ABadChannelCnfKeepsTheChannelRegisteredButStopped) {
    const std::string line = "Channel01: Configuration file is missing or corrupt. Channel operation can not start.";
    enum What { Missing, Short, Garbage };
    for (What what : {Missing, Short, Garbage}) {
        std::string dir = ChannelDirPath("Channel01");
        CreateDirectoryTree(dir);
        uint8_t bytes[kChannelCnfSize];
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(0xA5 + 37 * i);
        // A valid configuration cut off after 117 bytes: what is there is good, so the length has
        // to give it away.
        if (what == Short) {
            EncodeChannelConfig(Station("TST"), bytes);
            WriteWholeFile(dir + "/Channel.cnf", bytes, 117);
        }
        // Here the length is right, so the content has to be rejected.
        if (what == Garbage) WriteWholeFile(dir + "/Channel.cnf", bytes, sizeof bytes);
        // Otherwise the line logged in the previous round would satisfy the check in this one.
        log.Clear();
        StartChannel(ChannelConfig{}, 100, 1000, false);
        EXPECT_TRUE(Logged(line, kLogError)) << what;
        EXPECT_EQ(FindThread("Channel01"), channel) << what;
        MessageRecord r;
        EXPECT_EQ(SyncRequest(channel, TM_GET_LAST_SLOT, r), 0u) << what;
        r = MessageRecord{};
        SyncRequest(channel, TM_GET_NAME, r);
        EXPECT_STREQ(r.text, "Channel01");
        // StartChannel has posted TM_START by now, so this shows that the channel ignored it.
        EXPECT_EQ(device.subscriptions.load(), 0) << what;

        PostThreadMessage(channel, TM_QUIT, 0, 0);
        WaitThreadGone(channel, 5);
        channel = 0;
        EXPECT_EQ(FindThread("Channel01"), 0u);
        // Leaves the next round without a configuration file from this one.
        RemoveDirectoryWithFiles(dir);
    }
}

}  // namespace
}  // namespace tremora

namespace tremora {
namespace {

TEST_F(ChannelThread_, SlotsOfATimeWindow) {
    ChannelConfig c = Station("TST");
    c.deviceChannel = 1;
    c.memoryMinutes = 1;  // 60 slots
    StartChannel(c);
    // Seventy blocks: the memory wraps (oldest block 10 in slot 10), and the
    // data break off after second 64 and resume at second 75.
    for (int b = 0; b < 70; ++b) Feed(b < 65 ? At(b) : At(b + 10, 0, b == 65), Constant(b));
    MessageRecord r;
    ASSERT_EQ(SyncRequest(channel, TM_GET_LAST_SLOT, r), 1u);
    // The last of the seventy blocks is number 69, and 69 % 60 = 9.
    EXPECT_EQ(r.value, 9u);

    // from, to, start and end are seconds after 11:00:00. Slots 10 to 59 hold seconds 10 to 59,
    // slots 0 to 4 hold 60 to 64, and slots 5 to 9 hold 75 to 79. A window's end is exclusive:
    // 20.5 to 21 finds block 20 but not block 21. The times that come back are block borders, so
    // 20 to 22.5 becomes 20 to 23.
    struct Case {
        double from, to;
        uint32_t status, startIndex, endIndex, count;
        double start, end;
    } cases[] = {
        {0, 15, 1, 10, 14, 5, 10, 15},     // older than the oldest: from the oldest
        {20, 22.5, 1, 20, 22, 3, 20, 23},  // on a block's start
        {20.5, 21, 1, 20, 20, 1, 20, 21},  // inside a block: that block
        {66, 100, 1, 5, 9, 5, 75, 80},     // in the break: after it; up to the newest
        {60, 100, 1, 0, 4, 5, 60, 65},     // the break ends the window
        {80, 90, 0, 0, 0, 0, 0, 0},        // newer than the newest
        {79.5, 90, 0, 0, 0, 0, 0, 0},      // inside the newest block
        {0, 5, 0, 0, 0, 0, 0, 0},          // ends before the oldest
    };
    const TimeStamp base = At(0).time;
    auto Seconds = [&](const TimeStamp& t) { return TimeDiff(t, base); };
    for (const Case& k : cases) {
        SlotRange range;
        range.start = range.end = base;
        AddSeconds(range.start, k.from);
        AddSeconds(range.end, k.to);
        MessageRecord q;
        q.data = &range;
        ASSERT_EQ(SyncRequest(channel, TM_GET_SLOTS, q), k.status) << k.from << " to " << k.to;
        // When nothing is found, the status is all the test relies on; the range is not looked at.
        if (!k.status) continue;
        EXPECT_EQ(range.startIndex, k.startIndex) << k.from << " to " << k.to;
        EXPECT_EQ(range.endIndex, k.endIndex) << k.from << " to " << k.to;
        EXPECT_EQ(range.count, k.count) << k.from << " to " << k.to;
        EXPECT_DOUBLE_EQ(Seconds(range.start), k.start) << k.from << " to " << k.to;
        EXPECT_DOUBLE_EQ(Seconds(range.end), k.end) << k.from << " to " << k.to;
    }

    // The request is answered after TM_STOP has been handled. The window from 0 to 100 covers
    // stored blocks, so the answer 0 comes from the stop and not from an empty window.
    PostThreadMessage(channel, TM_STOP, 0, 0);
    SlotRange range;
    range.start = range.end = base;
    AddSeconds(range.end, 100);
    MessageRecord q;
    q.data = &range;
    EXPECT_EQ(SyncRequest(channel, TM_GET_SLOTS, q), 0u);
    EXPECT_EQ(device.subscriptions.load(), 0);
}

}  // namespace
}  // namespace tremora
