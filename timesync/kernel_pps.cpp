// The kernel keeps only the latest edge and its sequence number: a fetch
// that times out or returns an old sequence is no pulse. A device that goes
// away (a USB adapter pulled out) makes the fetch fail; the caller reopens.
#include "timesync/kernel_pps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/clock.h"

#ifdef TREMORA_HAVE_TIMEPPS
#include <sys/timepps.h>
#endif

namespace tremora {

// One opened pulse source, from OpenKernelPps through WaitKernelPps to CloseKernelPps. A simulated
// source holds only its path and looks its pulses up again on each wait, so it shares no pointer
// with the test that plays them; a real one carries the descriptor and the PPS handle. The last
// sequence seen is kept here so that one edge is not delivered twice.
struct KernelPps {
    std::string path;
    bool simulated = false;
    int fd = -1;
#ifdef TREMORA_HAVE_TIMEPPS
    pps_handle_t handle{};
#endif
    uint64_t lastSequence = 0;
    // Needed because no sequence value is reserved for "none yet": until it is set, lastSequence
    // is not compared.
    bool anySequence = false;
};

namespace {

// Pulses a test has played but no wait has taken yet, oldest first. The first one taken gets
// sequence 1.
struct SimulatedDevice {
    std::deque<int64_t> pulses;
    uint64_t sequence = 0;
};

std::mutex g_simulatedMutex;
std::map<std::string, SimulatedDevice> g_simulated;

// Polls the queue every 5 ms until a pulse turns up or the deadline passes. The queue is looked at
// before the deadline, so a timeout of 0 still takes a waiting pulse.
PpsWait WaitSimulated(KernelPps* pps, uint32_t timeoutMs, KernelPulse& pulse, std::string& error) {
    uint64_t deadline = ClockTickCount() + timeoutMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(g_simulatedMutex);
            auto it = g_simulated.find(pps->path);
            // EndSimulatedKernelPps removed the path while it was open; this plays the unplugged
            // adapter.
            if (it == g_simulated.end()) {
                error = "the device is gone";
                return PpsWait::Failed;
            }
            if (!it->second.pulses.empty()) {
                pulse.systemMicros = it->second.pulses.front();
                pulse.sequence = ++it->second.sequence;
                it->second.pulses.pop_front();
                return PpsWait::Pulse;
            }
        }
        if (ClockTickCount() >= deadline) return PpsWait::TimedOut;
        // The lock is released by now, so PlayKernelPps can add a pulse during the sleep.
        ClockSleep(5);
    }
}

}  // namespace

bool KernelPpsBuiltIn() {
#ifdef TREMORA_HAVE_TIMEPPS
    return true;
#else
    return false;
#endif
}

// The caller owns the result and hands it to CloseKernelPps. Simulated paths are looked up first,
// so one hides a real device of the same name.
KernelPps* OpenKernelPps(const std::string& path, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(g_simulatedMutex);
        if (g_simulated.count(path)) {
            auto pps = std::make_unique<KernelPps>();
            pps->path = path;
            pps->simulated = true;
            return pps.release();
        }
    }
#ifdef TREMORA_HAVE_TIMEPPS
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Without write permission the device may still be readable; setting the parameters can then
    // be refused, which is tolerated below.
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto pps = std::make_unique<KernelPps>();
    pps->path = path;
    pps->fd = fd;
    if (time_pps_create(fd, &pps->handle) < 0) {
        error = std::string("not a PPS device (") + std::strerror(errno) + ")";
        ::close(fd);
        return nullptr;
    }
    int modes = 0;
    if (time_pps_getcap(pps->handle, &modes) < 0 || !(modes & PPS_CAPTUREASSERT)) {
        error = "the device cannot capture the assert edge";
        // With pps-tools the handle is the descriptor itself, so destroying it also closes fd.
        time_pps_destroy(pps->handle);
        return nullptr;
    }
    pps_params_t params{};
    // Another reader (the time daemon) may share the device; only ask for the
    // edge when the parameters can be read, and keep what is set.
    if (time_pps_getparams(pps->handle, &params) < 0) params = pps_params_t{};
    params.mode |= PPS_CAPTUREASSERT | PPS_TSFMT_TSPEC;
    // A refusal for lack of permission is accepted, since another reader may already have switched
    // the capture on; other errors end the open.
    if (time_pps_setparams(pps->handle, &params) < 0 && errno != EPERM && errno != EACCES) {
        error = std::string("unable to capture the assert edge (") + std::strerror(errno) + ")";
        time_pps_destroy(pps->handle);
        return nullptr;
    }
    return pps.release();
#else
    error = "this build has no kernel PPS support (install pps-tools and build again)";
    return nullptr;
#endif
}

PpsWait WaitKernelPps(KernelPps* pps, uint32_t timeoutMs, KernelPulse& pulse, std::string& error) {
    if (pps->simulated) return WaitSimulated(pps, timeoutMs, pulse, error);
#ifdef TREMORA_HAVE_TIMEPPS
    pps_info_t info{};
    // 1500 ms becomes 1 s and 500000000 ns; tv_nsec has to stay below one second.
    timespec timeout{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
    if (time_pps_fetch(pps->handle, PPS_TSFMT_TSPEC, &info, &timeout) < 0) {
        // A signal ends the wait early and counts as a time-out, so the caller just waits again.
        if (errno == ETIMEDOUT || errno == EINTR) return PpsWait::TimedOut;
        error = std::strerror(errno);
        return PpsWait::Failed;
    }
    uint64_t sequence = info.assert_sequence;
    // After sequence 41, another 41 is no pulse, while 44 is one pulse: the skipped edges show
    // only in pulse.sequence.
    if (pps->anySequence && sequence == pps->lastSequence) return PpsWait::TimedOut;
    pps->anySequence = true;
    pps->lastSequence = sequence;
    pulse.sequence = sequence;
    // Nanoseconds are cut, not rounded: 10 s and 250999 ns give 10000250.
    pulse.systemMicros = static_cast<int64_t>(info.assert_timestamp.tv_sec) * 1000000 +
                         info.assert_timestamp.tv_nsec / 1000;
    return PpsWait::Pulse;
#else
    error = "no kernel PPS support";
    return PpsWait::Failed;
#endif
}

void CloseKernelPps(KernelPps* pps) {
    if (!pps) return;
#ifdef TREMORA_HAVE_TIMEPPS
    if (!pps->simulated) time_pps_destroy(pps->handle);
#endif
    delete pps;
}

void SimulateKernelPps(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_simulatedMutex);
    // Simulating a path again drops its queued pulses and restarts the sequence.
    g_simulated[path] = SimulatedDevice{};
}

void PlayKernelPps(const std::string& path, int64_t systemMicros) {
    std::lock_guard<std::mutex> lock(g_simulatedMutex);
    auto it = g_simulated.find(path);
    if (it != g_simulated.end()) it->second.pulses.push_back(systemMicros);
}

void EndSimulatedKernelPps(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_simulatedMutex);
    g_simulated.erase(path);
}

}  // namespace tremora
