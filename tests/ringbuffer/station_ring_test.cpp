// A whole station on simulated time records its channels into their rings:
// every finished file holds exactly the blocks its channel held for its span.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>

#include "channels/channel_admin.h"
#include "channels/channel_config.h"
#include "channels/channel_types.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"
#include "devices/framework/sample_block.h"
#include "devices/wavegen/wavegen.h"
#include "platform/clock.h"
#include "tests/ringbuffer/ring_channel.h"
#include "tests/support/station.h"
#include "tests/support/wave_station.h"

namespace tremora {
namespace {

// The samples of the blocks the channel holds from the one stamped start on.
std::vector<int32_t> HeldSamples(ThreadId channel, const TimeStamp& start, uint32_t blocks) {
    // Two requests to the channel thread: the first gives the memory layout, the second the slot
    // index where the block stamped start lies. The samples are then read straight from the
    // channel's memory, so the thread must still be running.
    MemoryInfo memory;
    MessageRecord r;
    r.data = &memory;
    EXPECT_EQ(SyncRequest(channel, TM_GET_MEMORY_INFO, r), 1u);
    SlotRange range;
    range.start = start;
    range.end = start;
    // One second is enough because only startIndex is used from the answer; the later blocks are
    // reached by stepping through the slots.
    AddSeconds(range.end, 1.0);
    r = MessageRecord{};
    r.data = &range;
    EXPECT_EQ(SyncRequest(channel, TM_GET_SLOTS, r), 1u);
    // A range that begins at another block would shift all samples read below, so its start must
    // match to the millisecond.
    EXPECT_EQ(CompareTime(range.start, start), 0);
    std::vector<int32_t> samples;
    uint32_t slot = range.startIndex;
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint8_t* s = ChannelSlot(memory, slot);
        for (uint16_t k = 0; k < memory.samplesPerBlock; ++k) samples.push_back(GetSample(s, k));
        // Slots form a ring: with 100 slots and a start at 98, the walk goes 98, 99, 0, 1.
        slot = (slot + 1) % memory.slotCount;
    }
    return samples;
}

RingBufferStatus StatusOf(unsigned channel) {
    RingBufferStatus status;
    ReadRingBufferStatus(JoinPath(RingBufferDirPath(ChannelDirName(channel)), "RingBuffer.sts"), status);
    return status;
}

TEST(StationRing, ChannelsRecordMinuteFilesOfExactlyTheirBlocks) {
    // Three files of 60 s from 10:59:30 on necessarily cross the change of hour at 11:00:00.
    test::UseSimulatedClock(40, "2026-12-18T10:59:30.000Z");
    test::Station station;
    WaveGenConfig generator = DefaultWaveGenConfig();
    for (int c = 0; c < 4; ++c) generator.channel[c] = {static_cast<uint16_t>(c + 2), 7, 3};
    ASSERT_TRUE(test::WriteWaveGenerator(generator));
    LoadDevices();
    ASSERT_TRUE(test::WriteWaveChannelsWithRings(2));

    station.Start();
    // Until both channels have finished three files (in real seconds).
    for (int i = 0; i < 1500 && (StatusOf(1).lastFile < 3 || StatusOf(2).lastFile < 3); ++i) ::usleep(10000);
    for (unsigned n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        std::string ring = RingBufferDirPath(ChannelDirName(n));
        ThreadId channel = FindThread(ChannelDirName(n));
        ASSERT_NE(channel, 0u);
        RingBufferStatus status = StatusOf(n);
        // The wait above gives up silently after 1500 polls of 10 ms, so this is where a station
        // that recorded too little fails.
        ASSERT_GE(status.lastFile, 3u);
        for (uint32_t f = 1; f <= status.lastFile && f <= 3; ++f) {
            SCOPED_TRACE(f);
            std::string name;
            ASSERT_TRUE(FindRingFile(ring, f, name));
            // The fixed length also makes the index 33 below valid.
            ASSERT_EQ(name.size(), 45u);
            RingFileInfo info;
            ReadRingFileStart(JoinPath(ring, name), info);
            info.number = f;
            // Taken from the name itself, so the name comparison below cannot detect a wrong
            // quality digit.
            info.timeQuality = static_cast<uint8_t>(name[33] - '0');
            std::snprintf(info.station, sizeof info.station, "WAV%u", n);
            std::strcpy(info.component, "S  Z");
            RingFileContent c = ReadRingFile(JoinPath(ring, name), 4);
            ASSERT_TRUE(c.framed);
            char count[16];
            // Right-aligned in six characters, as in "  1200" for 1200 samples.
            std::snprintf(count, sizeof count, "%6zu", c.samples.size());
            EXPECT_EQ(c.channelHeader.substr(44, 6), count);
            EXPECT_EQ(name, RingFileFinalName(info));
            EXPECT_EQ(info.duration, 60u);
            ASSERT_EQ(c.samples.size(), 60u * kWaveGenSamplesPerBlock);
            // The first block's millisecond stands in the channel header's seconds.
            TimeStamp start = info.start;
            // With "30.250" and a start second of 30, the difference 0.250 gives 250 ms; rounding
            // keeps a floating-point 249.999 from being cut to 249.
            double seconds = std::stod(c.channelHeader.substr(29, 6));
            start.millisecond = static_cast<uint16_t>(std::lround((seconds - start.second) * 1000));
            EXPECT_EQ(c.samples, HeldSamples(channel, start, 60));
        }
    }
    // Stopped only after the comparisons, which query the running channel threads.
    station.Stop();
}

}  // namespace
}  // namespace tremora
