#pragma once
// The frame: the program's main thread and window. It creates the service
// threads, carries out commands (menu, remote control, signals) and ends the
// service threads when it closes. The Qt main window and the headless
// station share this logic.
#include <cstdint>
#include <string>

#include "platform/runtime.h"
#include "shell/station_health.h"

namespace tremora {

constexpr uint32_t kFrameClose = 0x0010;   // the close request
constexpr uint32_t kFrameRemote = 0x004A;  // a remote-control command (shell/remote_control.h)

std::string FrameStatusText();

// Creates the frame window on the calling thread (TM_FRAME_INIT follows).
WindowHandle CreateFrame();
// Runs the frame's loop on the calling thread until the close completes.
void RunFrameLoop();
// One message of the frame's thread, for a foreign event loop (the window's):
// the loop ends once QuitRequested() is true, and then calls DestroyFrame.
void HandleFrameMessage(const Message& message);
void DestroyFrame();
// Asks the frame to close (signals, tests).
void RequestFrameClose();

// Text of `tremora-ctl status`.
std::string StationStatusText();
// The same as `tremora-ctl status --json` gives it.
std::string StationStatusJson();
// The state of health itself (any thread).
StationHealth CurrentStationHealth();

}  // namespace tremora
