// The SeedLink server over raw sockets on 127.0.0.1: every command in uni- and
// multi-station mode, resuming by sequence number across a restart, and the
// defences against bad clients.
#include <gtest/gtest.h>

#include <memory>

#include "seed/packet_buffer.h"
#include "seed/sds_archive.h"
#include "seed/seedlink_server.h"
#include "tests/seed/seed_station.h"
#include "tests/seed/seedlink_client.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/station.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using test::SeedLinkClient;

// The position here is the stream number. Feed adds one packet per stream in this order, so a
// buffer fed from empty holds ABC HHZ as packets 1, 4, 7, ABC HHN as 2, 5, 8 and DEF as 3, 6, 9.
// The expected sequence numbers below follow from this.
const std::vector<SeedStreamName> kStreams = {{"XX", "ABC", "", "HHZ"}, {"XX", "ABC", "", "HHN"}, {"XX", "DEF", "00", "HHZ"}};
const SeedTime kStart = SeedTimeFromStamp(MakeTime(2026, 12, 18, 12));

// The station's side: packers that put one record per call into the buffer.
struct Feed {
    std::vector<StreamPacker> packers;
    int64_t second = 0;
    explicit Feed(int64_t from = 0) : second(from) {
        for (size_t i = 0; i < kStreams.size(); ++i) {
            packers.emplace_back();
            InitPacker(packers.back(), kStreams[i], static_cast<int>(i), 10.0);
        }
    }
    // Ten seconds of every stream, each flushed into one record, into the
    // buffer and the archive (when given), as the station does.
    void Add(PacketBuffer& buffer, int records = 1, SdsArchive* archive = nullptr, bool toBuffer = true) {
        for (int k = 0; k < records; ++k, second += 10)
            for (StreamPacker& p : packers) {
                std::vector<int32_t> s(100);
                for (int i = 0; i < 100; ++i) s[i] = static_cast<int32_t>(p.stream * 100000 + second * 10 + i);
                SeedRecordSink sink = [&](const SeedRecord& r) {
                    std::string error;
                    if (archive) {
                        EXPECT_TRUE(ArchiveRecord(*archive, r, error)) << error;
                    }
                    if (toBuffer) AppendPacket(buffer, r);
                };
                PackSamples(p, kStart + second * 1000000, 2, false, false, s.data(), s.size(), sink);
                FlushPacker(p, sink);
            }
    }
};

// Runs a server on a packet buffer whose file lies in the fixture's own directory. Stop and Start
// in turn act as a station restart: the file stays, so the packets and their numbering go on. The
// directory is declared first and is therefore removed last.
struct ServerFixture {
    test::TempDir dir;
    std::unique_ptr<PacketBuffer> buffer;
    SeedLinkServer* server = nullptr;
    SeedSettings settings;
    test::LogRecorder log;
    // One ring directory per stream, empty for a stream without a ring; read by Start, so a change
    // needs a restart.
    std::vector<std::string> ringDirs;
    explicit ServerFixture(SeedSettings s = SeedSettings{}) : settings(std::move(s)) {
        // Port 0 lets the system pick a free port. It can differ after a restart, so clients ask
        // port() each time.
        settings.seedLinkListen = "127.0.0.1:0";
        Start();
    }
    ~ServerFixture() { Stop(); }
    void Start() {
        buffer = std::make_unique<PacketBuffer>();
        std::string error;
        EXPECT_TRUE(OpenPacketBuffer(*buffer, dir.Sub("packets.buf"), 1, error)) << error;
        server = StartSeedLinkServer(settings, kStreams, ringDirs, buffer.get(), error);
        EXPECT_NE(server, nullptr) << error;
    }
    void Stop() {
        // The server goes first because it works on the buffer through a plain pointer.
        StopSeedLinkServer(server);
        server = nullptr;
        if (buffer) ClosePacketBuffer(*buffer);
        buffer.reset();
    }
    uint16_t port() const { return SeedLinkServerPort(server); }
};

struct Received {
    std::string sequence;
    test::MseedRecord record;
};

// One "SLxxxxxx" packet; an empty sequence when something else came.
Received TakePacket(SeedLinkClient& c) {
    Received r;
    std::string head = c.Take(8);
    // INFO answers also begin with SL and have to be told apart by their longer prefix.
    if (head.size() != 8 || head.substr(0, 2) != "SL" || head.substr(0, 6) == "SLINFO") return r;
    std::string record = c.Take(512);
    std::string error;
    if (record.size() != 512 || !test::DecodeMseedRecord(reinterpret_cast<const uint8_t*>(record.data()), 512, r.record, error))
        return r;
    r.sequence = head.substr(2);
    return r;
}

std::string Stream(const test::MseedRecord& m) { return m.network + "." + m.station + "." + m.location + "." + m.channel; }

// The XML of an INFO answer, from its log records.
std::string TakeInfo(SeedLinkClient& c) {
    std::string xml;
    // Bounded, so that an answer without a closing record cannot keep the test going.
    for (int k = 0; k < 50; ++k) {
        std::string head = c.Take(8);
        std::string record = c.Take(512);
        test::MseedRecord m;
        std::string error;
        if (head.substr(0, 6) != "SLINFO" ||
            !test::DecodeMseedRecord(reinterpret_cast<const uint8_t*>(record.data()), 512, m, error))
            return "<bad: " + head + ">";
        xml += m.text;
        // Two blanks mark the last record of an answer; the ones before it carry another ending.
        if (head == "SLINFO  ") return xml;
    }
    return xml;
}

// One "SE" packet of version 4.0: its header fields and payload.
struct Packet4 {
    std::string format;  // format and subformat, e.g. "2D"
    uint64_t sequence = 0;
    std::string station;
    std::string payload;
    test::MseedRecord record;
};
Packet4 TakePacket4(SeedLinkClient& c) {
    Packet4 p;
    std::string head = c.Take(17);
    if (head.size() != 17 || head.substr(0, 2) != "SE") return p;
    p.format = head.substr(2, 2);
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(head[4 + i]);
    for (int i = 7; i >= 0; --i) p.sequence = (p.sequence << 8) | static_cast<uint8_t>(head[8 + i]);
    p.station = c.Take(static_cast<uint8_t>(head[16]));
    p.payload = c.Take(length);
    std::string error;
    if (p.format == "2D")
        test::DecodeMseedRecord(reinterpret_cast<const uint8_t*>(p.payload.data()), p.payload.size(), p.record, error);
    return p;
}

TEST(SeedLinkServer, UniStationCommands) {
    ServerFixture f;
    Feed feed;
    feed.Add(*f.buffer, 2);
    SeedLinkClient c(f.port());
    ASSERT_TRUE(c.connected());
    c.Line("HELLO");
    std::string hello = c.TakeLine();
    EXPECT_EQ(hello.rfind("SeedLink v", 0), 0u);
    for (const char* flag : {" :: ", " SLPROTO:3.1", " BATCH", " NSWILDCARD"}) EXPECT_NE(hello.find(flag), std::string::npos) << hello;
    EXPECT_EQ(c.TakeLine(), f.settings.organisation);
    c.Line("cat");
    EXPECT_EQ(c.TakeLine(), "XX ABC   XX ABC");
    EXPECT_EQ(c.TakeLine(), "XX DEF   XX DEF");
    EXPECT_EQ(c.Take(3), "END");
    c.Line("NONSENSE");
    EXPECT_EQ(c.TakeLine(), "ERROR");
    c.Line("SELECT HHZ.Q");
    EXPECT_EQ(c.TakeLine(), "OK");  // a type other than D matches nothing, but is a valid selector
    c.Line("SELECT");
    EXPECT_EQ(c.TakeLine(), "OK");
    c.Line("SELECT #!x");
    EXPECT_EQ(c.TakeLine(), "ERROR");
    c.Line("INFO ID");
    EXPECT_NE(TakeInfo(c).find("<seedlink software=\"Tremora SeedLink"), std::string::npos);
    c.Line("INFO CAPABILITIES");
    EXPECT_NE(TakeInfo(c).find("multistation"), std::string::npos);
    c.Line("INFO STATIONS");
    std::string stations = TakeInfo(c);
    // ABC's streams have packets 1, 2, 4, 5; DEF's 3 and 6.
    EXPECT_NE(stations.find("<station name=\"ABC\" network=\"XX\" description=\"XX ABC\" begin_seq=\"000001\" end_seq=\"000005\""),
              std::string::npos) << stations;
    EXPECT_NE(stations.find("<station name=\"DEF\" network=\"XX\" description=\"XX DEF\" begin_seq=\"000003\" end_seq=\"000006\""),
              std::string::npos) << stations;
    c.Line("INFO STREAMS");
    std::string streams = TakeInfo(c);
    EXPECT_NE(streams.find("<stream location=\"00\" seedname=\"HHZ\" type=\"D\" begin_time=\"2026/12/18 12:00:00.0000\" "
                           "end_time=\"2026/12/18 12:00:19.9000\""),
              std::string::npos)
        << streams;
    c.Line("INFO NOTHING");
    EXPECT_EQ(c.TakeLine(), "ERROR");
    // Numbers and times that are not ones are refused, and start nothing.
    for (const char* bad : {"DATA ZZZZZZ", "DATA 00000G", "FETCH 1 2026,13,01", "TIME", "TIME 2026,12,18 nonsense",
                            "DATA 1 2026,12,18 2026,12,19 extra"}) {
        c.Line(bad);
        EXPECT_EQ(c.TakeLine(), "ERROR") << bad;
    }
    // From the first packet on: all six held, in order, then the live ones.
    c.Line("DATA 1");
    for (int k = 1; k <= 6; ++k) {
        Received r = TakePacket(c);
        char expected[8];
        std::snprintf(expected, sizeof expected, "%06X", k);
        EXPECT_EQ(r.sequence, expected);
    }
    feed.Add(*f.buffer);
    Received live = TakePacket(c);
    EXPECT_EQ(live.sequence, "000007");
    EXPECT_EQ(live.record.startMicros, kStart + 20 * 1000000LL);
    EXPECT_EQ(live.record.samples.front(), 200);
    c.Line("BYE");
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_TRUE(c.buffer().size() <= 2 * 520);  // at most the other live packets
}

TEST(SeedLinkServer, MultiStationSelectionsAndWindows) {
    ServerFixture f;
    Feed feed;
    feed.Add(*f.buffer, 3);  // 9 packets: seconds 0, 10, 20 of the three streams
    {
        SeedLinkClient c(f.port());
        c.Line("STATION NOPE XX");
        EXPECT_EQ(c.TakeLine(), "ERROR");
        c.Line("STATION ABC XX");
        EXPECT_EQ(c.TakeLine(), "OK");
        c.Line("SELECT !??HHN");
        EXPECT_EQ(c.TakeLine(), "OK");
        c.Line("FETCH");
        EXPECT_EQ(c.TakeLine(), "OK");
        c.Line("STATION D?F");
        EXPECT_EQ(c.TakeLine(), "OK");
        c.Line("SELECT 00H?Z.D");
        EXPECT_EQ(c.TakeLine(), "OK");
        c.Line("FETCH 000004");
        EXPECT_EQ(c.TakeLine(), "OK");
        c.Line("END");
        // ABC gets nothing (FETCH without a number asks only for new data),
        // DEF its packets from number 4 on (6 and 9), then END.
        for (const char* expected : {"000006", "000009"}) {
            Received r = TakePacket(c);
            EXPECT_EQ(r.sequence, expected);
            EXPECT_EQ(Stream(r.record), "XX.DEF.00.HHZ");
        }
        EXPECT_EQ(c.Take(3), "END");
    }
    {
        SeedLinkClient c(f.port());
        c.Line("STATION ABC XX");
        EXPECT_EQ(c.TakeLine(), "OK");
        c.Line("SELECT HHN");
        EXPECT_EQ(c.TakeLine(), "OK");
        c.Line("TIME 2026,12,18,12,00,05 2026,12,18,12,00,15");
        EXPECT_EQ(c.TakeLine(), "OK");
        c.Line("END");
        feed.Add(*f.buffer);  // a later packet closes the window
        // HHN records of 12:00:00-09.9 and 12:00:10-19.9 touch the window.
        for (int64_t second : {0, 10}) {
            Received r = TakePacket(c);
            EXPECT_EQ(Stream(r.record), "XX.ABC..HHN");
            EXPECT_EQ(r.record.startMicros, kStart + second * 1000000);
        }
        EXPECT_EQ(c.Take(3), "END");
    }
    {
        SeedLinkClient c(f.port());
        c.Line("END");
        EXPECT_EQ(c.TakeLine(), "ERROR");  // no station configured
        c.Line("TIME 2026,13,01");
        EXPECT_EQ(c.TakeLine(), "ERROR");
    }
    {
        // What a browser client sends: two stations, one DATA. The station
        // without its own starts with the next packet, not the whole buffer.
        SeedLinkClient c(f.port());
        for (const char* line : {"STATION ABC XX", "SELECT HHZ", "STATION DEF XX", "SELECT 00HHZ", "DATA 000003"}) {
            c.Line(line);
            EXPECT_EQ(c.TakeLine(), "OK") << line;
        }
        c.Line("END");
        // DEF from packet 3 on (3, 6, 9, 12), ABC only from what comes after END.
        std::vector<std::string> got;
        for (int k = 0; k < 4; ++k) got.push_back(TakePacket(c).sequence);
        feed.Add(*f.buffer);
        for (int k = 0; k < 2; ++k) got.push_back(TakePacket(c).sequence);
        EXPECT_EQ(got, (std::vector<std::string>{"000003", "000006", "000009", "00000C", "00000D", "00000F"}));
    }
    {
        // Batch mode: no answer until END, then packets straight away.
        SeedLinkClient c(f.port());
        c.Line("BATCH");
        EXPECT_EQ(c.TakeLine(), "OK");
        for (const char* line : {"STATION DEF XX", "SELECT nonsense!", "SELECT 00HHZ", "FETCH 00000C", "END"}) c.Line(line);
        EXPECT_EQ(TakePacket(c).sequence, "00000C");
        EXPECT_EQ(TakePacket(c).sequence, "00000F");
        EXPECT_EQ(c.Take(3), "END");
    }
}

TEST(SeedLinkServer, Version4CommandsAnswersAndPackets) {
    ServerFixture f;
    Feed feed;
    feed.Add(*f.buffer, 2);  // packets 1-6: ABC HHZ, ABC HHN, DEF HHZ at 12:00:00 and 12:00:10
    SeedLinkClient c(f.port());
    c.Line("HELLO");
    std::string hello = c.TakeLine();
    EXPECT_EQ(hello.rfind("SeedLink v4.0 (Tremora SeedLink", 0), 0u) << hello;
    EXPECT_NE(hello.find(" :: SLPROTO:4.0 SLPROTO:3.1"), std::string::npos) << hello;
    EXPECT_EQ(c.TakeLine(), f.settings.organisation);
    const std::vector<std::pair<std::string, std::string>> dialogue = {
        {"SLPROTO 5.0", "ERROR UNSUPPORTED"},
        {"SLPROTO 4.0", "OK"},
        {"SLPROTO 4.0", "ERROR UNEXPECTED"},
        {"USERAGENT tester/1.0 library/2.0", "OK"},
        {"GETCAPABILITIES", "SLPROTO:4.0 SLPROTO:3.1"},
        {"SELECT *_H_H_Z", "ERROR UNEXPECTED"},
        {"DATA", "ERROR UNEXPECTED"},
        {"END", "ERROR UNEXPECTED"},
        {"STATION", "ERROR ARGUMENTS"},
        {"STATION ABC XX", "ERROR ARGUMENTS"},
        {"STATION NOPE_X", "ERROR ARGUMENTS"},
        {"TIME 2026,12,18", "ERROR UNSUPPORTED"},
        {"BATCH", "ERROR UNSUPPORTED"},
        {"AUTH USERPASS someone secret", "ERROR UNSUPPORTED"},
        {"STATION XX_D?F", "OK"},
        {"SELECT", "ERROR ARGUMENTS"},
        {"SELECT 00_H_H_#", "ERROR ARGUMENTS"},
        {"SELECT 00_H_H_Z.2D", "OK"},
        {"DATA xyz", "ERROR ARGUMENTS"},
        {"DATA 1 2026-13-01T00:00:00Z", "ERROR ARGUMENTS"},
        {"DATA 1 2026-12-18T12:00:00Z 2026-12-18T11:00:00Z", "ERROR ARGUMENTS"},
        {"DATA 2", "OK"},
        {"STATION XX_*", "OK"},  // ABC: DEF belongs to the STATION before
        {"SELECT *_H_H_N", "OK"},
        {"FETCH ALL 2026-12-18T12:00:05Z 2026-12-18T12:00:15.5Z", "OK"},
    };
    for (const auto& [command, answer] : dialogue) {
        c.Line(command);
        std::string line = c.TakeLine();
        EXPECT_EQ(line.substr(0, answer.size()), answer) << command << " -> " << line;
        if (line.rfind("ERROR ", 0) == 0) {
            EXPECT_GT(line.size(), answer.size() + 1) << "a reason: " << command;
        }
    }
    c.Line("INFO STATIONS");
    Packet4 info = TakePacket4(c);
    EXPECT_EQ(info.format, "JI");
    for (const char* part : {"\"organization\":\"Tremora station\"", "{\"id\":\"XX_ABC\",\"description\":\"XX_ABC\",\"begin_seq\":1,\"end_seq\":6",
                             "{\"id\":\"XX_DEF\",\"description\":\"XX_DEF\",\"begin_seq\":3,\"end_seq\":7"})
        EXPECT_NE(info.payload.find(part), std::string::npos) << part << " in " << info.payload;
    c.Line("INFO STREAMS XX_DEF");
    info = TakePacket4(c);
    EXPECT_NE(info.payload.find("{\"id\":\"00_H_H_Z\",\"format\":\"2\",\"subformat\":\"D\",\"origin\":\"native\","
                                "\"begin_time\":\"2026-12-18T12:00:00.000000Z\",\"end_time\":\"2026-12-18T12:00:20.000000Z\"}"),
              std::string::npos) << info.payload;
    EXPECT_EQ(info.payload.find("XX_ABC"), std::string::npos);
    c.Line("INFO NOTHING");
    info = TakePacket4(c);
    EXPECT_EQ(info.format, "JE");
    EXPECT_NE(info.payload.find("\"code\":\"ARGUMENTS\""), std::string::npos) << info.payload;
    c.Line("ENDFETCH");
    // DEF's HHZ from packet 2 on, ABC's HHN in the window; then END.
    const std::vector<std::tuple<uint64_t, std::string, std::string>> expected = {
        {2, "XX_ABC", "XX.ABC..HHN"}, {3, "XX_DEF", "XX.DEF.00.HHZ"}, {5, "XX_ABC", "XX.ABC..HHN"}, {6, "XX_DEF", "XX.DEF.00.HHZ"}};
    for (const auto& [sequence, station, stream] : expected) {
        Packet4 p = TakePacket4(c);
        EXPECT_EQ(p.format, "2D");
        EXPECT_EQ(p.sequence, sequence);
        EXPECT_EQ(p.station, station);
        EXPECT_EQ(p.payload.size(), 512u);
        EXPECT_EQ(Stream(p.record), stream);
    }
    EXPECT_EQ(c.Take(3), "END");

    // A client that resumes from a packet the buffer no longer holds gets the
    // oldest one held, and the log says so.
    feed.Add(*f.buffer, 700);
    uint64_t oldest, next;
    PacketRange(*f.buffer, oldest, next);
    ASSERT_GT(oldest, 10u);
    SeedLinkClient late(f.port());
    for (const char* line : {"SLPROTO 4.0", "STATION XX_ABC", "SELECT *_H_H_Z", "DATA 4"}) {
        late.Line(line);
        EXPECT_EQ(late.TakeLine(), "OK") << line;
    }
    late.Line("END");
    Packet4 first = TakePacket4(late);
    EXPECT_GE(first.sequence, oldest);
    EXPECT_LT(first.sequence, oldest + 3);
    EXPECT_TRUE(f.log.WaitFor("resumes from packet 4, older than the oldest held", 5));
}

TEST(SeedLinkServer, AClientResumingAfterAStationRestartGetsExactlyWhatItMissed) {
    ServerFixture f;
    Feed feed;
    feed.Add(*f.buffer, 2);
    std::string last;
    {
        SeedLinkClient c(f.port());
        c.Line("STATION ABC XX");
        c.Line("DATA 1");
        c.Line("END");
        EXPECT_EQ(c.TakeLine(), "OK");
        EXPECT_EQ(c.TakeLine(), "OK");
        for (int k = 0; k < 4; ++k) last = TakePacket(c).sequence;
        EXPECT_EQ(last, "000005");
    }
    // The client is away while the station records on, stops and starts again.
    feed.Add(*f.buffer);
    f.Stop();
    f.Start();
    feed.Add(*f.buffer);
    uint64_t oldest, next;
    PacketRange(*f.buffer, oldest, next);
    EXPECT_EQ(next, 13u);
    SeedLinkClient c(f.port());
    char resume[8];
    std::snprintf(resume, sizeof resume, "%06X", static_cast<unsigned>(std::stoul(last, nullptr, 16) + 1));
    c.Line("STATION ABC XX");
    c.Line(std::string("DATA ") + resume);
    c.Line("END");
    EXPECT_EQ(c.TakeLine(), "OK");
    EXPECT_EQ(c.TakeLine(), "OK");
    std::vector<SeedTime> starts;
    for (const char* expected : {"000007", "000008", "00000A", "00000B"}) {
        Received r = TakePacket(c);
        EXPECT_EQ(r.sequence, expected);
        EXPECT_EQ(r.record.station, "ABC");
        starts.push_back(r.record.startMicros);
    }
    EXPECT_EQ(starts, (std::vector<SeedTime>{kStart + 20000000, kStart + 20000000, kStart + 30000000, kStart + 30000000}));
    EXPECT_FALSE(c.Fill(c.buffer().size() + 1, 0.3));  // nothing more, nothing twice
    // A 4.0 client resumes by the 64-bit number of the packet after its last.
    SeedLinkClient v4(f.port());
    for (const char* line : {"SLPROTO 4.0", "STATION XX_ABC", "DATA 6"}) {
        v4.Line(line);
        EXPECT_EQ(v4.TakeLine(), "OK") << line;
    }
    v4.Line("END");
    for (uint64_t expected : {7, 8, 10, 11}) {
        Packet4 p = TakePacket4(v4);
        EXPECT_EQ(p.sequence, expected);
        EXPECT_EQ(p.station, "XX_ABC");
    }
    EXPECT_FALSE(v4.Fill(v4.buffer().size() + 1, 0.3));
}

TEST(SeedLinkServer, AWindowOlderThanTheBufferComesFromTheRingFiles) {
    // Declared before the fixture, so the ring directory outlives the server that reads from it.
    test::TempDir rings;
    // XX.ABC..HHZ's ring holds 12:00:00 to 12:01:00; the buffer begins at 12:00:30.
    ASSERT_NO_FATAL_FAILURE(test::WriteRingFile(rings.path(), 1, MakeTime(2026, 12, 18, 12), 60, 10,
                                                [](int64_t k) { return static_cast<int32_t>(k); }, 0));
    SeedSettings settings;
    ServerFixture f(settings);
    // The fixture's constructor has already started a server without rings, and the directories
    // take effect at the next start.
    f.Stop();
    f.ringDirs = {rings.path(), "", ""};
    f.Start();
    // Starting at second 30, stream 0 begins with 300, the same value the ring holds for that
    // time. From 12:00:30 on both sources have the data, and the client must get it once.
    Feed feed(30);
    feed.Add(*f.buffer, 2);  // 12:00:30 to 12:00:49.9 of every stream
    SeedLinkClient c(f.port());
    c.Line("STATION ABC XX");
    c.Line("SELECT HHZ");
    // The window opens a minute before the ring's first sample and closes inside the buffer's
    // second record, which is sent whole. That gives 50 s or 500 samples.
    c.Line("TIME 2026,12,18,11,59,00 2026,12,18,12,00,45");
    c.Line("END");
    for (int k = 0; k < 3; ++k) ASSERT_EQ(c.TakeLine(), "OK");
    std::vector<int32_t> samples;
    SeedTime expected = kStart;
    for (int k = 0; k < 20; ++k) {
        std::string head = c.Take(3);
        if (head == "END") break;
        // Put back, because TakePacket expects the whole 8-byte header. The first three bytes were
        // taken to see whether END or a packet comes next.
        c.buffer().insert(0, head);
        Received r = TakePacket(c);
        ASSERT_FALSE(r.sequence.empty());
        EXPECT_EQ(Stream(r.record), "XX.ABC..HHZ");
        EXPECT_EQ(r.record.startMicros, expected) << k;
        // At 10 Hz a sample lasts 100000 microseconds, so this is where the next record must
        // start, across the change from ring to buffer as well.
        expected = r.record.startMicros + r.record.sampleCount * 100000LL;
        samples.insert(samples.end(), r.record.samples.begin(), r.record.samples.end());
    }
    // 12:00:00 to 12:00:29.9 from the ring (values 0 to 299), then the buffer's two records.
    ASSERT_EQ(samples.size(), 500u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(samples[i], i);
    EXPECT_EQ(samples[300], 300);  // the buffer's first sample of stream 0 at 12:00:30
    EXPECT_EQ(expected, kStart + 50 * 1000000LL);
}

TEST(SeedLinkServer, AWindowOlderThanTheRingsComesFromTheArchiveThenGoesOnLive) {
    test::TempDir rings;
    // The ring of XX.ABC..HHZ went round: it begins at 12:00:00, with values
    // of its own, so that a packet from it would show.
    ASSERT_NO_FATAL_FAILURE(test::WriteRingFile(rings.path(), 1, MakeTime(2026, 12, 18, 12), 30, 10,
                                                [](int64_t k) { return static_cast<int32_t>(900000 + k); }, 0));
    SeedSettings settings;
    settings.sdsArchive = true;
    ServerFixture f(settings);
    f.Stop();
    f.settings.sdsDir = f.dir.Sub("sds");
    f.ringDirs = {rings.path(), "", ""};
    f.Start();
    SdsArchive archive;
    OpenSdsArchive(archive, f.settings.sdsDir, kStreams);
    Feed feed(-60);
    feed.Add(*f.buffer, 6, &archive, false);  // 11:59:00 to 11:59:59.9 only in the archive
    feed.Add(*f.buffer, 3, &archive, true);   // 12:00:00 to 12:00:29.9 in both
    SyncSdsArchive(archive);
    // Samples of stream 0 are second * 10 + i: one run of consecutive values shows no gap and no repeat.
    auto expectRun = [](const std::vector<int32_t>& samples, int32_t first, size_t count) {
        ASSERT_EQ(samples.size(), count);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(samples[i], first + static_cast<int32_t>(i)) << i;
    };
    {
        SeedLinkClient c(f.port());
        for (const char* line : {"STATION ABC XX", "SELECT HHZ", "TIME 2026,12,18,11,59,30"}) {
            c.Line(line);
            ASSERT_EQ(c.TakeLine(), "OK") << line;
        }
        c.Line("END");
        std::vector<int32_t> samples;
        for (int k = 0; k < 6; ++k) {
            Received r = TakePacket(c);
            ASSERT_FALSE(r.sequence.empty()) << k;
            EXPECT_EQ(Stream(r.record), "XX.ABC..HHZ");
            samples.insert(samples.end(), r.record.samples.begin(), r.record.samples.end());
        }
        expectRun(samples, -300, 600);  // 11:59:30 to 12:00:29.9
        feed.Add(*f.buffer, 1, &archive, true);
        Received live = TakePacket(c);
        EXPECT_EQ(live.record.samples.front(), 300);
        EXPECT_EQ(live.sequence, "00000A");  // the buffer held packets 1 to 9
    }
    {
        SeedLinkClient c(f.port());
        for (const char* line : {"SLPROTO 4.0", "STATION XX_ABC", "SELECT *_H_H_Z",
                                 "DATA -1 2026-12-18T11:59:45Z 2026-12-18T12:00:05Z"}) {
            c.Line(line);
            ASSERT_EQ(c.TakeLine(), "OK") << line;
        }
        c.Line("ENDFETCH");
        std::vector<int32_t> samples;
        for (int k = 0; k < 3; ++k) {
            Packet4 p = TakePacket4(c);
            ASSERT_EQ(p.format, "2D") << k;
            samples.insert(samples.end(), p.record.samples.begin(), p.record.samples.end());
        }
        expectRun(samples, -200, 300);  // the records of 11:59:40, 11:59:50 and 12:00:00
        EXPECT_EQ(c.Take(3), "END");
    }
    CloseSdsArchive(archive);
}

TEST(SeedLinkServer, BadClientsAreTurnedAwayWithALogLine) {
    // Tight limits, so that the client count, the send queue and the stall time can each be
    // reached within seconds.
    SeedSettings s;
    s.seedLinkMaxClients = 3;
    s.seedLinkClientQueueKB = 16;
    s.seedLinkStallSeconds = 1;
    ServerFixture f(s);
    {
        SeedLinkClient c(f.port());
        // 300 characters without a line end: the server must give up on the line and not go on
        // collecting it.
        c.Send(std::string(300, 'A'));
        EXPECT_EQ(c.TakeLine(), "ERROR");
        EXPECT_TRUE(c.WaitClosed());
        EXPECT_TRUE(f.log.WaitFor("sent a line longer than 255 characters; disconnected.", 5));
    }
    {
        // A flood of connections: three are served, the rest are closed at once.
        std::vector<std::unique_ptr<SeedLinkClient>> flood;
        for (int k = 0; k < 3; ++k) {
            flood.push_back(std::make_unique<SeedLinkClient>(f.port()));
            flood.back()->Line("HELLO");
            // Waiting for each greeting makes sure that the server has taken up all three clients
            // before the fourth connects.
            EXPECT_EQ(flood.back()->TakeLine().rfind("SeedLink", 0), 0u);
            flood.back()->TakeLine();
        }
        SeedLinkClient refused(f.port());
        // Connecting may still succeed, as the system completes it on its own; being refused shows
        // in the close.
        EXPECT_TRUE(refused.WaitClosed());
        EXPECT_TRUE(f.log.WaitFor("the limit of 3 clients is reached.", 5));
    }
    // (The flood's clients are gone once the server has seen them go.)
    ASSERT_TRUE(test::WaitUntil([&] { return f.log.Count("disconnected.") >= 4; }, 10));
    // A client that stops reading is dropped; the buffer takes every packet meanwhile.
    SeedLinkClient slow(f.port(), 4096);
    slow.Line("DATA");
    Feed feed;
    // Either limit may strike first, the full queue or the stall time, so both messages count.
    auto dropped = [&] { return f.log.Contains("does not read its data") || f.log.Contains("has not taken its data"); };
    // At most 400 rounds of 5 records for 3 streams, 6000 packets of 520 bytes or about 3 MB, far
    // beyond the 16 KB queue and the small receive buffer.
    for (int k = 0; k < 400 && !dropped(); ++k) {
        feed.Add(*f.buffer, 5);
        ::usleep(5000);
    }
    EXPECT_TRUE(test::WaitUntil(dropped, 5));
    uint64_t oldest, next;
    PacketRange(*f.buffer, oldest, next);
    // One round of 5 records takes second to 50, which gives 50 / 10 * 3 = 15 packets and a next
    // number of 16. A lower number would mean that the stalled client had held up the station.
    EXPECT_EQ(next - 1, feed.second / 10 * kStreams.size());
    SeedLinkClient after(f.port());
    after.Line("HELLO");
    EXPECT_EQ(after.TakeLine().rfind("SeedLink", 0), 0u);
}

}  // namespace
}  // namespace tremora
