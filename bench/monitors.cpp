// What the monitors cost the station: the channel monitor's drawing of one
// block at 250 samples per second (one block a second), and a second of the
// activity monitor with 208 channels (a block on every row, three timer ticks),
// each with the copies handed to the window.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cmath>

#include "devices/framework/sample_block.h"
#include "monitors/activity_monitor.h"
#include "monitors/channel_monitor.h"

namespace tremora {
namespace {

// With one-second blocks the ring holds a minute, and the benchmarks go round it by taking the
// slot number modulo this.
constexpr uint32_t kSlots = 60;

// The sine runs on from slot to slot: with 250 samples, slot 1 starts at phase 12.5, where slot 0
// would have continued. Only the step from slot 59 back to slot 0 breaks the wave.
std::vector<uint8_t> SineMemory(uint16_t samplesPerBlock) {
    const size_t slotSize = SampleBlockSize(samplesPerBlock);
    std::vector<uint8_t> memory(slotSize * kSlots);
    for (uint32_t s = 0; s < kSlots; ++s) {
        uint8_t* slot = memory.data() + slotSize * s;
        SampleBlock h;
        h.time = MakeTime(2026, 12, 18, 12, 0, static_cast<int>(s % 60));
        h.timeQuality = 2;
        EncodeSampleBlockHeader(h, slot);
        for (uint16_t i = 0; i < samplesPerBlock; ++i)
            PutSample(slot, i, static_cast<int32_t>(2000 * std::sin((s * samplesPerBlock + i) * 0.05)));
    }
    return memory;
}

void ChannelMonitorBlockAt250(benchmark::State& state) {
    // The monitor gets just a pointer into this vector, which must therefore outlive it and not be
    // resized.
    std::vector<uint8_t> memory = SineMemory(250);
    ChannelMonitor m;
    m.name = ChannelMonitorName(1);
    m.sampleRate = m.samplesPerBlock = 250;
    m.slotSize = static_cast<uint16_t>(SampleBlockSize(250));
    m.slotCount = kSlots;
    m.blockMemory = memory.data();
    // The benchmark's argument is the reduction in percent, and 0 switches the reduction off.
    m.settings.reductionEnabled = state.range(0) > 0;
    m.settings.reductionPercent = static_cast<uint8_t>(state.range(0));
    PrepareChannelMonitor(m, 1920, 1080);
    LayOutMonitor(m, 1200, 400);
    for (uint32_t s = 0; s < 2; ++s) MonitorBlock(m, s);  // learning
    // Timing carries on from the two blocks already drawn, so the slots stay in sequence.
    uint32_t slot = 2;
    for (auto _ : state) {
        for (const QRect& changed : MonitorBlock(m, slot)) benchmark::DoNotOptimize(m.picture.copy(changed).bits());
        slot = (slot + 1) % kSlots;
    }
    state.SetLabel("one block = one second of station time");
}
BENCHMARK(ChannelMonitorBlockAt250)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

void ActivityMonitorSecondOf208Rows(benchmark::State& state) {
    std::vector<uint8_t> memory = SineMemory(100);
    ActivityMonitor a;
    for (int i = 0; i < kActivityMaxRows; ++i) {
        ChannelRow r;
        std::snprintf(r.info.name, sizeof r.info.name, "Channel%02d", i + 1);
        // The number is a single byte, which 208 rows still fit.
        r.info.number = static_cast<uint8_t>(i + 1);
        std::snprintf(r.info.station, sizeof r.info.station, "ST%03d", i);
        std::snprintf(r.info.deviceName, sizeof r.info.deviceName, "Internal Wave-Generator");
        r.info.triggerEnabled = 1;
        r.info.ringBufferEnabled = 1;
        // These thread numbers are made up and no such threads run. They only have to be distinct
        // and match the ones passed to ActivityData and ActivityDataWritten below.
        r.channelThread = 1000 + i;
        r.ringBufferThread = 2000 + i;
        // All rows share one block memory, so the same slot number is valid for each of them.
        r.memory.blockMemory = memory.data();
        r.memory.slotCount = kSlots;
        r.memory.slotSize = static_cast<uint16_t>(SampleBlockSize(100));
        r.memory.samplesPerBlock = 100;
        a.rows.push_back(r);
    }
    PrepareActivityMonitor(a);
    uint32_t slot = 0;
    ChannelState channelState;
    channelState.sta = 12.5;
    channelState.lta = 10.25;
    for (auto _ : state) {
        for (int tick = 0; tick < 3; ++tick) {
            // The blocks arrive in the first of the three ticks only. Changed rows are drawn after
            // each channel's block and not once for all, so an iteration with 208 rows makes 208 +
            // 3 = 211 drawing passes.
            if (tick == 0)
                for (int i = 0; i < kActivityMaxRows; ++i) {
                    ActivityData(a, 1000 + i, slot, &channelState);
                    ActivityDataWritten(a, 2000 + i);
                    for (const QRect& r : DrawChangedRows(a)) benchmark::DoNotOptimize(a.picture.copy(r).bits());
                }
            ActivityTick(a);
            for (const QRect& r : DrawChangedRows(a)) benchmark::DoNotOptimize(a.picture.copy(r).bits());
        }
        slot = (slot + 1) % kSlots;
    }
    state.SetLabel("one iteration = one second of station time");
}
BENCHMARK(ActivityMonitorSecondOf208Rows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tremora

// The usual benchmark main macro is not used because the Qt application object must exist before
// any benchmark draws.
int main(int argc, char** argv) {
    // Qt chooses its platform when the application object is constructed, so this must be set
    // first; with offscreen no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
