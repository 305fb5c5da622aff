#pragma once
// Starting and stopping the system: each in a worker thread of its own, in a
// fixed order, while the menus are greyed.
#include <functional>
#include <string>

#include "platform/runtime.h"

namespace tremora {

// Starts the start worker, unless no devices or no channels are configured.
void StartSystem();
// Starts the stop worker; with closeAfterwards the frame is asked to close
// when the stop is complete.
void StopSystem(bool closeAfterwards);
bool SystemStopping();
bool SystemStarting();
// Waits (station time) until no start or stop worker runs any more.
void WaitForSystemWorkers();

// The frame's side: greying the menus, the status-bar text, the close request.
struct FrameHooks {
    std::function<void()> disableMenus;
    std::function<void()> enableMenus;
    std::function<void(const std::string&)> setStatusText;
    std::function<void()> postCloseRequest;
    std::function<bool()> gpsRunning;
};
void SetFrameHooks(FrameHooks hooks);

// The second ticker: publishes TM_TRIGGER_TICK once per second of the clock.
ThreadId StartSecondTicker();
ThreadId SecondTickerThread();

// The pieces the workers start and stop, one function per step. They live in
// system_parts.cpp, where each subsystem is wired in.
int LoadConfiguredDevices();     // device count
int LoadConfiguredChannels();    // channel count
void LoadConfiguredTriggerSets();
void StartConfiguredDevices();
void StartConfiguredChannels();
void StartConfiguredTriggers();
void StartRingBufferBackup();
ThreadId RingBufferBackupThread();

}  // namespace tremora
