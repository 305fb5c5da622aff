// Wiring of the subsystems into the start and stop workers.
#include "shell/system_controller.h"

#include "devices/framework/device_table.h"

namespace tremora {

int LoadConfiguredDevices() {
    LoadDevices();
    return Devices().count;
}
int LoadConfiguredChannels() { return 0; }
void LoadConfiguredTriggerSets() {}
void StartConfiguredDevices() { StartDeviceThreads(); }
void StartConfiguredChannels() {}
void StartConfiguredTriggers() {}
void StartRingBufferBackup() {}
ThreadId RingBufferBackupThread() { return 0; }

}  // namespace tremora
