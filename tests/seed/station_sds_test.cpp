// A whole station on simulated time writes its channels into the SDS archive:
// every sample there is the channel's own, at its time; a stop and a new start
// go on in the same day file without an overlap or a repeated record number.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/registry.h"
#include "platform/clock.h"
#include "seed/sds_archive.h"
#include "tests/seed/seed_station.h"
#include "tests/support/mseed_reader.h"

namespace tremora {
namespace {

std::vector<test::MseedRecord> ReadArchive(const std::string& path) {
    std::vector<test::MseedRecord> records;
    std::string error;
    if (std::filesystem::exists(path)) {
        EXPECT_TRUE(test::DecodeMseedFile(path, records, error)) << error;
    }
    return records;
}

SeedTime RecordEnd(const test::MseedRecord& r) {
    return r.startMicros + static_cast<SeedTime>(std::llround((r.sampleCount - 1) * 1e6 / r.sampleRate));
}

TEST(StationSds, TheArchiveHoldsExactlyTheChannelsSamplesAndGoesOnAfterARestart) {
    test::UseSimulatedClock(40, "2026-12-18T10:59:30.000Z");
    test::Station station;
    ASSERT_NO_FATAL_FAILURE(test::ConfigureSeedStation(
        station, 2, "SdsArchive=1\nSdsDir=" + station.Sub("SDS") + "\nSeedLinkFlush=3\n[SEED]\nChannel01=XX.WAV1..EHZ\n"));
    std::string file = station.Sub("SDS/2026/XX/WAV1/EHZ.D/XX.WAV1..EHZ.D.2026.352");

    station.Start();
    // NetworkCode TEST is no SEED network: channel 2 is left out, and says so.
    EXPECT_TRUE(station.log().WaitFor("Channel02: TEST.WAV2..EHZ is not a valid SEED name", 5));
    ASSERT_TRUE(test::WaitUntil([&] { return ReadArchive(file).size() >= 6; }, 60));
    ThreadId channel = FindThread("Channel01");
    ASSERT_NE(channel, 0u);
    std::vector<test::MseedRecord> records = ReadArchive(file);
    std::map<SeedTime, int32_t> held = test::HeldSamplesByTime(channel);
    size_t compared = 0;
    for (const test::MseedRecord& r : records) {
        EXPECT_EQ(r.network + "." + r.station + "." + r.location + "." + r.channel, "XX.WAV1..EHZ");
        EXPECT_DOUBLE_EQ(r.sampleRate, 120.0);
        EXPECT_EQ(r.timingQuality, 0);  // no time source
        EXPECT_TRUE(r.qualityFlags & 0x80);
        if (held.empty() || r.startMicros < held.begin()->first) continue;  // the discontinuity at the start
        for (int i = 0; i < r.sampleCount; ++i) {
            auto it = held.find(r.startMicros + static_cast<SeedTime>(std::llround(i * 1e6 / 120.0)));
            ASSERT_NE(it, held.end()) << "record " << r.sequence << " sample " << i;
            EXPECT_EQ(it->second, r.samples[i]);
            ++compared;
        }
    }
    EXPECT_GT(compared, 1500u);
    EXPECT_FALSE(std::filesystem::exists(station.Sub("SDS/2026/TEST")));
    station.Stop();

    size_t beforeRestart = ReadArchive(file).size();
    station.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return ReadArchive(file).size() >= beforeRestart + 4; }, 60));
    station.Stop();
    records = ReadArchive(file);
    ASSERT_GT(records.size(), beforeRestart);
    // The new start goes on behind what the first run archived.
    EXPECT_GT(records[beforeRestart].startMicros, RecordEnd(records[beforeRestart - 1]));
    // Record numbers go on across the restart: none is repeated in the day file.
    for (size_t k = 1; k < records.size(); ++k) EXPECT_EQ(records[k].sequence, records[k - 1].sequence + 1) << "record " << k;
    // No record reaches back into the one before, the first after each start neither.
    for (size_t k = 1; k < records.size(); ++k)
        EXPECT_GT(records[k].startMicros, RecordEnd(records[k - 1])) << "record " << k;
}

}  // namespace
}  // namespace tremora
