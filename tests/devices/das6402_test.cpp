// The analog board over the simulated backend: every sample is known from
// channel and scan number, so whole blocks can be checked.
#include "devices/das6402/das6402.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/daq_board.h"
#include "tests/devices/device_fixture.h"
#include "tests/support/log_capture.h"

namespace tremora::test {
namespace {

// PlanComediScan is called directly here, with no station, clock or thread. The expected scan
// period is 1,000,000,000 ns divided by the rate, in whole nanoseconds: 100 scans per second give
// 10000000, and 75 give 13333333 with the fraction dropped. The sample count passed in covers two
// seconds of all channels, as in 2 x 64 x 100 = 12800.
TEST(Das6402Comedi, TheScanAskedOfTheDriverFollowsTheConfiguration) {
    // In these rows range codes 1 and 2 stand for spans centred on zero volts, while 100 and 104
    // start at zero. The 32-channel rows must come out differential and the 64-channel rows not.
    struct Case {
        unsigned channels, rate;
        int range;
        unsigned scanPeriodNs;
        double min, max;
        bool differential;
    } cases[] = {
        {64, 100, 2, 10000000, -2.5, 2.5, false}, {32, 250, 1, 4000000, -10, 10, true},
        {64, 75, 104, 13333333, 0, 1.25, false},  {32, 50, 100, 20000000, 0, 10, true},
    };
    for (const Case& c : cases) {
        ComediScanPlan plan;
        ASSERT_TRUE(PlanComediScan(DaqScan{c.channels, c.rate, c.range, 2 * c.channels * c.rate}, plan));
        EXPECT_EQ(plan.scanPeriodNs, c.scanPeriodNs) << c.rate;
        EXPECT_EQ(plan.rangeMin, c.min);
        EXPECT_EQ(plan.rangeMax, c.max);
        EXPECT_EQ(plan.differential, c.differential);
        ASSERT_EQ(plan.channels.size(), c.channels);
        EXPECT_EQ(plan.channels.back(), c.channels - 1);
    }
    ComediScanPlan plan;
    // Apart from the range this repeats the first case above, down to the count of 12800, so a
    // refusal can only be due to range 7.
    EXPECT_FALSE(PlanComediScan(DaqScan{64, 100, 7, 12800}, plan)) << "no such range";
}

class Das6402Station : public DeviceTest {
protected:
    Das6402Station() { UseSimulatedClock(10, "2025-05-05T10:00:00.000Z"); }
    void SetUp() override {
        station = std::make_unique<Station>();
        // Only board 0 is mapped to the simulated backend, so a configuration that names another
        // number does not reach it.
        Settings().daqBoards["0"] = "simulated";
    }
    void TearDown() override {
        // The stall is switched by a free function and does not belong to the station, so it is
        // cleared here for the sake of the next test, however this one ended.
        SetSimulatedDaqStalled(false);
        station.reset();
        DeviceTest::TearDown();
    }
    ThreadId StartBoard(const Das6402Config& c) {
        std::string dir = DeviceDirectory(Das6402DeviceName(c));
        CreateDirectoryTree(dir);
        uint8_t record[kDas6402CnfSize];
        EncodeDas6402Cnf(c, record);
        // The configuration has to be on disk before LoadDevices runs, because the device is
        // loaded from its directory. The thread is then looked up by the name derived from the
        // same configuration, and callers compare the result with 0.
        WriteWholeFile(JoinPath(dir, kDeviceCnfName), record, sizeof record);
        LoadDevices();
        StartDeviceThreads();
        return FindThread(Das6402DeviceName(c));
    }
    // Block j of a scan holds scans j x rate to j x rate + rate - 1.
    static void ExpectSecond(const ReceivedBlock& b, const Das6402Config& c, uint64_t second) {
        // A fatal assertion in this helper returns from the helper only. The calling test carries
        // on with its next block.
        ASSERT_EQ(b.samples.size(), c.channels);
        for (unsigned channel = 0; channel < c.channels; ++channel) {
            ASSERT_EQ(b.samples[channel].size(), c.rate);
            // At 100 scans per second, sample 5 of second 2 is scan 2 x 100 + 5 = 205. The
            // simulated code is widened to a signed integer before 32768 is taken off, so code 0
            // becomes -32768 and code 32768 becomes 0.
            for (unsigned k = 0; k < c.rate; ++k)
                ASSERT_EQ(b.samples[channel][k],
                          int32_t(SimulatedDaqSample(channel, second * c.rate + k)) - 32768)
                    << "channel " << channel << " sample " << k << " second " << second;
        }
    }
    // A 32-channel scan at 50 per second, consumed from its first two blocks on.
    ThreadId StartSmallScan(std::unique_ptr<BlockConsumer>& consumer) {
        small.channels = 32;
        small.rate = 50;
        ThreadId device = StartBoard(small);
        // The consumer is running before acquisition starts. Tests that match block k with second
        // k depend on receiving the very first block.
        consumer = std::make_unique<BlockConsumer>(device);
        consumer->Start();
        StartAcquisition();
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void.
        EXPECT_TRUE(consumer->WaitForBlocks(2));
        return device;
    }
    std::unique_ptr<Station> station;
    Das6402Config small;
};

TEST_F(Das6402Station, SixtyFourChannelsBitExactFromAlternatingHalvesAndARestartBeginsAgain) {
    Das6402Config c;  // 64 channels at 100 per second
    LogCapture log;
    ThreadId device = StartBoard(c);
    ASSERT_NE(device, 0u);
    EXPECT_EQ(log.Count("InstaCal Board #0 (CIO-DAS6402-16): Universal Library Revision: DLL=1.00, VXD=1.00."), 1);
    BlockConsumer consumer(device);
    consumer.Start();
    StartAcquisition();
    ASSERT_TRUE(consumer.WaitForBlocks(5));
    MessageRecord record;
    SyncRequest(device, TM_STOP, record);
    // There may be more than the five blocks waited for, and the loop checks every one received up
    // to this copy.
    std::vector<ReceivedBlock> blocks = consumer.Blocks();
    for (size_t j = 0; j < blocks.size(); ++j) {
        const SampleBlock& h = blocks[j].header;
        EXPECT_EQ(h.slot, j);
        EXPECT_EQ(h.gap, 0u);
        EXPECT_EQ(h.discontinuity, j == 0 ? 1u : 0u) << "a start is a discontinuity";
        EXPECT_EQ(h.timeQuality, kTimeQualityNoSource);
        // Taken from the clock when the half was seen complete, less the scans since.
        if (j > 0) EXPECT_NEAR(TimeDiff(h.time, blocks[0].header.time), double(j), 0.015) << j;
        ExpectSecond(blocks[j], c, j);
    }
    EXPECT_EQ(log.CountContaining(": Receiving data."), 0) << "the board reports no communication state";

    // Counted while the board is stopped, so this is the index of the first block of the second
    // run. That block must hold second 0 again and be marked as a discontinuity.
    size_t before = consumer.Blocks().size();
    SyncRequest(device, TM_START, record);
    ASSERT_TRUE(consumer.WaitForBlocks(before + 2));
    blocks = consumer.Blocks();
    EXPECT_EQ(blocks[before].header.discontinuity, 1u);
    ExpectSecond(blocks[before], c, 0);
    ExpectSecond(blocks[before + 1], c, 1);
    EndDevice(device);
}

TEST_F(Das6402Station, EveryRateAndBothChannelCounts) {
    const unsigned rates[] = {50, 75, 100, 150, 200, 250};
    for (size_t i = 0; i < std::size(rates); ++i) {
        Das6402Config c;
        // The channel counts alternate over the rates: 50, 100 and 200 run with 64 channels, and
        // 75, 150 and 250 with 32.
        c.channels = i % 2 ? 32 : 64;
        c.rate = rates[i];
        c.board = 0;
        ThreadId device = StartBoard(c);
        ASSERT_NE(device, 0u);
        {
            BlockConsumer consumer(device);
            consumer.Start();
            StartAcquisition();
            ASSERT_TRUE(consumer.WaitForBlocks(2)) << c.rate;
            MessageRecord record;
            SyncRequest(device, TM_STOP, record);
            std::vector<ReceivedBlock> blocks = consumer.Blocks();
            ExpectSecond(blocks[0], c, 0);
            ExpectSecond(blocks[1], c, 1);
            EndDevice(device);
        }
        // Left in place, this configuration could still be there when StartBoard loads the devices
        // for the next rate.
        DeleteAllFiles(DeviceDirectory(Das6402DeviceName(c)));
    }
}

TEST_F(Das6402Station, ASecondTheReaderMissedIsLostAndTheNextBlockSaysSo) {
    LogCapture log;
    std::unique_ptr<BlockConsumer> scan;
    ThreadId device = StartSmallScan(scan);
    BlockConsumer& consumer = *scan;
    const Das6402Config& c = small;
    SetSimulatedDaqStalled(true);
    // The stall outlasts the two one-second halves of the buffer, so the reader cannot catch up
    // without losing scans.
    ClockSleep(2500);
    SetSimulatedDaqStalled(false);
    size_t stalledAt = consumer.Blocks().size();
    ASSERT_TRUE(consumer.WaitForBlocks(stalledAt + 2));
    std::vector<ReceivedBlock> blocks = consumer.Blocks();
    const ReceivedBlock& after = blocks[stalledAt];
    EXPECT_EQ(after.header.discontinuity, 1u);
    EXPECT_TRUE(log.WaitFor(": Data have been lost!", 5));
    // The block after the loss is a whole later second of the scan.
    uint64_t second = 0;
    // Without a loss, block stalledAt would hold second stalledAt, so the search starts one later.
    // With stalledAt = 2 it tries seconds 3 to 21. Two samples from different channels and scans
    // pick the candidate, and ExpectSecond then checks the whole block. Zero can mean "not found"
    // because the search never tries second 0.
    for (uint64_t s = stalledAt + 1; s < stalledAt + 20 && second == 0; ++s)
        if (after.samples[0][0] == int32_t(SimulatedDaqSample(0, s * c.rate)) - 32768 &&
            after.samples[1][1] == int32_t(SimulatedDaqSample(1, s * c.rate + 1)) - 32768)
            second = s;
    ASSERT_NE(second, 0u) << "samples of no whole second";
    ExpectSecond(after, c, second);
    ExpectSecond(blocks[stalledAt + 1], c, second + 1);
    EndDevice(device);
}

// Blocks are stamped from the clock: a clock set ahead or back loses no
// scan, and the first block at the new time says the blocks no longer follow on.
TEST_F(Das6402Station, AClockSetAheadOrBackIsADiscontinuityNotALoss) {
    LogCapture log;
    std::unique_ptr<BlockConsumer> consumer;
    ThreadId device = StartSmallScan(consumer);
    ASSERT_NO_FATAL_FAILURE(SetClockAheadAndBack(*consumer));
    EndDevice(device);
    const std::vector<ReceivedBlock> blocks = consumer->Blocks();
    for (size_t k = 0; k < blocks.size(); ++k) ExpectSecond(blocks[k], small, k);
    const std::vector<double> jumps = JumpsBetweenBlocks(blocks);
    ASSERT_EQ(jumps.size(), 2u);
    // Blocks are normally one second apart, so a clock set 100 s ahead shows as 1 + 100 = 101, and
    // setting it back shows as 1 - 100 = -99.
    EXPECT_NEAR(jumps[0], 101, 0.1);
    EXPECT_NEAR(jumps[1], -99, 0.1);
    EXPECT_EQ(log.CountContaining("Data have been lost"), 0);
}

TEST_F(Das6402Station, AMissingBoardIsNamedOnceAndTheDeviceStaysUp) {
    Das6402Config c;
    c.board = 9;  // not mapped: /dev/comedi9, which does not exist here
    LogCapture log;
    ThreadId device = StartBoard(c);
    ASSERT_NE(device, 0u);
    EXPECT_EQ(log.CountContaining("InstaCal Board #9 (CIO-DAS6402-16): Universal Library Error: /dev/comedi9: "), 1);
    MessageRecord record;
    EXPECT_EQ(SyncRequest(device, TM_START, record), 1u) << "a failed library start does not refuse the start";
    ClockSleep(500);
    SyncRequest(device, TM_STOP, record);
    // The limit includes the error already logged when the device was loaded, so the start and the
    // wait after it may add two at most.
    EXPECT_LE(log.CountContaining("Universal Library Error"), 3) << "a missing board must not flood the log";
    // An answer shows that the thread still handles messages after the failed start. The message
    // is posted, not sent, hence the wait. The I/O address line is counted without a wait of its
    // own, so it must be logged no later than the time correction line.
    PostThreadMessage(device, TM_LOG_SETTINGS, 0, 0);
    EXPECT_TRUE(log.WaitFor("InstaCal Board #9 (CIO-DAS6402-16): Time Correction=0.000", 5));
    EXPECT_EQ(log.Count("InstaCal Board #9 (CIO-DAS6402-16): I/O address=0h"), 1);
    EndDevice(device);
}

}  // namespace
}  // namespace tremora::test
