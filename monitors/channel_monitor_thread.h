#pragma once
// The channel monitor's thread: it owns the monitor's window, subscribes to
// the channel's blocks and draws them; its parent in the registry is the
// channel, so the channel's cascade stop ends it.
#include <cstdint>
#include <string>

#include "platform/runtime.h"

namespace tremora {

struct ChannelMonitorStart {
    uint8_t channelNumber = 0;
    ThreadId channelThread = 0;
    std::string channelDir;  // ChannelsDir/ChannelNN, where Monitor.wnd lives
};

// Creates the monitor thread and returns once its queue takes messages.
ThreadId StartChannelMonitor(const ChannelMonitorStart& start);

// Opens the channel's monitor when its Monitor.wnd was read whole and says
// it was open (the system start).
void OpenSavedChannelMonitor(unsigned channelNumber, const std::string& channelDir, ThreadId channelThread);

}  // namespace tremora
