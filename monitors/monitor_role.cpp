/*
 * Fills a MonitorRole with the functions that start the channel monitors and the activity monitor,
 * and registers it through SetMonitorRole.
 */
#include "monitors/monitor_role.h"

#include "core/roles.h"
#include "monitors/activity_monitor_thread.h"
#include "monitors/channel_monitor_thread.h"

namespace tremora {

void InstallMonitorRole() {
    MonitorRole role;
    role.openSavedChannelMonitor = OpenSavedChannelMonitor;
    role.startActivityMonitor = [] { StartActivityMonitor(); };
    SetMonitorRole(role);
}

}  // namespace tremora
