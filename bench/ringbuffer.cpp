// Ring buffers on disk: recording through the ring-buffer thread (a write
// per block against write passes, with the write calls each block costs)
// against a plain sequential write of the same bytes on the same disk, the
// creation of a 144-file ring, the backup's compression against gzip -6, and
// the listing of a ring's written files that export and history requests make.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/settings.h"
#include "devices/framework/sample_block.h"
#include "platform/files.h"
#include "ringbuffer/backup.h"
#include "ringbuffer/ring_create.h"
#include "ringbuffer/ring_files.h"
#include "ringbuffer/ringbuffer_thread.h"
#include "bench/scratch_dir.h"

namespace tremora {
namespace {

constexpr uint16_t kSamplesPerBlock = 100;  // 100 samples per second in one-second blocks
constexpr uint32_t kBlocksPerRun = 3600;    // one hour of one channel
constexpr uint32_t kSlots = 4096;
// A write pass of the ring thread takes 47 blocks of 443-byte slots (20 KB).
constexpr uint32_t kPassBytes = 47 * 4 * kSamplesPerBlock;

std::string BenchDir(const char* name) {
    std::string dir = JoinPath(ScratchDir("tremora-bench"), name);
    CreateDirectoryTree(dir);
    return dir;
}

int32_t Sample(uint64_t n) {
    return int32_t(5000 * std::sin(0.07 * double(n)) + int32_t((n * 7919) % 211) - 105);
}

RingBufferStartInfo RingStart(const std::string& dir, uint8_t* memory) {
    RingBufferStartInfo start;
    start.ringDir = JoinPath(dir, "ring");
    start.channelDir = JoinPath(dir, "channel");
    start.channelNumber = 1;
    start.station = "BNCH";
    start.component = "S  Z";
    start.networkName = "Bench";
    start.blockDuration = 1000;
    start.samplesPerBlock = kSamplesPerBlock;
    start.slotSize = static_cast<uint16_t>(SampleBlockSize(kSamplesPerBlock));
    start.sampleRate = kSamplesPerBlock;
    start.blockMemory = memory;
    start.slotCount = kSlots;
    CreateDirectoryTree(start.ringDir);
    CreateDirectoryTree(start.channelDir);
    return start;
}

void Request(ThreadId thread, uint32_t message) {
    MessageRecord record;
    SyncRequest(thread, message, record);
}

// The write calls this process has made (the kernel's count).
uint64_t WriteCalls() {
    std::string text;
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes("/proc/self/io", bytes)) return 0;
    text.assign(bytes.begin(), bytes.end());
    size_t at = text.find("syscw:");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 6, nullptr, 10);
}

// Argument: RngBufWritePasses (0: every block written as it arrives).
void RecordIntoRing(benchmark::State& state) {
    if (!RegistryThread()) StartThreadRegistry();
    Settings().rngBufWritePasses = static_cast<uint32_t>(state.range(0));
    std::string dir = BenchDir("record");
    const size_t slotSize = SampleBlockSize(kSamplesPerBlock);
    std::vector<uint8_t> memory(kSlots * slotSize);
    RingBufferStartInfo start = RingStart(dir, memory.data());
    RingBufferConfig config;
    ComputeRingGeometry(1000, kSamplesPerBlock, config);  // 1 day of 10-minute files
    RingBufferStatus status;
    CreateRing(start, config, status, nullptr);
    RingBlockWriter writer;
    ThreadId ring = StartRingBufferThread(start, &writer);

    // The channel's side costs a copy of prepared samples per block, so that
    // the time is the ring's.
    std::vector<uint8_t> samples(size_t(kBlocksPerRun) * kSamplesPerBlock * 4 + kSampleBlockHeaderSize);
    for (size_t i = 0; i < size_t(kBlocksPerRun) * kSamplesPerBlock; ++i) PutSample(samples.data(), i, Sample(i));
    TimeStamp time = MakeTime(2026, 12, 18, 0, 0, 0);
    uint32_t slot = 0;
    uint64_t writes = 0;
    for (auto _ : state) {
        uint64_t before = WriteCalls();
        Request(ring, TM_START);
        for (uint32_t b = 0; b < kBlocksPerRun; ++b) {
            uint8_t* p = memory.data() + slot * slotSize;
            SampleBlock header;
            header.slot = slot;
            header.time = time;
            header.timeQuality = 2;
            EncodeSampleBlockHeader(header, p);
            std::memcpy(p + kSampleBlockHeaderSize,
                        samples.data() + kSampleBlockHeaderSize + size_t(b) * kSamplesPerBlock * 4,
                        kSamplesPerBlock * 4);
            writer(slot);
            AddSeconds(time, 1.0);
            slot = (slot + 1) % kSlots;
        }
        Request(ring, TM_STOP);
        writes += WriteCalls() - before;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlocksPerRun * kSamplesPerBlock * 4);
    // A channel records a block a second: a 208-channel station makes 208
    // times a block's write calls every second.
    double perBlock = double(writes) / (double(state.iterations()) * kBlocksPerRun);
    state.counters["writes_per_block"] = perBlock;
    state.counters["station208_writes_per_s"] = perBlock * 208;
    PostThreadMessage(ring, TM_QUIT, 0, 0);
    WaitThreadGone(ring, 10);
}

// The same sample bytes written front to back into a new file, in pieces of
// one write pass; with flushEachPiece each piece is flushed as the ring does.
void PlainWrite(benchmark::State& state, bool flushEachPiece) {
    std::string path = JoinPath(BenchDir("plain"), "data");
    const size_t total = size_t(kBlocksPerRun) * kSamplesPerBlock * 4;
    std::vector<uint8_t> bytes(total);
    for (size_t i = 0; i < total / 4; ++i) PutSample(bytes.data() - kSampleBlockHeaderSize, i, Sample(i));
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (size_t done = 0; done < total; done += kPassBytes) {
            WriteAll(fd, bytes.data() + done, std::min<size_t>(kPassBytes, total - done));
            if (flushEachPiece) ::fdatasync(fd);
        }
        ::fdatasync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
void PlainWriteFlushedLikeTheRing(benchmark::State& state) { PlainWrite(state, true); }
void PlainWriteFlushedOnce(benchmark::State& state) { PlainWrite(state, false); }

void CreateRingOf144Files(benchmark::State& state) {
    std::string dir = BenchDir("create");
    RingBufferStartInfo start = RingStart(dir, nullptr);
    RingBufferConfig config;
    ComputeRingGeometry(1000, kSamplesPerBlock, config);
    for (auto _ : state) {
        RingBufferStatus status;
        if (!CreateRing(start, config, status, nullptr)) state.SkipWithError("CreateRing failed");
    }
    state.counters["files"] = config.fileCount;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(config.fileCount) * config.fileSize);
}

// A full ring file of 1000 samples per second and 10 minutes (2.4 MB).
std::string BackupSource() {
    static std::string path = [] {
        std::string p = JoinPath(BenchDir("backup"), "R00001-2026-12-18-0000-00-000600-2-BNCH_-S__Z");
        std::vector<uint8_t> bytes(2112 + 600000 * 4, ' ');
        for (size_t i = 0; i < 600000; ++i) PutSample(bytes.data() + 2108 - kSampleBlockHeaderSize, i, Sample(i));
        WriteWholeFile(p, bytes.data(), bytes.size());
        return p;
    }();
    return path;
}

void BackupCompression(benchmark::State& state) {
    std::string source = BackupSource();
    std::string copy = BackupCopyPath(BenchDir("backup-out"), source);
    for (auto _ : state)
        if (CompressFile(source, copy) != kBackupDone) state.SkipWithError("CompressFile failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * (2112 + 600000 * 4));
}

void GzipCommand(benchmark::State& state) {
    std::string source = BackupSource();
    std::string command = "gzip -6 -c '" + source + "' > '" + JoinPath(BenchDir("gzip-out"), "copy.gz") + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("gzip failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * (2112 + 600000 * 4));
}

// A ring as the export and SeedLink's history find it: fileCount finished
// ten-minute files (144 a day) and the file in use. The files hold no samples:
// the listing reads names, and the header of the file in use only.
std::string RingOfFinishedFiles(uint32_t fileCount) {
    std::string dir = BenchDir(("spans-" + std::to_string(fileCount)).c_str());
    TimeStamp t = MakeTime(2026, 12, 18, 0, 0, 0);
    for (uint32_t n = 1; n <= fileCount; ++n) {
        RingFileInfo info;
        info.number = n;
        info.start = t;
        info.duration = 600;
        std::memcpy(info.station, "BNCH", 4);
        std::memcpy(info.component, "S  Z", 4);
        WriteWholeFile(JoinPath(dir, RingFileFinalName(info)), nullptr, 0);
        AddSeconds(t, 600);
    }
    WriteWholeFile(JoinPath(dir, RingFileInUseName(fileCount + 1)), nullptr, 0);
    return dir;
}

void ListSpansOfARing(benchmark::State& state) {
    const uint32_t fileCount = static_cast<uint32_t>(state.range(0));
    const std::string dir = RingOfFinishedFiles(fileCount);
    size_t listed = 0;
    for (auto _ : state) {
        std::vector<RingFileSpan> spans = ListRingFileSpans(dir);
        listed = spans.size();
        benchmark::DoNotOptimize(spans.data());
    }
    if (listed != fileCount + 1) state.SkipWithError("the ring's files were not all listed");
    state.counters["files"] = double(listed);
}

BENCHMARK(RecordIntoRing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainWriteFlushedLikeTheRing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainWriteFlushedOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CreateRingOf144Files)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BackupCompression)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListSpansOfARing)->Arg(144)->Arg(1008)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tremora
BENCHMARK_MAIN();
