// A whole station on simulated time pushes its records to a DataLink server;
// the station and the data centre both restart, and the data centre ends up
// with every sample once.
#include <gtest/gtest.h>

#include <set>

#include "core/registry.h"
#include "seed/datalink_push.h"
#include "tests/seed/seed_station.h"
#include "tests/support/datalink_server.h"
#include "tests/support/mseed_reader.h"

namespace tremora {
namespace {

SeedTime End(const test::MseedRecord& r) {
    return r.startMicros + static_cast<SeedTime>(std::llround((r.sampleCount - 1) * 1e6 / r.sampleRate));
}

bool CaughtUp() {
    std::vector<DataLinkServerState> states = DataLinkSnapshot();
    return states.size() == 1 && states[0].state == "connected" && states[0].lagPackets == 0;
}

TEST(StationDataLink, EverySampleReachesTheDataCentreOnceAcrossRestartsOfBoth) {
    test::UseSimulatedClock(20, "2026-12-18T10:59:30.000Z");
    test::DataLinkServer server;
    ASSERT_TRUE(server.Start());
    uint16_t port = server.port();
    test::Station station;
    ASSERT_NO_FATAL_FAILURE(test::ConfigureSeedStation(
        station, 1, "SeedLinkFlush=2\nSeedLinkBufferDir=" + station.Sub("SeedLink") + "\nDataLinkDir=" +
                        station.Sub("DataLink") + "\nDataLinkServer=127.0.0.1:" + std::to_string(port) +
                        "\n[SEED]\nChannel01=XX.WAV1..EHZ\n"));
    station.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return server.Count() >= 6; }, 60));
    // The data centre goes down, then the station stops; both come back.
    server.Stop();
    ASSERT_TRUE(test::WaitUntil([&] { return station.log().Contains("connection lost"); }, 30));
    station.Stop();
    size_t beforeRestart = server.Count();
    ASSERT_TRUE(server.Start(port));
    station.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return server.Count() >= beforeRestart + 6 && CaughtUp(); }, 60));
    std::map<SeedTime, int32_t> held = test::HeldSamplesByTime(FindThread("Channel01"));
    station.Stop();

    std::vector<test::DataLinkServer::Stored> stored = server.Records();
    std::vector<test::MseedRecord> records;
    for (const test::DataLinkServer::Stored& s : stored) {
        test::MseedRecord r;
        std::string error;
        ASSERT_TRUE(test::DecodeMseedRecord(reinterpret_cast<const uint8_t*>(s.record.data()), s.record.size(), r, error))
            << error;
        EXPECT_EQ(s.streamId, "XX_WAV1__EHZ/MSEED");
        EXPECT_EQ(s.start, r.startMicros);
        records.push_back(r);
    }
    // Records in time order with at most one break (the stop): a restart
    // within the second the stop ended in goes on without one.
    int breaks = 0, overlaps = 0;
    for (size_t k = 1; k < records.size(); ++k) {
        SeedTime previousEnd = End(records[k - 1]);
        if (records[k].startMicros <= previousEnd) {
            ++overlaps;
            EXPECT_LE(overlaps, breaks + 1) << "record " << k << " repeats data";
            continue;
        }
        if (records[k].startMicros - previousEnd > 20000) ++breaks;
    }
    EXPECT_LE(breaks, 1);
    std::set<std::string> seen;
    for (const test::DataLinkServer::Stored& s : stored) EXPECT_TRUE(seen.insert(s.record).second) << "a record twice";
    // What the second run recorded is there sample for sample.
    size_t compared = 0;
    for (const test::MseedRecord& r : records) {
        if (held.empty() || r.startMicros < held.begin()->first) continue;
        for (int i = 0; i < r.sampleCount; ++i) {
            auto it = held.find(r.startMicros + static_cast<SeedTime>(std::llround(i * 1e6 / r.sampleRate)));
            if (it == held.end()) continue;  // older than the block memory
            EXPECT_EQ(it->second, r.samples[i]);
            ++compared;
        }
    }
    EXPECT_GT(compared, 500u);
}

}  // namespace
}  // namespace tremora
