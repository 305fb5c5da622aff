#pragma once
// A wave-generator station with ring buffers of one-minute files, SeedLink on
// and its pages on a listener of their own (WebListen), for the tests of the
// web services.
#include <gtest/gtest.h>

#include <string>

#include "channels/channel_admin.h"
#include "channels/channel_config.h"
#include "core/files.h"
#include "core/forms.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"
#include "devices/wavegen/wavegen.h"
#include "seed/export_command.h"
#include "tests/seed/seed_station.h"
#include "tests/support/station.h"
#include "tests/support/wave_station.h"
#include "web/web_service.h"

namespace tremora::test {

inline WebSources FakeHealthSources() {
    return {[] { return std::string("{\"running\":true,\"healthy\":true,\"status\":\"\",\"clock\":\"\"}\n"); },
            [] { return std::string("Tremora: system running\n"); }, nullptr};
}

// Two channels WAV1 and WAV2 as XX.WAV1..EHZ and XX.WAV2..EHZ; `seed` is
// appended to the [SEED] section of the settings, which are then read again.
inline void ConfigureWebStation(Station& station, const std::string& seed, bool ownListener = true) {
    WaveGenConfig generator = DefaultWaveGenConfig();
    for (int c = 0; c < 2; ++c) generator.channel[c] = {static_cast<uint16_t>(c + 2), 7, 3};
    ASSERT_TRUE(WriteWaveGenerator(generator));
    LoadDevices();
    ASSERT_TRUE(WriteWaveChannelsWithRings(2));
    std::string path = station.Sub("tremora.conf");
    WriteTextFile(path, ReadTextFile(path) + "\n[Tremora]\nSeedLinkServer=1\nSeedLinkListen=127.0.0.1:0\n" +
                                             (ownListener ? "WebListen=127.0.0.1:0\n" : "") + "SeedLinkBufferMB=4\nSeedLinkBufferDir=" + station.Sub("SeedLink") +
                            "\n[SEED]\nChannel01=XX.WAV1..EHZ\nChannel02=XX.WAV2..EHZ\n" + seed);
    // Read again, as a program start reads it.
    std::vector<std::string> failures;
    ASSERT_TRUE(RunStartupCheck(Settings(), path, failures));
}

// Until the channel's ring holds a finished file (real time, bounded).
inline bool WaitForFinishedRingFile(unsigned channel, double seconds = 60) {
    return WaitUntil([&] {
        for (const RingFileSpan& f : ListRingFileSpans(RingBufferDirPath(ChannelDirName(channel))))
            if (f.start > 0 && f.end != INT64_MAX) return true;
        return false;
    }, seconds);
}

}  // namespace tremora::test
