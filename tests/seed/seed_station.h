#pragma once
// A wave-generator station with the standard data output switched on, for the
// tests of the SDS archive and the SeedLink server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "channels/channel_config.h"
#include "channels/channel_types.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "devices/framework/device_table.h"
#include "devices/framework/sample_block.h"
#include "devices/wavegen/wavegen.h"
#include "seed/mseed_records.h"
#include "tests/support/station.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_station.h"

namespace tremora::test {

// Writes the wave generator and `channels` channels WAV1, WAV2, ... (S  Z,
// no ring buffer) and appends the output's settings to the settings file.
inline void ConfigureSeedStation(Station& station, int channels, const std::string& seedSettings) {
    WaveGenConfig generator = DefaultWaveGenConfig();
    for (int c = 0; c < channels && c < kWaveGenChannels; ++c) generator.channel[c] = {static_cast<uint16_t>(c + 2), 7, 3};
    ASSERT_TRUE(WriteWaveGenerator(generator));
    LoadDevices();
    for (int n = 1; n <= channels; ++n) {
        ChannelConfig c;
        c.station = "WAV" + std::to_string(n);
        c.component = "S  Z";
        c.deviceName = kWaveGenName;
        c.deviceChannel = static_cast<uint8_t>(n);
        c.ringBufferEnabled = 0;
        std::string dir = ChannelDirPath(ChannelDirName(n));
        CreateDirectoryTree(dir);
        ASSERT_TRUE(WriteChannelConfig(dir, c));
    }
    std::string path = station.Sub("tremora.conf");
    WriteTextFile(path, ReadTextFile(path) + "\n[Tremora]\n" + seedSettings);
}

// Every sample the channel holds in its block memory, by its time. The first
// block after a start is left out: the wave generator stamps it with the start
// instant, so that it overlaps the second.
inline std::map<SeedTime, int32_t> HeldSamplesByTime(ThreadId channel) {
    std::map<SeedTime, int32_t> out;
    MemoryInfo memory;
    MessageRecord r;
    r.data = &memory;
    if (!SyncRequest(channel, TM_GET_MEMORY_INFO, r) || !memory.blockMemory) return out;
    double rate = memory.samplesPerBlock / (memory.blockDuration * 0.001);
    for (uint32_t slot = 0; slot < memory.slotCount; ++slot) {
        const uint8_t* s = ChannelSlot(memory, slot);
        SampleBlock b = DecodeSampleBlockHeader(s);
        if (b.time.year == 0 || b.gap || b.discontinuity) continue;
        SeedTime start = SeedTimeFromStamp(b.time);
        for (uint16_t i = 0; i < memory.samplesPerBlock; ++i)
            out[start + static_cast<SeedTime>(std::llround(i * 1e6 / rate))] = GetSample(s, i);
    }
    return out;
}

// Waits (real time, bounded) until the predicate holds.
template <typename Predicate>
bool WaitUntil(Predicate done, double seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (done()) return true;
        ::usleep(10000);
    }
    return done();
}

}  // namespace tremora::test
