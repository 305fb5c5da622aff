#pragma once
// The one place where a starting system reopens a channel's monitor.
#include <string>

#include "platform/runtime.h"

namespace tremora {

// Opens the channel's monitor when its Monitor.wnd says it was open when the
// system last stopped, and waits until the monitor accepts messages.
void OpenSavedChannelMonitor(unsigned channelNumber, const std::string& channelDir, ThreadId channelThread);

}  // namespace tremora
