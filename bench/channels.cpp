// Channel block processing: the copy into the block memory, the running
// mean, the band-pass filter and the STA/LTA detector, per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "channels/channel_config.h"
#include "channels/channel_processing.h"
#include "devices/framework/sample_block.h"

namespace tremora {
namespace {

constexpr uint16_t kSamples = 250;  // one second at 250 samples per second

void ProcessBlocks(benchmark::State& state, bool filter, bool detector) {
    ChannelConfig config;
    config.filterEnabled = filter;
    config.triggerEnabled = detector;
    config.filterLow = 1.0f;
    config.filterHigh = 10.0f;
    ChannelProcessing p;
    const uint16_t slotSize = static_cast<uint16_t>(SampleBlockSize(kSamples));
    PrepareChannelProcessing(p, kSamples, slotSize, 1000, kSamples, config);
    if (filter) PrepareChannelFilter(p, config.filterLow, config.filterHigh);

    // A minute of device ring with a noisy wave in it.
    const uint32_t ringSlots = 60;
    std::vector<uint8_t> ring(size_t(ringSlots) * slotSize);
    for (uint32_t s = 0; s < ringSlots; ++s) {
        SampleBlock header;
        header.slot = s;
        header.time = MakeTime(2026, 12, 18, 11, 0, int(s));
        uint8_t* slot = ring.data() + size_t(s) * slotSize;
        EncodeSampleBlockHeader(header, slot);
        for (uint16_t i = 0; i < kSamples; ++i)
            PutSample(slot, i, int32_t(5000 * std::sin(0.07 * (s * kSamples + i)) + (i * 7919) % 211 - 105));
    }
    uint32_t s = 0;
    for (auto _ : state) {
        BlockOutcome outcome = ProcessBlock(p, ring.data() + size_t(s) * slotSize);
        benchmark::DoNotOptimize(outcome);
        s = s + 1 == ringSlots ? 0 : s + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}

void CopyAndMean(benchmark::State& state) { ProcessBlocks(state, false, false); }
void WithFilter(benchmark::State& state) { ProcessBlocks(state, true, false); }
void WithDetector(benchmark::State& state) { ProcessBlocks(state, false, true); }
void FilterAndDetector(benchmark::State& state) { ProcessBlocks(state, true, true); }

BENCHMARK(CopyAndMean);
BENCHMARK(WithFilter);
BENCHMARK(WithDetector);
BENCHMARK(FilterAndDetector);

}  // namespace
}  // namespace tremora

BENCHMARK_MAIN();
