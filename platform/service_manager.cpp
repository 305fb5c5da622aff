/*
 * Passes station state to systemd through sd_notify in builds with TREMORA_HAVE_SYSTEMD; in other
 * builds the same calls are empty and the watchdog period is 0.
 */
#include "platform/service_manager.h"

#ifdef TREMORA_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace tremora {

#ifdef TREMORA_HAVE_SYSTEMD
void NotifyServiceReady() { sd_notify(0, "READY=1"); }
void NotifyServiceStopping() { sd_notify(0, "STOPPING=1"); }
void NotifyServiceWatchdog() { sd_notify(0, "WATCHDOG=1"); }
uint64_t ServiceWatchdogPeriodMs() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0) return 0;
    // Microseconds to half the interval in milliseconds: 30000000 gives 15000.
    return usec / 2000;
}
#else
void NotifyServiceReady() {}
void NotifyServiceStopping() {}
void NotifyServiceWatchdog() {}
uint64_t ServiceWatchdogPeriodMs() { return 0; }
#endif

}  // namespace tremora
