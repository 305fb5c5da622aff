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
#include "core/byteorder.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"
#include "devices/framework/sample_block.h"
#include "devices/wavegen/wavegen.h"
#include "ringbuffer/record_file.h"
#include "ringbuffer/ring_files.h"
#include "seed/mseed_records.h"
#include "tests/support/station.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_station.h"

namespace tremora::test {

// Writes the wave generator and `channels` channels WAV1, WAV2, ... (S  Z,
// no ring buffer) and appends the output's settings to the settings file,
// which is then read again, as a program start reads it.
inline void ConfigureSeedStation(Station& station, int channels, const std::string& seedSettings) {
    WaveGenConfig generator = DefaultWaveGenConfig();
    for (int c = 0; c < channels && c < kWaveGenChannels; ++c) generator.channel[c] = {static_cast<uint16_t>(c + 2), 7, 3};
    ASSERT_TRUE(WriteWaveGenerator(generator));
    LoadDevices();
    for (int n = 1; n <= channels; ++n) {
        ASSERT_TRUE(WriteChannel(static_cast<unsigned>(n), WaveChannel(static_cast<unsigned>(n))));
    }
    std::string path = station.Sub("tremora.conf");
    WriteTextFile(path, ReadTextFile(path) + "\n[Tremora]\n" + seedSettings);
    std::vector<std::string> failures;
    ASSERT_TRUE(RunStartupCheck(Settings(), path, failures));
}

// Every sample the channel holds in its block memory, by its time, leaving
// out gaps and discontinuities (the first block after a start).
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

// A finished ring file of station ABC, component "S  Z": `seconds` of `rate`
// samples per second from `start`; sample k of the ring (counted from
// firstIndex) is value(k).
template <typename Value>
inline void WriteRingFile(const std::string& ringDir, uint32_t number, const TimeStamp& start, int seconds, int rate,
                          Value value, int64_t firstIndex) {
    RingFileInfo info;
    info.number = number;
    info.start = start;
    info.duration = static_cast<uint32_t>(seconds);
    info.timeQuality = 2;
    std::snprintf(info.station, sizeof info.station, "ABC");
    std::snprintf(info.component, sizeof info.component, "S  Z");
    std::string path = JoinPath(ringDir, RingFileFinalName(info));
    WriteTextFile(path, std::string(1, '\0'));
    RecordFile file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(WriteRingFileHeader(file, "Net", "ABC", "S  Z", start, 2, seconds, static_cast<uint16_t>(rate),
                                    static_cast<uint32_t>(seconds * rate), 4));
    std::vector<uint8_t> bytes(4 * static_cast<size_t>(rate));
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < rate; ++i)
            PutLE32(&bytes[4 * i], static_cast<uint32_t>(value(firstIndex + static_cast<int64_t>(s) * rate + i)));
        ASSERT_TRUE(file.AppendToRecord(static_cast<uint32_t>(bytes.size()), bytes.data()));
    }
    file.Close();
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
