// A day of a 250 samples-per-second channel drawn as a helicorder: 21.6
// million samples onto one page.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cmath>

#include "core/timestamp.h"
#include "pictures/plots.h"

namespace tremora {
namespace {

void HelicorderOfADayAt250(benchmark::State& state) {
    Helicorder h;
    h.dayStart = SeedTimeFromStamp(MakeTime(2026, 12, 18));
    h.minutesPerLine = static_cast<int>(state.range(0));
    // One run an hour, as ring files of an hour would give.
    for (int hour = 0; hour < 24; ++hour) {
        SampleRun r;
        r.start = h.dayStart + hour * 3600LL * 1000000;
        r.sampleRate = 250;
        r.samples.resize(3600 * 250);
        for (size_t i = 0; i < r.samples.size(); ++i)
            r.samples[i] = static_cast<int32_t>(300 * std::sin(i * 0.05) + (i * 7919) % 97);
        h.runs.push_back(std::move(r));
    }
    h.events = {{h.dayStart + 3600LL * 1000000 * 5, h.dayStart + 3600LL * 1000000 * 5 + 120LL * 1000000, "0500-00"}};
    for (auto _ : state) {
        QImage image = DrawHelicorder(h, 1200, 90 + HelicorderLines(h) * 14);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(HelicorderOfADayAt250)->Arg(15)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tremora

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
