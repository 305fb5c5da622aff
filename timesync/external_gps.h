#pragma once
// The External GPS thread keeps the computer clock on a GPS receiver's time
// (the RMC sentence at 4800 baud, optionally the pulse per second on pin 10 of a
// parallel port) and tells the station how reliable its time is: it is the
// time source (TimeSourceThread) while it runs.
#include "platform/runtime.h"

namespace tremora {

// Starts the thread unless it runs; its id becomes TimeSourceThread. True when it runs.
bool StartGps();
// Ends the thread (TM_QUIT, waiting without a time limit) and gives up the time-source role.
void StopGps();
bool GpsRunning();
ThreadId GpsThread();

// The thread's life follows the setting GPSsynchronization:
// "Start System" starts it when set and not running,
void GpsAtSystemStart();
// "Stop System" ends it only when clear,
void GpsAtSystemStop();
// after the editor: clear ends it; set starts it, or restarts it so that new settings take effect.
void GpsAfterEditor();

// Program start and exit: the parallel-port manager (the GPS thread follows
// with StartGps when GPSsynchronization is set, and ends with StopGps first).
void StartTimeSyncServices();
void StopTimeSyncServices();

}  // namespace tremora
