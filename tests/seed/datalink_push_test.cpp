// DataLink push against a small DataLink server on 127.0.0.1: every record
// arrives once and in order across a lost connection, a restart of the data
// centre and a restart of the station; refusals are logged.
#include <gtest/gtest.h>

#include <set>

#include "seed/datalink_push.h"
#include "seed/packet_buffer.h"
#include "tests/seed/seed_station.h"
#include "tests/support/datalink_server.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/station.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

const SeedTime kStart = SeedTimeFromStamp(MakeTime(2026, 12, 18, 12));

// Two streams, one record of 10 s at 10 Hz each per call, into the buffer.
struct Records {
    StreamPacker packers[2];
    int64_t second = 0;
    Records() {
        InitPacker(packers[0], {"XX", "ABC", "", "HHZ"}, 0, 10.0);
        InitPacker(packers[1], {"XX", "ABC", "00", "HHN"}, 1, 10.0);
    }
    void Add(PacketBuffer& buffer, int count) {
        for (int k = 0; k < count; ++k, second += 10)
            for (StreamPacker& p : packers) {
                std::vector<int32_t> s(100);
                for (int i = 0; i < 100; ++i) s[i] = static_cast<int32_t>(second * 10 + i);
                SeedRecordSink sink = [&](const SeedRecord& r) { AppendPacket(buffer, r); };
                PackSamples(p, kStart + second * 1000000, 2, false, false, s.data(), s.size(), sink);
                FlushPacker(p, sink);
            }
    }
};

struct PushFixture {
    test::TempDir dir;
    PacketBuffer buffer;
    test::LogRecorder log;
    DataLinkPusher* pusher = nullptr;
    PushFixture() {
        std::string error;
        EXPECT_TRUE(OpenPacketBuffer(buffer, dir.Sub("packets.buf"), 1, error)) << error;
    }
    ~PushFixture() {
        StopPusher();
        ClosePacketBuffer(buffer);
    }
    void StartPusher(uint16_t port) {
        std::string error;
        pusher = StartDataLinkPusher("127.0.0.1:" + std::to_string(port), dir.Sub("DataLink"), &buffer, error);
        ASSERT_NE(pusher, nullptr) << error;
    }
    void StopPusher() {
        StopDataLinkPusher(pusher);
        pusher = nullptr;
    }
    // The server's state as status shows it.
    DataLinkServerState State() const {
        for (const DataLinkServerState& s : DataLinkSnapshot()) return s;
        return {};
    }
    bool CaughtUp(const test::DataLinkServer& server, size_t count) {
        return test::WaitUntil([&] { return server.Count() >= count && State().lagPackets == 0; }, 20);
    }
};

TEST(DataLinkPush, EveryRecordArrivesOnceAndInOrderAcrossLostConnectionsAndRestartsOfBothSides) {
    PushFixture f;
    test::DataLinkServer server;
    ASSERT_TRUE(server.Start());
    uint16_t port = server.port();
    Records records;
    records.Add(f.buffer, 3);  // made before DataLink was set up: not sent
    ASSERT_NO_FATAL_FAILURE(f.StartPusher(port));
    records.Add(f.buffer, 15);
    ASSERT_TRUE(f.CaughtUp(server, 30));
    EXPECT_EQ(f.State().state, "connected");
    ASSERT_EQ(server.Identities().size(), 1u);
    EXPECT_EQ(server.Identities()[0].rfind("ID Tremora:", 0), 0u);

    // The data centre goes away while the station records on, and comes back.
    server.Stop();
    records.Add(f.buffer, 10);
    EXPECT_TRUE(f.log.WaitFor("DataLink 127.0.0.1:" + std::to_string(port) + ": connection lost: the server closed "
                              "the connection; trying again in 1 s.", 10));
    EXPECT_TRUE(test::WaitUntil([&] { return f.State().state == "waiting" && f.State().lagPackets == 20; }, 10));
    ASSERT_TRUE(server.Start(port));
    ASSERT_TRUE(f.CaughtUp(server, 50));

    // The station stops right after its last records, which still go out;
    // both sides restart; the station goes on from its position.
    records.Add(f.buffer, 2);
    f.StopPusher();
    EXPECT_EQ(server.Count(), 54u);
    server.Stop();
    records.Add(f.buffer, 5);
    ASSERT_TRUE(server.Start(port));
    ASSERT_NO_FATAL_FAILURE(f.StartPusher(port));
    records.Add(f.buffer, 5);
    ASSERT_TRUE(f.CaughtUp(server, 74));

    // Exactly the buffer's packets from the fourth record on, once each, in order.
    std::vector<test::DataLinkServer::Stored> stored = server.Records();
    ASSERT_EQ(stored.size(), 74u);
    std::set<std::string> seen;
    for (size_t k = 0; k < stored.size(); ++k) {
        Packet p;
        ASSERT_TRUE(ReadPacket(f.buffer, 7 + k, p));
        EXPECT_EQ(stored[k].record, std::string(reinterpret_cast<const char*>(p.record), 512)) << k;
        EXPECT_EQ(stored[k].streamId, k % 2 ? "XX_ABC_00_HHN/MSEED" : "XX_ABC__HHZ/MSEED") << k;
        EXPECT_EQ(stored[k].start, p.start);
        EXPECT_EQ(stored[k].end, p.start + 99 * 100000);
        EXPECT_TRUE(seen.insert(stored[k].record).second) << "record " << k << " twice";
    }
}

TEST(DataLinkPush, RefusalsAreLoggedAndCostNothingElse) {
    {
        // A server that does not let this address write.
        PushFixture f;
        test::DataLinkServer server(false);
        ASSERT_TRUE(server.Start());
        ASSERT_NO_FATAL_FAILURE(f.StartPusher(server.port()));
        EXPECT_TRUE(f.log.WaitFor("cannot connect: the server does not let this station write", 10));
        EXPECT_TRUE(test::WaitUntil([&] { return f.State().state == "refused"; }, 10));
    }
    {
        // One record answered ERROR: logged and skipped, the rest arrive.
        PushFixture f;
        test::DataLinkServer server;
        server.RefuseWrite(3);
        ASSERT_TRUE(server.Start());
        ASSERT_NO_FATAL_FAILURE(f.StartPusher(server.port()));
        Records records;
        records.Add(f.buffer, 4);
        ASSERT_TRUE(f.CaughtUp(server, 7));
        EXPECT_EQ(server.Count(), 7u);
        EXPECT_TRUE(f.log.Contains("the server refused record 3: ERROR 0 14 write refused.; it is skipped."));
        EXPECT_EQ(f.State().refused, 1u);
        EXPECT_EQ(f.State().written, 7u);
    }
    {
        // An address that is not HOST:PORT.
        PacketBuffer buffer;
        std::string error;
        EXPECT_EQ(StartDataLinkPusher("datacentre.example", "/tmp", &buffer, error), nullptr);
        EXPECT_EQ(error, "DataLinkServer \"datacentre.example\" is not HOST:PORT; nothing is pushed there.");
    }
}

}  // namespace
}  // namespace tremora
