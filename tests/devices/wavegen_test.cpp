/*
 * Tests the wave generator at two levels: its plain functions with fixed numbers, and its running
 * device thread in a station on a simulated clock. The threaded tests write and load the
 * configuration, start the device thread, start a consumer on it and only then start acquisition,
 * so block 0 is the first one made. Received blocks are compared with a sine worked out here, and
 * with the expected slot, time, quality and discontinuity flag. Where time quality matters, a fake
 * time source with its own thread and message loop stands in, and must be set before the device
 * starts.
 */
#include "devices/wavegen/wavegen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "devices/framework/device_thread.h"
#include "tests/devices/device_fixture.h"

namespace tremora::test {
namespace {

// Each channel lies a quarter turn after the one before, so the first samples of a block are 0,
// 10, 0 and -10 whatever the frequency.
const double kOffsets[] = {0.0, M_PI / 2, M_PI, 3 * M_PI / 2};

// The wave as it is defined: f cycles per 121 samples, restarting at phase 0
// in every block, amplitude 10 (30 during an event), rounded half away from 0.
int64_t Micros(const ReceivedBlock& b) { return TimeStampToMicros(b.header.time); }

// The tripling comes after the rounding: 7.4 gives 7 and, during an event, 21, not the 22 that
// rounding 22.2 would give. The divisor is 121 while a block has 120 samples, so even a whole
// number of cycles does not close at the end of a block.
int32_t ExpectedSample(unsigned frequency, int channel, int i, bool event) {
    double value = 10.0 * std::sin(i * frequency * 2 * M_PI / 121 + kOffsets[channel]);
    return static_cast<int32_t>(std::lround(value)) * (event ? 3 : 1);
}

// Every second that ended since the block began is made, however late the
// reader looks; too far behind, the last second is made and the rest lost.
TEST(WaveGenSignal, BlocksDueCatchUpAndGiveUpOnlyFarBehind) {
    constexpr int64_t s = 1000000;
    const int64_t t = 1798761600 * s;  // a whole second
    struct Case {
        // In the two rows at the limit, a lag of exactly the limit yields that many blocks and no
        // loss. One second more yields a single block, and the limit's worth of seconds is lost,
        // so blocks and lost seconds still add up to the lag. After a clock set back, the block in
        // progress keeps its old start, and the next one starts at the whole second of the new
        // time.
        int64_t block, now, blocks, first, next, lost;
    } cases[] = {
        {t + 250000, t + 999999, 0, 0, 0, 0},                             // within the block's second
        {t + 250000, t + s + 1000, 1, t + 250000, t + s, 0},              // the first block keeps its start instant
        {t, t + 5 * s + 10, 5, t, t + 5 * s, 0},                          // five seconds late: five blocks
        {t, t + kWaveGenMostSecondsCaughtUp * s, kWaveGenMostSecondsCaughtUp, t, t + kWaveGenMostSecondsCaughtUp * s, 0},
        {t, t + (kWaveGenMostSecondsCaughtUp + 1) * s, 1, t + kWaveGenMostSecondsCaughtUp * s,
         t + (kWaveGenMostSecondsCaughtUp + 1) * s, kWaveGenMostSecondsCaughtUp},
        {t + 3 * s, t + 500000, 1, t + 3 * s, t, 0},                      // the clock was set back
    };
    for (const Case& c : cases) {
        WaveGenDue due = WaveGenBlocksDue(c.block, c.now);
        SCOPED_TRACE(testing::Message() << (c.block - t) << " -> " << (c.now - t));
        EXPECT_EQ(due.blocks, c.blocks);
        EXPECT_EQ(due.lostSeconds, c.lost);
        // With no block due, first and next mean nothing; the zeros in that row are only fillers.
        if (c.blocks == 0) continue;
        EXPECT_EQ(due.firstBlockMicros, c.first);
        EXPECT_EQ(due.nextBlockMicros, c.next);
    }
}

// A clock that was set is told from a reader that was held up by the time
// that passed meanwhile.
TEST(WaveGenSignal, AClockSetIsAStepAndAHeldUpReaderIsNone) {
    constexpr int64_t s = 1000000;
    const int64_t t = 1798761600 * s;
    struct Case {
        const char* what;
        // The expected step is the clock's advance less the time that passed: 130 s on the clock
        // in 30 s is a step of 100 s. A remainder as small as the 10 ms of steering must come out
        // as 0, not as 10000.
        int64_t clockAfter, passed, step;
    } cases[] = {
        {"a second passes", t + s, s, 0},
        {"the clock is steered by 10 ms", t + s + 10000, s, 0},
        {"a GPS sets it 100 s ahead", t + 101 * s, s, 100 * s},
        {"the operator sets it 100 s back", t - 99 * s, s, -100 * s},
        {"the reader was held up for 100 s", t + 100 * s, 100 * s, 0},
        {"held up for 30 s and set 100 s ahead", t + 130 * s, 30 * s, 100 * s},
    };
    // The 7 s is an arbitrary start for the count of passed time; only the difference between the
    // two readings should matter.
    for (const Case& c : cases) EXPECT_EQ(ClockStepBetween(t, 7 * s, c.clockAfter, 7 * s + c.passed), c.step) << c.what;
}

TEST(WaveGenSignal, EventPatternOverTheFirstSeconds) {
    // With interval 10 and length 5, the first event covers seconds 11 to 15 and the next begins
    // at 21. A length equal to the interval does not give an endless event: 10/10 is expected to
    // run from 11 to 20 and then stay quiet through 40. Zero for either value means no events.
    struct Case {
        uint16_t interval, length;
        std::vector<int> eventSeconds;
    } cases[] = {
        {10, 5, {11, 12, 13, 14, 15, 21, 22, 23, 24, 25, 31, 32, 33, 34, 35}},
        {10, 10, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {10, 0, {}},
        {0, 5, {}},
        {20, 30, {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}},
    };
    for (const Case& c : cases) {
        WaveGenConfig config = DefaultWaveGenConfig();
        config.channel[0].interval = c.interval;
        config.channel[0].length = c.length;
        WaveGenSignal signal;
        StartWaveGenSignal(config, signal);
        std::vector<int> seen;
        // Seconds count from 1 and the signal is advanced before it is looked at, so the flag read
        // after the nth call belongs to second n.
        for (int second = 1; second <= 40; ++second) {
            AdvanceWaveGenEvents(config, signal);
            if (signal.event[0]) seen.push_back(second);
        }
        EXPECT_EQ(seen, c.eventSeconds) << c.interval << "/" << c.length;
    }
}

// A station with a wave generator on a clock running at ten times real speed. The clock is set in
// the constructor, before SetUp builds the station, and starts a quarter of the way into a second,
// not on a boundary.
class WaveGenStation : public DeviceTest {
protected:
    WaveGenStation() { UseSimulatedClock(10, "2024-03-01T11:59:58.250Z"); }
    void SetUp() override { station = std::make_unique<Station>(); }
    void TearDown() override {
        // Left to the destructor, the station would outlive the base class's TearDown.
        station.reset();
        DeviceTest::TearDown();
    }
    // Acquisition is not started here, so that a test can start its consumer first and miss no
    // block.
    ThreadId StartWaveGen(const WaveGenConfig& config) {
        WriteWaveGenDevice(config);
        LoadDevices();
        StartDeviceThreads();
        return FindThread(kWaveGenName);
    }
    std::unique_ptr<Station> station;
};

// Waits for 62 blocks because the ring has 60 slots: blocks 60 and 61 must reuse slots 0 and 1.
TEST_F(WaveGenStation, OneBlockPerSecondWithExactSamplesEventsAndSlots) {
    WaveGenConfig config = DefaultWaveGenConfig();
    config.channel[0].interval = 10;
    config.channel[0].length = 5;
    config.channel[3].frequency = 17;
    ThreadId device = StartWaveGen(config);
    ASSERT_NE(device, 0u);
    BlockConsumer consumer(device);
    consumer.Start();
    StartAcquisition();
    ASSERT_TRUE(consumer.WaitForBlocks(62));
    PostThreadMessage(device, TM_STOP, 0, 0);
    // The stop was only posted, so more than 62 blocks may have arrived; the loop below looks at
    // the first 62.
    std::vector<ReceivedBlock> blocks = consumer.Blocks();

    for (size_t k = 0; k < 62; ++k) {
        const ReceivedBlock& b = blocks[k];
        const int second = static_cast<int>(k) + 1;  // seconds after the reader started
        EXPECT_EQ(b.header.slot, k % 60) << k;
        EXPECT_EQ(b.header.discontinuity, k == 0 ? 1u : 0u) << k;
        EXPECT_EQ(b.header.gap, 0u);
        EXPECT_EQ(b.header.timeQuality, 0) << "no time source is configured";
        EXPECT_EQ(b.header.triggerFlag, 0u);
        // Every block, the first after the start too, begins its second and
        // ends where the next begins: no two overlap.
        EXPECT_EQ(b.header.time.millisecond, 0) << k;
        if (k > 0) EXPECT_EQ(Micros(b) - Micros(blocks[k - 1]), 1000000) << k;
        // Only the first channel has events. Block 10 is second 11, the first with one, and the
        // last two blocks fall into the event that begins at second 61.
        bool event = (second >= 11 && second <= 15) || (second >= 21 && second <= 25) ||
                     (second >= 31 && second <= 35) || (second >= 41 && second <= 45) ||
                     (second >= 51 && second <= 55) || (second == 61 || second == 62);
        const unsigned frequency[] = {1, 2, 3, 17};
        for (int n = 0; n < kWaveGenChannels; ++n) {
            ASSERT_EQ(b.samples[n].size(), 120u);
            for (int i = 0; i < 120; ++i)
                ASSERT_EQ(b.samples[n][i], ExpectedSample(frequency[n], n, i, n == 0 && event))
                    << "block " << k << " channel " << n + 1 << " sample " << i;
        }
        EXPECT_EQ(b.samples[1][0], 10);
        EXPECT_EQ(b.samples[2][0], 0);
        EXPECT_EQ(b.samples[3][0], -10);
    }
    EXPECT_EQ(consumer.commOk(), 1);
    EXPECT_FALSE(station->log().Contains(": Receiving data.")) << "logged only with DebugLevel";

    // The generator ends on TM_QUIT even while it runs, and leaves the registry.
    PostThreadMessage(device, TM_START, 0, 0);
    PostThreadMessage(device, TM_QUIT, 0, 0);
    // The registry is counted only once the thread has gone, or it might still be listed.
    WaitThreadGone(device, 10);
    EXPECT_EQ(RegistryCount(), 0u);
}

// A time source as the devices see it: answers its status, takes
// subscriptions, and publishes a new status when the test posts one.
class FakeTimeSource {
public:
    explicit FakeTimeSource(uint8_t status) : status_(status) {
        thread_ = StartThread([this]() {
            // The subscriber list belongs to the source's own thread alone. The test thread sees
            // just the two atomics, the status and the count.
            SubscriberList subscribers;
            RunMessageLoop("FakeGPS", [&](const Message& m, const MessageRecord& request, MessageRecord& reply) {
                switch (m.message) {
                    case TM_SUBSCRIBE: HandleSubscribe(subscribers, request, reply); break;
                    case TM_UNSUBSCRIBE: HandleUnsubscribe(subscribers, request); break;
                    case TM_GET_SYNC_STATUS: reply.code = status_; break;
                    case TM_SYNC_STATUS:
                        // The new status is stored before it is published, so a device that asks
                        // in answer to the message gets the same value.
                        status_ = PublishedSyncStatus(m);
                        PublishSyncStatus(subscribers, status_);
                        break;
                    case TM_QUIT: PostQuitMessage(); break;
                    default: break;
                }
                // Refreshed after each message, whichever it was, so the count is right once a
                // subscribe or unsubscribe has been handled.
                subscriberCount_ = subscribers.Count();
            });
        }, "FakeGPS");
        WaitQueueReady(thread_);
    }
    // The thread's function uses this object's members, so it has to end before they are
    // destroyed.
    ~FakeTimeSource() {
        PostThreadMessage(thread_, TM_QUIT, 0, 0);
        JoinThread(thread_);
    }
    ThreadId thread() const { return thread_; }
    // The ping is queued behind the status and Publish waits for its answer. Since the queue is
    // worked off in order, the status has been passed on to the subscribers by the time Publish
    // returns, though a device may not have read it yet.
    void Publish(uint8_t status) {
        PostThreadMessage(thread_, TM_SYNC_STATUS, status, 0);
        MessageRecord record;
        SyncRequest(thread_, TM_PING, record);
    }
    size_t subscribers() const { return subscriberCount_; }

private:
    ThreadId thread_ = 0;
    std::atomic<uint8_t> status_;
    std::atomic<size_t> subscriberCount_{0};
};

TEST_F(WaveGenStation, RestartFlagsTheDiscontinuityAndBlocksFollowTheTimeSource) {
    FakeTimeSource gps(kSyncFixOk);
    // The source is in place before the device starts, because the device subscribes and asks for
    // the status when it starts.
    SetTimeSourceThread(gps.thread());
    WaveGenConfig config = DefaultWaveGenConfig();
    config.channel[0].interval = 10;
    config.channel[0].length = 5;
    ThreadId device = StartWaveGen(config);
    BlockConsumer consumer(device);
    consumer.Start();
    StartAcquisition();
    ASSERT_TRUE(consumer.WaitForBlocks(12));
    EXPECT_EQ(gps.subscribers(), 1u);
    gps.Publish(kSyncCommError);
    // If 12 blocks are there now, block 12 may still carry the old quality and is not checked for
    // the new one; blocks 13 and 14 are waited for and must have it.
    size_t afterSilence = consumer.Blocks().size() + 1;  // a block may be on its way
    ASSERT_TRUE(consumer.WaitForBlocks(afterSilence + 2));

    MessageRecord record;
    SyncRequest(device, TM_STOP, record);
    EXPECT_EQ(gps.subscribers(), 0u) << "a stopped device leaves the time source";
    // The stop was answered before this count, so the index marks the border between the two runs:
    // the next block is the first after the restart.
    size_t beforeRestart = consumer.Blocks().size();
    SyncRequest(device, TM_START, record);
    EXPECT_EQ(record.status, 1u);
    ASSERT_TRUE(consumer.WaitForBlocks(beforeRestart + 2));

    std::vector<ReceivedBlock> blocks = consumer.Blocks();
    EXPECT_EQ(blocks[0].header.discontinuity, 1u);
    for (size_t k = 1; k < beforeRestart; ++k) EXPECT_EQ(blocks[k].header.discontinuity, 0u) << k;
    for (size_t k = 0; k < 12; ++k) EXPECT_EQ(blocks[k].header.timeQuality, 2) << k;
    for (size_t k = afterSilence; k < beforeRestart; ++k) EXPECT_EQ(blocks[k].header.timeQuality, 3) << k;
    // Sample 30 of 121 is next to the crest of a one-cycle wave: it rounds to 10, and is 30 during
    // an event. The same sample tells further down that the restarted pattern has no event yet.
    EXPECT_EQ(blocks[10].samples[0][30], 30) << "the 11th second carries the event";

    const ReceivedBlock& first = blocks[beforeRestart];
    EXPECT_EQ(first.header.discontinuity, 1u);
    EXPECT_EQ(first.header.slot, 0u) << "the ring starts again";
    EXPECT_EQ(first.header.timeQuality, 3) << "the status asked for at the start";
    EXPECT_EQ(first.samples[0][30], 10) << "the event pattern starts again";
    EXPECT_EQ(blocks[beforeRestart + 1].header.discontinuity, 0u);
    // The device must end before the test returns, since the time source is a local object and
    // goes with it.
    EndDevice(device);
}

// A clock set ahead or back (by a GPS, a time daemon, the operator) loses
// nothing: the blocks go on at the new time after a discontinuity, and no
// loss is reported.
TEST_F(WaveGenStation, AClockSetAheadOrBackIsADiscontinuityNotALoss) {
    ThreadId device = StartWaveGen(DefaultWaveGenConfig());
    BlockConsumer consumer(device);
    consumer.Start();
    StartAcquisition();
    ASSERT_TRUE(consumer.WaitForBlocks(3));
    // A fatal failure inside the helper would only leave the helper; the macro makes the test stop
    // too.
    ASSERT_NO_FATAL_FAILURE(SetClockAheadAndBack(consumer));
    EndDevice(device);
    const std::vector<ReceivedBlock> blocks = consumer.Blocks();
    for (size_t k = 1; k < blocks.size(); ++k) {
        EXPECT_EQ(blocks[k].header.time.millisecond, 0) << k;
        for (int n = 0; n < kWaveGenChannels; ++n) EXPECT_EQ(blocks[k].samples[n].size(), 120u);
    }
    // Give or take the second in which the reader sees the step.
    const std::vector<double> jumps = JumpsBetweenBlocks(blocks);
    ASSERT_EQ(jumps.size(), 2u);
    // A step of 100 s adds to the usual second between two blocks: 100 + 1 ahead, and -100 + 1
    // back.
    EXPECT_NEAR(jumps[0], 101, 2);
    EXPECT_NEAR(jumps[1], -99, 2);
    EXPECT_FALSE(station->log().Contains("could not be generated in time"));
    EXPECT_FALSE(station->log().Contains("Data have been lost!"));
}

TEST_F(WaveGenStation, InfoOnlyThreadRefusesToStartAndStaysUnregistered) {
    WriteWaveGenDevice(DefaultWaveGenConfig());
    LoadDevices();
    // The second argument asks for a thread that only gives information: it has an id and answers
    // requests, but is not registered and refuses to start.
    ThreadId device = CreateDeviceThread(0, true);
    ASSERT_NE(device, 0u);
    EXPECT_EQ(RegistryCount(), 0u);
    MessageRecord record;
    EXPECT_EQ(SyncRequest(device, TM_START, record), 0u);
    EXPECT_EQ(record.code, kReplyRefused);
    SyncRequest(device, TM_GET_RESOURCES, record);
    EXPECT_STREQ(record.text, "None");
    SyncRequest(device, TM_GET_DEVICE_INFO, record);
    // The information is used while the device thread still runs; the quit message is posted only
    // after its last use.
    const DeviceInfo* info = static_cast<const DeviceInfo*>(record.data);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->slotSize, 523);
    EXPECT_EQ(info->slotCount, 60);
    EXPECT_EQ(info->blockDuration, 1000);
    EXPECT_EQ(info->channelCount, 4);
    // The last valid pair: channels count from 1 to 4 here, slots from 0 to 59.
    EXPECT_NE(BlockAddress(info, 4, 59), nullptr);
    PostThreadMessage(device, TM_QUIT, 0, 0);
    WaitThreadGone(device, 10);
}

}  // namespace
}  // namespace tremora::test
