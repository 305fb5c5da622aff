// The standard data output: records packed per second, the latency from a
// block to its packet at a SeedLink client, and what serving many clients
// for a 208-channel station costs the server.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "seed/mseed_records.h"
#include "seed/packet_buffer.h"
#include "seed/seedlink_server.h"

namespace tremora {
namespace {

// Each value depends on the absolute sample index first + i, so blocks made for consecutive values
// of first join without a step. The remainder term adds a spread of -200 to 200 to the sine, so
// the differences between neighbouring samples are not perfectly smooth.
std::vector<int32_t> Block(int64_t first, int samples) {
    std::vector<int32_t> s(samples);
    for (int i = 0; i < samples; ++i)
        s[i] = static_cast<int32_t>(20000 * std::sin(0.05 * (first + i)) + ((first + i) * 7919) % 401 - 200);
    return s;
}

// An iteration packs one second of data, 100 samples at 100 per second. The 60 blocks are prepared
// before the loop so that computing them is not timed. They repeat while the time stamps run on:
// iteration 60 packs the samples of block 0 again, 60 seconds later.
void PackRecords(benchmark::State& state) {
    StreamPacker p;
    InitPacker(p, SeedStreamName{"XX", "ABC", "", "HHZ"}, 0, 100.0);
    std::vector<std::vector<int32_t>> blocks;
    for (int b = 0; b < 60; ++b) blocks.push_back(Block(b * 100, 100));
    int64_t records = 0, b = 0;
    SeedRecordSink sink = [&records](const SeedRecord&) { ++records; };
    for (auto _ : state) {
        PackSamples(p, 1797591600000000LL + b * 1000000, 2, false, false, blocks[b % 60].data(), 100, sink);
        ++b;
    }
    // kIsRate divides the count by the measured time. The sink counts finished records, so samples
    // still waiting in the packer are in the second rate but not in the first.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(b * 100), benchmark::Counter::kIsRate);
}
BENCHMARK(PackRecords);

// Opens a client on the loopback address and sends the SeedLink DATA command that starts the
// stream. The caller owns the descriptor. A failed connection gives -1, which poll ignores, so
// Drain waits out its second on it and returns false.
int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const char* command = "DATA\r\n";
    (void)!::send(fd, command, 6, 0);
    return fd;
}

// Reads `bytes` from the socket; false on a time-out of a second.
bool Drain(int fd, size_t bytes) {
    char buffer[65536];
    while (bytes > 0) {
        pollfd p{fd, POLLIN, 0};
        // The second applies to each wait and not to the whole read, so a slow but steady stream
        // passes.
        if (::poll(&p, 1, 1000) <= 0) return false;
        // Reading no more than the bytes still wanted leaves a following packet in the socket for
        // the next call.
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, bytes), 0);
        if (n <= 0) return false;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// A server with its own packet buffer in a temporary directory, for the length of one benchmark.
// The server is given the address of the buffer member, so the object must stay where it was
// built.
struct Bench {
    std::string dir;
    PacketBuffer buffer;
    SeedLinkServer* server = nullptr;
    explicit Bench(size_t streams, uint32_t maxClients = 1000) {
        dir = std::filesystem::temp_directory_path() / ("tremora-bench-seed-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string error;
        OpenPacketBuffer(buffer, dir + "/packets.buf", 64, error);
        SeedSettings s;
        // Port 0 lets the system pick a free port; SeedLinkServerPort tells the clients which one
        // it was.
        s.seedLinkListen = "127.0.0.1:0";
        s.seedLinkMaxClients = maxClients;
        // This is 65536 KB. ServeClients appends a whole minute, 2496 packets of 520 bytes or
        // about 1.3 MB, before it reads from the first client, so the queue needs room for that
        // much.
        s.seedLinkClientQueueKB = 1 << 16;
        std::vector<SeedStreamName> names;
        for (size_t i = 0; i < streams; ++i) names.push_back({"XX", "S" + std::to_string(i), "", "HHZ"});
        server = StartSeedLinkServer(s, names, {}, &buffer, error);
    }
    ~Bench() {
        // The server stops first because it works on the buffer, and the directory goes last
        // because the buffer's file lies in it.
        StopSeedLinkServer(server);
        ClosePacketBuffer(buffer);
        std::filesystem::remove_all(dir);
    }
};

// A block that completes a record, to the packet read by a client: the
// station's own share of the latency (SeedLinkFlush comes on top).
void BlockToPacketLatency(benchmark::State& state) {
    Bench bench(1);
    int fd = Connect(SeedLinkServerPort(bench.server));
    // Gives the server time to take the connection and the DATA command before the first packet is
    // appended.
    usleep(100000);
    StreamPacker p;
    InitPacker(p, SeedStreamName{"XX", "S0", "", "HHZ"}, 0, 100.0);
    std::vector<int32_t> block = Block(0, 100);
    SeedRecordSink sink = [&bench](const SeedRecord& r) { AppendPacket(bench.buffer, r); };
    int64_t b = 0;
    for (auto _ : state) {
        PackSamples(p, 1797591600000000LL + b++ * 1000000, 2, false, false, block.data(), 100, sink);
        // Without the flush the packer could hold the samples back for a fuller record, and Drain
        // would time out waiting for this iteration's packet.
        FlushPacker(p, sink);
        if (!Drain(fd, 520)) {
            state.SkipWithError("no packet");
            break;
        }
    }
    ::close(fd);
}
// The latency is mostly waiting in poll, which uses no CPU time, so the real time is what counts.
BENCHMARK(BlockToPacketLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

double CpuSeconds(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// A minute of a 208-channel station at 100 samples per second (a record per
// channel and 5 s: 2496 packets) to every client: the server's CPU time per
// minute of data, as a share of one core.
void ServeClients(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const int channels = 208, packetsPerMinute = channels * 12;
    Bench bench(channels);
    std::vector<int> fds;
    for (int c = 0; c < clients; ++c) fds.push_back(Connect(SeedLinkServerPort(bench.server)));
    usleep(200000);
    std::vector<StreamPacker> packers(channels);
    for (int i = 0; i < channels; ++i) InitPacker(packers[i], SeedStreamName{"XX", "S" + std::to_string(i), "", "HHZ"}, i, 100.0);
    std::vector<SeedRecord> minute;
    SeedRecordSink keep = [&minute](const SeedRecord& r) { minute.push_back(r); };
    // Time is the outer loop, so the packets of all channels for one 5-second step come before
    // those of the next, as a live station would deliver them. Packing happens here, outside the
    // timed loop.
    for (int k = 0; k < 12; ++k)
        for (int i = 0; i < channels; ++i) {
            std::vector<int32_t> s = Block(k * 500, 500);
            PackSamples(packers[i], 1797591600000000LL + k * 5000000LL, 2, false, false, s.data(), s.size(), keep);
            FlushPacker(packers[i], keep);
        }
    double serverCpu = 0;
    for (auto _ : state) {
        double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), own = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (const SeedRecord& r : minute) AppendPacket(bench.buffer, r);
        for (int fd : fds)
            if (!Drain(fd, minute.size() * 520)) {
                state.SkipWithError("a client missed packets");
                break;
            }
        // The CPU time of the process less that of this thread leaves the other threads, which do
        // the serving. If the process used 0.30 s and this thread 0.18 s for appending and
        // reading, 0.12 s is added.
        serverCpu += (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - own);
    }
    for (int fd : fds) ::close(fd);
    double minutes = static_cast<double>(state.iterations());
    // One iteration stands for 60 seconds of data, however fast it ran: 0.9 s of CPU over 3
    // iterations is 0.9 / 180, or 0.5 % of a core.
    state.counters["server_core_%"] = serverCpu / (minutes * 60.0) * 100.0;
    state.counters["packets/min"] = packetsPerMinute;
}
BENCHMARK(ServeClients)->Arg(1)->Arg(10)->Arg(100)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tremora

BENCHMARK_MAIN();
