// Wiring of the subsystems into the start and stop workers.
#include "shell/system_controller.h"

namespace tremora {

int LoadConfiguredDevices() { return 0; }
int LoadConfiguredChannels() { return 0; }
void LoadConfiguredTriggerSets() {}
void StartConfiguredDevices() {}
void StartConfiguredChannels() {}
void StartConfiguredTriggers() {}
void StartRingBufferBackup() {}
ThreadId RingBufferBackupThread() { return 0; }

}  // namespace tremora
