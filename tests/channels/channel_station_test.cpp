// A station on simulated time: the wave generator feeds two channels through
// the system start; the blocks are checked where consumers find them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "channels/channel_config.h"
#include "channels/channel_processing.h"
#include "channels/channel_thread.h"
#include "channels/channel_types.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/sample_block.h"
#include "devices/wavegen/wavegen.h"
#include "platform/clock.h"
#include "tests/support/station.h"
#include "tests/support/wave_station.h"

namespace tremora {
namespace {

// Runs a whole station instead of a single channel thread. The generator's settings and the
// channel directories have to be written before station->Start(), which loads the channels from
// them.
class ChannelStationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulated clock is set before the station is created, so that the station never sees
        // the real time.
        test::UseSimulatedClock(20, "2026-12-18T10:59:58.500Z");
        station = std::make_unique<test::Station>();
        self = AdoptCurrentThread();
        WaveGenConfig generator = DefaultWaveGenConfig();
        generator.channel[0].interval = 10;  // stronger waves in seconds 11 to 15 of every 15
        generator.channel[0].length = 5;
        ASSERT_TRUE(test::WriteWaveGenerator(generator));
    }
    void TearDown() override {
        // The station goes first, while the queue that its channels post to still exists.
        station.reset();
        EndCurrentThreadQueue();
    }
    void AddChannel(unsigned number, const ChannelConfig& config) {
        std::string dir = ChannelDirPath(ChannelDirName(number));
        CreateDirectoryTree(dir);
        ASSERT_TRUE(WriteChannelConfig(dir, config));
    }
    // The receiver fills the caller's object through the pointer while the caller waits, so a
    // local variable will do. A range is input and output at once. Status zero, as from a thread
    // that is gone, gives false.
    template <typename T>
    static bool Ask(ThreadId channel, uint32_t message, T& data) {
        MessageRecord r;
        r.data = &data;
        return SyncRequest(channel, message, r) == 1;
    }

    std::unique_ptr<test::Station> station;
    ThreadId self = 0;
};

// Channel 1 runs the trigger detector, channel 2 is the same without it, and channel 3 names a
// device that does not exist. For both running channels the test compares the stored blocks with
// the device's ring, recomputes the running mean and checks the trigger marks.
TEST_F(ChannelStationTest, ChannelsHoldTheDeviceBlocksWithMeanAndTriggerMarks) {
    ChannelConfig detector;
    detector.station = "WAVE";
    detector.deviceName = kWaveGenName;
    detector.deviceChannel = 1;
    detector.ringBufferEnabled = 0;
    detector.triggerEnabled = 1;
    detector.staLength = 0.5f;
    detector.ltaLength = 30.0f;
    detector.triggerRatio = 2.0f;
    detector.detriggerRatio = 1.2f;
    AddChannel(1, detector);
    ChannelConfig plain = detector;
    plain.deviceChannel = 2;
    plain.triggerEnabled = 0;
    AddChannel(2, plain);
    // A channel whose device cannot be found is logged as an error and gets no thread; the other
    // two still start.
    ChannelConfig nowhere = plain;
    nowhere.deviceName = "Missing Device";
    AddChannel(3, nowhere);

    station->Start();
    ThreadId channels[] = {FindThread("Channel01"), FindThread("Channel02")};
    ASSERT_NE(channels[0], 0u);
    ASSERT_NE(channels[1], 0u);
    EXPECT_EQ(FindThread("Channel03"), 0u);
    EXPECT_TRUE(station->log().Contains("Tremora: Unable to load Channel03. Channel is configured to use a "
                                        "none-existent device (Missing Device).",
                                        kLogError));
    // The announcements pile up in the test thread's queue until the loop at the end reads them,
    // so the subscription has to be in place before the first event.
    Subscribe(TM_CHANNEL_TRIGGER_ON, channels[0], self, 0);
    // From 10:59:58.5 this leads to about 11:00:22.5, so the status lines show the minute 11:00
    // and at least twenty blocks are stored.
    ClockSleep(24000);  // the first event begins with the eleventh block

    // What `tremora-ctl status` shows: one line per running channel.
    const std::string status = ChannelStatusText();
    EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 2) << status;
    EXPECT_EQ(status.rfind("Channel01  WAVE   A  E  2026-12-18 11:00:", 0), 0u) << status;
    EXPECT_NE(status.find("\nChannel02  WAVE   A  E  2026-12-18 11:00:"), std::string::npos) << status;
    EXPECT_NE(status.find("  first "), std::string::npos) << status;
    EXPECT_NE(status.find("  STA "), std::string::npos) << status;

    for (int n = 0; n < 2; ++n) {
        MemoryInfo memory;
        ASSERT_TRUE(Ask(channels[n], TM_GET_MEMORY_INFO, memory));
        EXPECT_EQ(memory.slotCount, 300u);
        EXPECT_EQ(memory.samplesPerBlock, kWaveGenSamplesPerBlock);
        MessageRecord r;
        ASSERT_EQ(SyncRequest(channels[n], TM_GET_DEVICE_INFO, r), 1u);
        const DeviceInfo* device = static_cast<const DeviceInfo*>(r.data);
        ASSERT_NE(device, nullptr);

        // Everything since the start, as the event writer would ask for it.
        SlotRange range;
        // Asks for far more than is stored; the channel narrows the range to what it holds and
        // moves the start to the time of its first block. With 300 slots and little more than
        // twenty blocks the memory has not wrapped, so slot k holds block k.
        range.start = MakeTime(2026, 12, 18, 10, 0, 0);
        range.end = MakeTime(2026, 12, 18, 12, 0, 0);
        ASSERT_TRUE(Ask(channels[n], TM_GET_SLOTS, range));
        EXPECT_EQ(range.startIndex, 0u);
        ASSERT_GE(range.count, 20u);
        EXPECT_EQ(range.endIndex, range.count - 1);

        double mean = 0, sum = 0;
        int firstEvent = -1;
        for (uint32_t k = 0; k < range.count; ++k) {
            const uint8_t* slot = ChannelSlot(memory, k);
            SampleBlock header = DecodeSampleBlockHeader(slot);
            // Only the first block after the start is marked as a break in the data; a mark on a
            // later one would mean that a block was lost.
            EXPECT_EQ(header.discontinuity, k == 0 ? 1u : 0u);
            if (k == 0) {
                EXPECT_EQ(CompareTime(header.time, range.start), 0);
            }
            // The device's block, as it still lies in the device's ring.
            const uint8_t* source = BlockAddress(device, n + 1, header.slot);
            ASSERT_NE(source, nullptr);
            ASSERT_EQ(CompareTime(DecodeSampleBlockHeader(source).time, header.time), 0) << k;
            // Only the samples, four bytes each, are compared. The headers may differ, since the
            // channel puts its own mean and trigger marks there.
            ASSERT_EQ(std::memcmp(slot + kSampleBlockHeaderSize, source + kSampleBlockHeaderSize,
                                  4 * memory.samplesPerBlock), 0) << k;

            const double blockMean = BlockMean(slot, memory.samplesPerBlock);
            // With the detector on, the first blocks give the plain average of their means; at 120
            // samples per block that would be 1000 / 120 + 1 = 9 blocks. Later blocks move the
            // mean by a fiftieth of the distance: from 10, a block mean of 60 leads to 11. Without
            // the detector this smoothing applies from the first block and starts at zero, so a
            // first block mean of 50 gives 1.
            if (n == 0 && k < 1000u / kWaveGenSamplesPerBlock + 1) {
                sum += blockMean;
                mean = sum / (k + 1);
            } else {
                mean += (blockMean - mean) * 0.02;
            }
            // Allows only a few units in the last place, so the calculation above has to follow
            // the channel's arithmetic step by step.
            EXPECT_DOUBLE_EQ(header.mean, mean) << "channel " << n + 1 << " block " << k;

            int32_t peak = 0;
            for (int i = 0; i < kWaveGenSamplesPerBlock; ++i) peak = std::max(peak, std::abs(GetSample(slot, i)));
            if (n == 1) {
                EXPECT_EQ(header.triggerFlag, 0u);
                continue;
            }
            // The first block with a sample beyond 20 in either direction counts as the start of
            // the event and has to be the first one flagged. Blocks after it are not checked for
            // the flag, as the detector may stay on for a while.
            if (peak > 20 && firstEvent < 0) {
                firstEvent = int(k);
                EXPECT_EQ(header.triggerFlag, 1u) << "block " << k;
                // The offset is in milliseconds from the start of the block. A sample lasts 1000 /
                // 120 = 8 ms in whole numbers, so sample 30 would give 240.
                EXPECT_GT(header.triggerOffset, 0);
                EXPECT_LT(header.triggerOffset, 1000);
                EXPECT_EQ(header.triggerOffset % 8, 0) << "8 ms per sample at 120 samples per second";
            } else if (firstEvent < 0) {
                EXPECT_EQ(header.triggerFlag, 0u) << "block " << k;
            }
        }
        if (n == 0) {
            EXPECT_EQ(firstEvent, 10);
            Message m;
            bool announced = false;
            // Reads the queue until it is empty. The slot in the message is the channel's own
            // index, which equals the block number as long as the memory has not wrapped.
            while (PeekMessage(m))
                announced = announced || (m.message == TM_CHANNEL_TRIGGER_ON && BlockSlot(m) == uint32_t(firstEvent));
            EXPECT_TRUE(announced);
        }
    }
    station->Stop();
    // Looked up right after Stop, so the channels have to be gone from the registry by the time it
    // returns.
    EXPECT_EQ(FindThread("Channel01"), 0u);
}

}  // namespace
}  // namespace tremora
