#include "channels/channel_monitor_link.h"

namespace tremora {

// Filled in by the channel monitor.
void OpenSavedChannelMonitor(unsigned channelNumber, const std::string& channelDir, ThreadId channelThread) {
    (void)channelNumber;
    (void)channelDir;
    (void)channelThread;
}

}  // namespace tremora
