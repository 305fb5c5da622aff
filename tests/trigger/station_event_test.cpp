// A whole station on simulated time: the wave generator's simulated events
// fire the channels' detectors, the network trigger declares the event and
// the event writer writes it. The files are checked against the blocks the
// channels hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "channels/channel_config.h"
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
#include "tests/trigger/event_check.h"
#include "trigger/event_files.h"
#include "trigger/triggerset.h"

namespace tremora {
namespace {

// Writes the complete configuration of a four-channel station but does not start it; a test calls
// Start itself, when the files are all in place.
class StationEvent : public ::testing::Test {
protected:
    void SetUp() override {
        test::UseSimulatedClock(20, "2026-12-18T10:59:58.500Z");
        station = std::make_unique<test::Station>();
        WaveGenConfig generator = DefaultWaveGenConfig();
        for (int c = 0; c < 4; ++c) generator.channel[c] = {static_cast<uint16_t>(c + 1), 30, 5};
        ASSERT_TRUE(test::WriteWaveGenerator(generator));
        for (unsigned n = 1; n <= 4; ++n) {
            ChannelConfig c = test::WaveChannel(n);
            // A component with two leading letters, so that the phase line's two-character form is
            // tested on something other than S and Z.
            if (n == 4) c.component = "HH Z";
            c.triggerEnabled = 1;
            c.staLength = 0.5f;
            c.ltaLength = 30.0f;
            c.triggerRatio = 2.0f;
            c.detriggerRatio = 1.2f;
            ASSERT_TRUE(test::WriteChannel(n, c));
        }
        TriggerSet set;
        set.name = "Waves";
        // Two of the four channels are enough to declare an event, though all four are watched and
        // dumped.
        set.minChannels = 2;
        for (int k = 0; k < 4; ++k) set.trigChannels[k] = set.dumpChannels[k] = 1;
        ASSERT_TRUE(WriteTriggerSet(TriggerSetPath(set.name), set));
    }
    void TearDown() override { station.reset(); }

    static std::string FindChannel(unsigned n) { return ChannelDirName(n); }

    std::unique_ptr<test::Station> station;
};

// A copy of one slot taken out of the channel's memory. The samples are kept as raw bytes without
// the block header, so they compare directly with a data record of the event file.
struct HeldBlock {
    SampleBlock header;
    std::string samples;
};

// The blocks a channel holds from start up to the end of the window.
std::vector<HeldBlock> HeldBlocks(ThreadId channel, const TimeStamp& start, double window) {
    // The channel fills this in with the layout of its memory. The slots are then read in place,
    // so the channel's thread must still be alive.
    MemoryInfo memory;
    MessageRecord r;
    r.data = &memory;
    EXPECT_EQ(SyncRequest(channel, TM_GET_MEMORY_INFO, r), 1u);
    SlotRange range;
    range.start = start;
    range.end = start;
    AddSeconds(range.end, window);
    // Starts from a fresh record, so nothing from the first reply goes into the second request.
    r = MessageRecord{};
    r.data = &range;
    EXPECT_EQ(SyncRequest(channel, TM_GET_SLOTS, r), 1u);
    std::vector<HeldBlock> blocks;
    uint32_t slot = range.startIndex;
    for (uint32_t i = 0; i < range.count; ++i) {
        const uint8_t* s = ChannelSlot(memory, slot);
        blocks.push_back({DecodeSampleBlockHeader(s),
                          std::string(reinterpret_cast<const char*>(s) + kSampleBlockHeaderSize,
                                      4 * memory.samplesPerBlock)});
        // The memory is a ring: with 300 slots, slot 299 is followed by slot 0.
        slot = (slot + 1) % memory.slotCount;
    }
    return blocks;
}

// The station keeps running until TearDown, because the channels are asked for their blocks after
// the event has been written.
TEST_F(StationEvent, TheWaveGeneratorsEventIsWrittenWithEveryChannel) {
    station->Start();
    ASSERT_TRUE(station->log().WaitFor("Tremora: Event dumped.", 30));
    EXPECT_TRUE(station->log().Contains("NetworkTrigger (Waves): Start of event detected.", kLogInformation));
    EXPECT_TRUE(station->log().Contains("NetworkTrigger (Waves): End of event detected.", kLogInformation));
    std::vector<std::string> files = test::FileNamesIn(Settings().eventFileDir);
    ASSERT_EQ(files.size(), 1u);
    std::string eventName = files[0];
    // The first 19 characters are the start time, as in 2026-12-18-1100-19S; the rest ends in the
    // number of channels.
    EXPECT_EQ(eventName.substr(19), ".TEST__004");
    // S-files go into year and month directories below SFileDir.
    std::string sfileDir = Settings().sFileDir + "/" + eventName.substr(0, 4) + "/" + eventName.substr(5, 2);
    files = test::FileNamesIn(sfileDir);
    ASSERT_EQ(files.size(), 1u);
    std::string sfilePath = sfileDir + "/" + files[0];

    std::vector<std::string> records = ReadRecords(Settings().eventFileDir + "/" + eventName);
    // For channel 3 the header is record 16 and the data record 17.
    ASSERT_EQ(records.size(), 12u + 2 * 4);
    std::vector<std::string> lines = ReadSFile(sfilePath);
    // Four leading lines, one phase line per channel and one more line at the end.
    ASSERT_EQ(lines.size(), 4u + 4 + 1);
    EXPECT_EQ(lines[1].substr(1, 29), eventName);
    for (unsigned n = 1; n <= 4; ++n) {
        ThreadId channel = FindThread(FindChannel(n));
        ASSERT_NE(channel, 0u);
        const std::string& header = records[12 + 2 * (n - 1)];
        EXPECT_EQ(header.substr(0, 9), "WAV" + std::to_string(n) + " " + (n == 4 ? "HH Z" : "S  Z"));
        const std::string& data = records[13 + 2 * (n - 1)];
        // The channel's blocks from the channel header's start time, sample for sample.
        TimeStamp start = MakeTime(1900 + std::stoi(header.substr(9, 3)), std::stoi(header.substr(17, 2)),
                                   std::stoi(header.substr(20, 2)), std::stoi(header.substr(23, 2)),
                                   std::stoi(header.substr(26, 2)), std::stoi(header.substr(29, 2)),
                                   std::stoi(header.substr(32, 3)));
        // Four bytes a sample and 120 samples a second: 12000 bytes are 3000 samples, or 25
        // seconds. The window is taken from the file itself, and the size check below fails if the
        // channel holds a different number of blocks.
        std::vector<HeldBlock> held = HeldBlocks(channel, start, data.size() / 4 / 120.0);
        ASSERT_EQ(held.size() * 120 * 4, data.size());
        EXPECT_EQ(std::stoi(header.substr(44, 6)), static_cast<int>(held.size() * 120));
        for (size_t b = 0; b < held.size(); ++b)
            ASSERT_EQ(data.substr(b * 480, 480), held[b].samples) << "channel " << n << " block " << b;

        // Its phase: from the block in which the detector switched on to the
        // first block without the mark.
        size_t on = 0;
        while (on < held.size() && !held[on].header.triggerFlag) ++on;
        // Without this check a channel that never triggered would lead to reading past the end of
        // held below.
        ASSERT_LT(on, held.size()) << "channel " << n << " never triggered";
        size_t off = on;
        while (off < held.size() && held[off].header.triggerFlag) ++off;
        // The recording runs on after the event, so the first unmarked block must lie inside the
        // window too.
        ASSERT_LT(off, held.size());
        TimeStamp onset = held[on].header.time;
        // The offset replaces the milliseconds of the block's stamp and is not added to them.
        onset.millisecond = held[on].header.triggerOffset;
        char seconds[32];
        // The %.5s below cuts this text without rounding: 29.129 is printed as 29.129000 and
        // becomes 29.12, while 5.25 becomes 5.250.
        std::snprintf(seconds, sizeof seconds, "%f", onset.second + onset.millisecond * 0.001);
        char expected[64];
        std::snprintf(expected, sizeof expected, "WAV%u %s IP       %02d%02d %.5s %4d", n, n == 4 ? "HH" : "SZ",
                      onset.hour, onset.minute, seconds,
                      static_cast<int>(TimeDiff(held[off].header.time, onset)));
        // Phase lines start at index 4 and follow channel order; the comparison skips the blank
        // first column.
        EXPECT_EQ(lines[4 + (n - 1)].substr(1, 32), expected);
    }
}

}  // namespace
}  // namespace tremora
