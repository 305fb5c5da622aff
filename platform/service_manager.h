#pragma once
// The service manager that runs a station (a systemd unit of Type=notify):
// told when the station is ready, pinged while it works, told when it goes.
// Without the manager (no NOTIFY_SOCKET) every call does nothing.
#include <cstdint>

namespace tremora {

void NotifyServiceReady();
void NotifyServiceStopping();
// One ping; a station that stops pinging for the unit's WatchdogSec is
// killed and started again.
void NotifyServiceWatchdog();
// Half the manager's watchdog interval in milliseconds (the ping period), 0
// when no watchdog is asked for.
uint64_t ServiceWatchdogPeriodMs();

}  // namespace tremora
