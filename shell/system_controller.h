#pragma once
// Starting and stopping the system: each in a worker thread of its own, in a
// fixed order, while the menus are greyed.
#include <string>

#include "platform/runtime.h"

namespace tremora {

// Starts the start worker, which starts nothing when no devices or no
// channels are configured. Start and stop workers run one after another in
// the order they were asked for.
void StartSystem();
// Starts the stop worker; with closeAfterwards the frame is asked to close
// when the stop is complete.
void StopSystem(bool closeAfterwards);
// A stop (a start) has been asked for and has not finished yet.
bool SystemStopping();
bool SystemStarting();
// Whether the system runs once the workers asked for so far have finished.
bool SystemWillRun();
// Waits (station time) until no start or stop worker runs any more.
void WaitForSystemWorkers();

// The second ticker: publishes TM_TRIGGER_TICK once per second of the clock.
ThreadId StartSecondTicker();

// Lends the layers below what they call in the layers above (the channels'
// ring-buffer start) and registers the layers' settings; called once when a
// program or a test station begins, before the settings file is read.
void ConnectSubsystems();

// The pieces the workers start and stop, one function per step. They live in
// system_parts.cpp, where each subsystem is wired in.
int LoadConfiguredDevices();     // device count
int LoadConfiguredChannels();    // channel count
void LoadConfiguredTriggerSets();
void StartConfiguredDevices();
void StartConfiguredChannels();
void StartConfiguredTriggers();
// miniSEED to the SDS archive and the SeedLink server, when the settings ask for them.
void StartConfiguredSeedOutput();
void StartRingBufferBackup();
ThreadId RingBufferBackupThread();

}  // namespace tremora
