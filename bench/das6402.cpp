// The analog board's reader on the simulated board: a 64-channel board at
// 250 samples per second runs on a fast simulated clock, and the process's
// CPU time is reported per second of station time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/settings.h"
#include "devices/das6402/das6402.h"
#include "devices/framework/device_table.h"
#include "platform/clock.h"

namespace tremora {
namespace {

// User and system time are summed over every thread of the process, so the work of the device's
// threads counts and not just that of the thread that asks.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BoardOfSixtyFourChannelsAt250(benchmark::State& state) {
    // The speed has to be in the environment before the clock is set up again, and both come
    // before the registry and device threads start.
    setenv("TREMORA_CLOCK_SPEED", "20", 1);
    ClockReinitialise();
    std::string dir = std::filesystem::temp_directory_path() / "tremora-bench-das6402";
    std::filesystem::remove_all(dir);
    Settings().devicesDir = JoinPath(dir, "Devices");
    Settings().daqBoards["0"] = "simulated";
    Das6402Config c;
    c.rate = 250;
    std::string deviceDir = DeviceDirectory(Das6402DeviceName(c));
    CreateDirectoryTree(deviceDir);
    // The configuration must be on disk before LoadDevices runs. The directory and the later
    // FindThread both use the name made from the same c.
    uint8_t record[kDas6402CnfSize];
    EncodeDas6402Cnf(c, record);
    WriteWholeFile(JoinPath(deviceDir, kDeviceCnfName), record, sizeof record);
    StartThreadRegistry();
    LoadDevices();
    StartDeviceThreads();
    ThreadId device = FindThread(Das6402DeviceName(c));
    const uint32_t stationSeconds = 20;
    for (auto _ : state) {
        MessageRecord record;
        double before = ProcessCpuSeconds();
        SyncRequest(device, TM_START, record);
        ClockSleep(stationSeconds * 1000);
        SyncRequest(device, TM_STOP, record);
        // Starting and stopping the device fall inside the measured span. With 0.5 s of CPU time
        // over 20 station seconds, this counter gives 25 ms and the next one 2.5 percent.
        state.counters["cpu_ms_per_station_second"] = (ProcessCpuSeconds() - before) * 1000 / stationSeconds;
        state.counters["cpu_percent_of_core_at_real_time"] = (ProcessCpuSeconds() - before) * 100 / stationSeconds;
    }
    // The device thread must be gone before the registry stops and its directory is removed.
    PostThreadMessage(device, TM_QUIT, 0, 0);
    WaitThreadGone(device, 10);
    StopThreadRegistry();
    std::filesystem::remove_all(dir);
}
// One iteration already spans 20 station seconds, and the counters are assigned, not added up, so
// they hold the last iteration's figures.
BENCHMARK(BoardOfSixtyFourChannelsAt250)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tremora

BENCHMARK_MAIN();
