// The network trigger's work per second of a full station (208 trig
// channels): one detection tick, one block entered per channel; and the event
// writer's work for an event of 208 channels x 120 s at 250 samples per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "devices/framework/sample_block.h"
#include "ringbuffer/record_file.h"
#include "trigger/event_files.h"
#include "trigger/trigger_detector.h"

namespace tremora {
namespace {

constexpr int kRows = 208;

// Builds a detector with all its rows and runs the first tick, so that the benchmarks start from a
// detector already in step with now. The rows have to be in place before SizeDetector, and the
// reset follows the sizing.
TriggerDetector FullDetector(const TimeStamp& now) {
    TriggerDetector d;
    d.set.minChannels = 3;
    // Seconds resets the detector after 60000 one-second ticks, a count that stays below this
    // limit.
    d.set.maxDuration = 65535;
    for (int r = 0; r < kRows; ++r) {
        TrigChannel row;
        // Channel numbers run from 1 to 208, which fits the 8-bit field.
        row.channelNumber = static_cast<uint8_t>(r + 1);
        row.memoryInfo.blockDuration = 1000;
        row.blockSeconds = 1;
        d.rows.push_back(row);
    }
    SizeDetector(d);
    ResetDetector(d);
    DetectionTick(d, now);
    return d;
}

// Each row gets the block of the second before every tick; triggered or not.
void Seconds(benchmark::State& state, bool triggered, bool enterBlocks) {
    TimeStamp now = MakeTime(2026, 12, 18, 11, 0, 0);
    TriggerDetector d = FullDetector(now);
    SampleBlock block;
    block.triggerFlag = triggered ? 1 : 0;
    uint32_t ticks = 0;
    for (auto _ : state) {
        AddSeconds(now, 1);
        DetectionTick(d, now);
        // Nothing here writes the event out, so the loop takes the request itself: it clears the
        // flag and the event rows, and detection can go on.
        if (d.dumpPending) {
            d.dumpPending = false;
            ClearEventRows(d);
        }
        // The block carries the second before the tick: with now at 11:00:05 it is stamped
        // 11:00:04.
        block.time = now;
        SubtractSeconds(block.time, 1);
        if (enterBlocks) {
            for (int r = 0; r < kRows; ++r) EnterBlock(d, r, block);
        } else if (triggered) {
            // Keep the span triggered without the cost of entering blocks.
            for (int r = 0; r < kRows; ++r) DetectorCell(d, r, 22) = 0;
        }
        // Starts the detector afresh after 60000 simulated seconds (16 h 40 min), so that an event
        // held open by constant triggers does not grow for as long as the benchmark runs. The
        // reset is timed, but spread over that many ticks.
        if (++ticks == 60000) {
            ticks = 0;
            ResetDetector(d);
        }
        benchmark::DoNotOptimize(d.inEvent);
    }
}

void BM_Tick208Quiet(benchmark::State& state) { Seconds(state, false, false); }
void BM_Tick208InEvent(benchmark::State& state) { Seconds(state, true, false); }
// The argument chooses between quiet blocks (0) and triggered ones (1); both enter a block for
// each row after the tick.
void BM_Second208Channels(benchmark::State& state) { Seconds(state, state.range(0) != 0, true); }

void BM_EnterBlock(benchmark::State& state) {
    TimeStamp now = MakeTime(2026, 12, 18, 11, 0, 0);
    TriggerDetector d = FullDetector(now);
    SampleBlock block;
    // The block lies 1.5 seconds before the detector's only tick. Neither time moves during the
    // loop, so the same second is entered again and again.
    block.time = MakeTime(2026, 12, 18, 10, 59, 58, 500);
    block.triggerOffset = 370;
    uint32_t i = 0;
    for (auto _ : state) {
        // The flag and the row both follow i, and the number of rows is even, so a row gets the
        // same flag on each round: odd rows are triggered, even rows are not.
        block.triggerFlag = ++i & 1;
        benchmark::DoNotOptimize(EnterBlock(d, static_cast<int>(i % kRows), block));
    }
}

void BM_WriteEvent208x120s(benchmark::State& state) {
    constexpr uint16_t kSamplesPerBlock = 250;
    constexpr uint32_t kBlocks = 120;
    constexpr uint32_t kSlots = 300;
    const uint16_t slotSize = static_cast<uint16_t>(SampleBlockSize(kSamplesPerBlock));
    // Owns the sample memory that the spans point into, so it has to outlive them. When the vector
    // grows it moves the pointers but not the arrays, and the addresses already stored in
    // memoryInfo stay valid.
    std::vector<std::unique_ptr<uint8_t[]>> memories;
    std::vector<ChannelSpan> spans(kRows);
    TimeStamp start = MakeTime(2026, 12, 18, 11, 0, 0);
    for (int c = 0; c < kRows; ++c) {
        memories.emplace_back(new uint8_t[size_t(slotSize) * kSlots]());
        for (uint32_t s = 0; s < kSlots; ++s)
            for (uint16_t i = 0; i < kSamplesPerBlock; ++i)
                PutSample(memories.back().get() + size_t(s) * slotSize, i, int32_t(c * 1000 + s * 7 + i));
        ChannelSpan& span = spans[c];
        span.station = "ST" + std::to_string(c % 1000);
        span.component = "S  Z";
        span.firstTime = start;
        span.memoryInfo = MemoryInfo{memories.back().get(), kSlots, slotSize, 1000, kSamplesPerBlock, 250};
        span.count = kBlocks;
        span.firstSlot = 250;  // wraps round the end of the memory
        // (250 + 120 - 1) % 300 = 69: the span takes the 50 slots 250 to 299 and then the 70 slots
        // 0 to 69, 120 blocks together.
        span.lastSlot = (250 + kBlocks - 1) % kSlots;
        span.samples = kBlocks * kSamplesPerBlock;
        span.duration = kBlocks;
    }
    std::vector<const ChannelSpan*> channels;
    // The addresses stay valid because spans got its full size at the start and does not grow.
    for (const ChannelSpan& s : spans) channels.push_back(&s);
    char pattern[] = "/tmp/tremora-bench-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    for (auto _ : state) {
        std::string path;
        CreateNewEventFile(dir, EventFileName(start, "BENCH", kRows), path);
        RecordFile file;
        file.Open(path);
        bool ok = WriteEventWaveform(file, "Benchmark", start, kBlocks, channels);
        file.Close();
        benchmark::DoNotOptimize(ok);
        // Removing the file is not part of the writer's work, so it is not timed. It also frees
        // the name, which is built from the same start time in each iteration.
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
    // Counts the sample bytes alone: 208 x 120 x 250 x 4 = 24,960,000 per event.
    state.SetBytesProcessed(int64_t(state.iterations()) * kRows * kBlocks * kSamplesPerBlock * 4);
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Tick208Quiet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick208InEvent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnterBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Second208Channels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteEvent208x120s)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tremora

BENCHMARK_MAIN();
