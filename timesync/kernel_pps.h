#pragma once
// Pulses per second time-stamped by the kernel (/dev/ppsN from pps_parport,
// pps-gpio or the serial line's DCD), read through the RFC 2783 interface on
// the assert edge. A simulated device stands in for tests: a path made
// simulated takes the pulse times a test plays into it.
#include <cstdint>
#include <string>

namespace tremora {

struct KernelPps;

struct KernelPulse {
    int64_t systemMicros = 0;  // system time of the assert edge
    uint64_t sequence = 0;
};

enum class PpsWait { Pulse, TimedOut, Failed };

// nullptr with error set when the device cannot be used.
KernelPps* OpenKernelPps(const std::string& path, std::string& error);
// Waits up to timeoutMs (station clock) for the next assert edge.
PpsWait WaitKernelPps(KernelPps* pps, uint32_t timeoutMs, KernelPulse& pulse, std::string& error);
void CloseKernelPps(KernelPps* pps);
// False when the station was built without the kernel PPS headers.
bool KernelPpsBuiltIn();

void SimulateKernelPps(const std::string& path);
void PlayKernelPps(const std::string& path, int64_t systemMicros);
void EndSimulatedKernelPps(const std::string& path);

}  // namespace tremora
