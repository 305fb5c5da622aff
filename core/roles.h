#pragma once
// The roles that layers above the station's core fill in at start: the frame
// (the main window, or the headless frame) and the monitors. Each role is one
// record of functions set by one call; a function left empty does nothing.
// The editor runner (core/forms.h) and the message boxes (core/messagebox.h)
// are the two other roles.
#include <functional>
#include <string>

#include "platform/runtime.h"

namespace tremora {

// What the system controller asks of the frame while it starts and stops.
struct FrameRole {
    std::function<void()> disableMenus;
    std::function<void()> enableMenus;
    std::function<void(const std::string&)> setStatusText;
    std::function<void()> postCloseRequest;
};
void SetFrameRole(FrameRole role);
FrameRole CurrentFrameRole();

// The monitors: a starting system reopens the channel monitors that were open
// when it last stopped, and creates the activity monitor.
struct MonitorRole {
    // Opens the channel's monitor when its Monitor.wnd says it was open, and
    // returns once the monitor accepts messages.
    std::function<void(unsigned channelNumber, const std::string& channelDir, ThreadId channelThread)>
        openSavedChannelMonitor;
    std::function<void()> startActivityMonitor;
};
void SetMonitorRole(MonitorRole role);
MonitorRole CurrentMonitorRole();

}  // namespace tremora
