// Wiring of the subsystems into the start and stop workers.
#include "shell/system_controller.h"

#include "channels/channel_config.h"
#include "channels/channel_ringbuffer.h"
#include "channels/channel_thread.h"
#include "core/message_record.h"
#include "ringbuffer/backup.h"
#include "ringbuffer/ringbuffer_thread.h"
#include "seed/seed_names.h"
#include "seed/seed_output.h"
#include "devices/framework/device_table.h"
#include "trigger/network_trigger.h"
#include "trigger/triggerset.h"

namespace tremora {

// Reads the table anew at each call and counts the result. StartWorker calls it twice, first to
// refuse a start without devices and again just before the threads start, so repeated calls must
// stay harmless. LoadConfiguredChannels works the same way.
int LoadConfiguredDevices() {
    LoadDevices();
    return Devices().count;
}
int LoadConfiguredChannels() {
    LoadChannels();
    return Channels().Count();
}
void LoadConfiguredTriggerSets() { LoadTriggerSetNames(); }
void StartConfiguredDevices() { StartDeviceThreads(); }
void ConnectSubsystems() {
    SetRingBufferStarter(StartRingBufferThread);
    RegisterSeedSettings();
}

void StartConfiguredChannels() { StartChannels(); }
void StartConfiguredTriggers() { StartNetworkTriggers(); }
void StartConfiguredSeedOutput() { StartSeedOutput(); }
void StartRingBufferBackup() { CreateRingBufferBackupThread(); }
// Looked up by name at each call, so no id is kept that could outlive the thread.
ThreadId RingBufferBackupThread() { return FindThread(kBackupThreadName); }

}  // namespace tremora
