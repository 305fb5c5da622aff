// A whole station on simulated time serves its channels over SeedLink: a raw
// client and seisplotjs receive exactly the channel's samples; a client that
// comes back after a station restart gets what it missed; a client that stops
// reading is dropped while recording goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/registry.h"
#include "platform/clock.h"
#include "seed/seedlink_server.h"
#include "tests/seed/seed_station.h"
#include "tests/seed/seedlink_client.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/program_runner.h"

namespace tremora {
namespace {

using test::SeedLinkClient;

// The port of the newest "listening on" line.
uint16_t ServerPort(test::Station& station, size_t nth) {
    // Each poll counts the matching lines from the start and takes the port from number nth,
    // counted from 1. The log still holds the first run's line after a restart, so the second run
    // is asked for as 2. Zero comes back when no such line appears in time.
    uint16_t port = 0;
    test::WaitUntil([&] {
        size_t seen = 0;
        for (const test::LoggedLine& l : station.log().Lines()) {
            size_t at = l.text.find("SeedLink: listening on 127.0.0.1:");
            if (at == std::string::npos) continue;
            if (++seen == nth) port = static_cast<uint16_t>(std::atoi(l.text.c_str() + at + 33));
        }
        return port != 0;
    }, 10);
    return port;
}

// Port 0 lets the system pick a free port, which is why the real one has to be read from the log.
// Both starts of a station get the same buffer directory.
std::string Settings(test::Station& station) {
    return "SeedLinkServer=1\nSeedLinkListen=127.0.0.1:0\nSeedLinkFlush=2\nSeedLinkBufferMB=4\nSeedLinkClientQueueKB=32\n"
           "SeedLinkStallSeconds=30\nSeedLinkBufferDir=" + station.Sub("SeedLink") +
           "\n[SEED]\nChannel01=XX.WAV1..EHZ\nChannel02=XX.WAV2..EHZ\n";
}

struct RawPacket {
    uint32_t sequence = 0;
    test::MseedRecord record;
};

// A packet is 520 bytes: SL, six hexadecimal digits of sequence number, then a 512-byte miniSEED
// record. SL00001F gives sequence 31. A short read or another signature returns false before the
// digits are parsed, since stoul throws on text that is no number.
bool TakeRaw(SeedLinkClient& c, RawPacket& p) {
    std::string bytes = c.Take(520);
    std::string error;
    if (bytes.size() != 520 || bytes.compare(0, 2, "SL") != 0) return false;
    p.sequence = static_cast<uint32_t>(std::stoul(bytes.substr(2, 6), nullptr, 16));
    return test::DecodeMseedRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + 8, 512, p.record, error);
}

// Two wave-generator channels served over SeedLink; port is the server's.
void StartSeedLinkStation(test::Station& station, uint16_t& port) {
    ASSERT_NO_FATAL_FAILURE(test::ConfigureSeedStation(station, 2, Settings(station)));
    station.Start();
    port = ServerPort(station, 1);
    ASSERT_NE(port, 0);
}

// The time of the last sample, not the end of its interval: 120 samples at 120 Hz starting at 0
// give 119 * 1e6 / 120, rounded to 991667. A record that follows without a gap starts about 8333
// microseconds later.
SeedTime End(const test::MseedRecord& r) { return r.startMicros + static_cast<SeedTime>(std::llround((r.sampleCount - 1) * 1e6 / r.sampleRate)); }

TEST(StationSeedLink, ClientsGetTheChannelsSamplesResumeAcrossARestartAndASlowOneIsDropped) {
    test::UseSimulatedClock(10, "2026-12-18T10:59:30.000Z");
    test::Station station;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(StartSeedLinkStation(station, port));

    SeedLinkClient slow(port, 2048);
    slow.Line("DATA");
    std::vector<RawPacket> first;
    {
        SeedLinkClient c(port);
        c.Line("STATION WAV1 XX");
        c.Line("SELECT EHZ.D");
        c.Line("DATA");
        c.Line("END");
        ASSERT_EQ(c.TakeLine(), "OK");
        ASSERT_EQ(c.TakeLine(), "OK");
        ASSERT_EQ(c.TakeLine(), "OK");
        for (int k = 0; k < 8; ++k) {
            RawPacket p;
            ASSERT_TRUE(TakeRaw(c, p)) << k;
            first.push_back(p);
        }
        // What the station's status shows: the server, and this client with its lag.
        bool shown = test::WaitUntil([&] {
            SeedLinkServerState state = SeedLinkServerSnapshot();
            for (const SeedLinkClientState& client : state.clients)
                if (client.streaming && client.packetsSent >= 8 && client.lagSeconds < 60) return state.running;
            return false;
        }, 10);
        EXPECT_TRUE(shown);
        EXPECT_EQ(SeedLinkServerSnapshot().address, "127.0.0.1:" + std::to_string(port));
    }
    // The slow client, whose queue stays full, is dropped; the channels recorded on.
    EXPECT_TRUE(test::WaitUntil([&] {
        return station.log().Contains("does not read its data") || station.log().Contains("has not taken its data");
    }, 30));
    std::map<SeedTime, int32_t> held = test::HeldSamplesByTime(FindThread("Channel01"));
    ASSERT_FALSE(held.empty());
    int holes = 0;
    for (auto it = std::next(held.begin()); it != held.end(); ++it) holes += it->first - std::prev(it)->first > 9000;
    EXPECT_EQ(holes, 0) << "the channel missed blocks while the slow client was connected";
    size_t compared = 0;
    for (size_t k = 0; k < first.size(); ++k) {
        const test::MseedRecord& r = first[k].record;
        EXPECT_EQ(r.station, "WAV1");
        if (r.startMicros < held.begin()->first) continue;  // the first block after the start
        ++compared;
        if (k > 0 && first[k - 1].record.startMicros >= held.begin()->first) {
            EXPECT_EQ(first[k].sequence > first[k - 1].sequence, true);
            EXPECT_NEAR(static_cast<double>(r.startMicros), static_cast<double>(End(first[k - 1].record)) + 1e6 / 120, 1.0);
        }
        for (int i = 0; i < r.sampleCount; ++i) {
            auto it = held.find(r.startMicros + static_cast<SeedTime>(std::llround(i * 1e6 / 120.0)));
            ASSERT_NE(it, held.end());
            EXPECT_EQ(it->second, r.samples[i]);
        }
    }
    EXPECT_GE(compared, 6u);
    station.Stop();
    // The new run's blocks begin at this second or later, the old run's before it.
    const SeedTime restart = SeedTimeFromStamp(ClockNowUtc()) / 1000000 * 1000000;

    station.Start();
    port = ServerPort(station, 2);
    ASSERT_NE(port, 0);
    SeedLinkClient c(port);
    char resume[16];
    std::snprintf(resume, sizeof resume, "DATA %06X", first.back().sequence + 1);
    c.Line("STATION WAV1 XX");
    c.Line("SELECT EHZ.D");
    c.Line(resume);
    c.Line("END");
    for (int k = 0; k < 3; ++k) ASSERT_EQ(c.TakeLine(), "OK");
    // What the first run recorded after the client left, then the new run's data.
    SeedTime previousEnd = End(first.back().record);
    uint32_t previousSequence = first.back().sequence;
    int breaks = 0, ofTheNewRun = 0;
    for (int k = 0; k < 3000 && ofTheNewRun < 4; ++k) {
        RawPacket p;
        ASSERT_TRUE(TakeRaw(c, p)) << k;
        ofTheNewRun += p.record.startMicros >= restart;
        EXPECT_GT(p.sequence, previousSequence);
        EXPECT_GT(p.record.startMicros, previousEnd) << "packet " << k << " repeats data";
        if (p.record.startMicros - previousEnd > 20000) ++breaks;
        previousEnd = End(p.record);
        previousSequence = p.sequence;
    }
    // The stop (none when the new run began in the second the old one ended),
    // and no other break in what the client missed.
    EXPECT_LE(breaks, 1);
    EXPECT_EQ(ofTheNewRun, 4);
    station.Stop();
}


TEST(StationSeedLink, SeisplotjsOverWebSocketReceivesExactlyTheChannelsSamples) {
    std::string node = test::FindInPath("node");
    std::string client = std::string(TREMORA_SOURCE_DIR) + "/tests/seed/js/seedlink_client.mjs";
    std::string modules = std::string(TREMORA_SOURCE_DIR) + "/tests/seed/js/node_modules/seisplotjs";
    if (node.empty() || !std::filesystem::exists(modules))
        GTEST_SKIP() << "node or the npm packages of tests/seed/js are missing (run: cd tests/seed/js && npm ci); "
                        "the seisplotjs client test is skipped";
    test::UseSimulatedClock(10, "2026-12-18T10:59:30.000Z");
    test::Station station;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(StartSeedLinkStation(station, port));
    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/seedlink";
    // seisplotjs's SeedLink 3.1 client, and its 4.0 one (seedlink4).
    const std::vector<std::vector<std::string>> clients = {
        {client, url, "6", "STATION WAV2 XX", "SELECT EHZ.D"},
        {client, "--v4", url, "6", "STATION XX_WAV2", "SELECT *_E_H_Z"},
    };
    for (const std::vector<std::string>& arguments : clients) {
        SCOPED_TRACE(arguments[1] == "--v4" ? "SeedLink 4.0" : "SeedLink 3.1");
        test::ProgramResult r = test::RunProgram(node, arguments);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::map<SeedTime, int32_t> held = test::HeldSamplesByTime(FindThread("Channel02"));
        std::istringstream lines(r.out);
        std::string line;
        int packets = 0;
        long long previousSequence = -1;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string sequence, stream, samples;
            double startMs = 0, rate = 0;
            fields >> sequence >> stream >> startMs >> rate >> samples;
            EXPECT_EQ(stream, "XX.WAV2..EHZ");
            EXPECT_DOUBLE_EQ(rate, 120.0);
            long long seq = std::stoll(sequence, nullptr, 16);
            EXPECT_GT(seq, previousSequence);
            previousSequence = seq;
            // seisplotjs keeps milliseconds: the first sample is the held one within a millisecond.
            if (static_cast<SeedTime>(startMs * 1000) + 1000 < held.begin()->first) continue;  // the start's first block
            auto first = held.lower_bound(static_cast<SeedTime>(startMs * 1000) - 1000);
            ASSERT_NE(first, held.end());
            ASSERT_LT(std::llabs(first->first - static_cast<SeedTime>(startMs * 1000)), 1000);
            std::stringstream values(samples);
            std::string value;
            auto it = first;
            int count = 0;
            while (std::getline(values, value, ',')) {
                ASSERT_NE(it, held.end());
                EXPECT_EQ(std::stoi(value), it->second) << "packet " << sequence << " sample " << count << " at " << FormatSeedTime(it->first) << " start " << startMs << " line " << line.substr(0, 120);
                ++it;
                ++count;
            }
            EXPECT_GT(count, 0);
            ++packets;
        }
        EXPECT_GE(packets, 5);
    }
    station.Stop();
}

}  // namespace
}  // namespace tremora
