#pragma once
// The activity monitor's thread: created by the system start after the
// triggers, ended first by the system stop (TM_QUIT to "Activity Monitor").
#include "platform/runtime.h"

namespace tremora {

constexpr char kActivityMonitorName[] = "Activity Monitor";
constexpr uint32_t kActivityTimerMs = 333;

// Starts the thread and waits until it has registered; 0 without a view.
ThreadId StartActivityMonitor();

}  // namespace tremora
