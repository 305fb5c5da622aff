#pragma once
// The station with its main window: the toolkit opened before the start-up
// check, the user-interface thread made a message thread, and the frame.
#include "core/window_placement.h"
#include "shell/program.h"

class QRect;
class QWidget;

namespace tremora {

class MainWindow;
struct EventLog;

// The hooks that RunTremora calls for a station with a window.
StationWindow QtStationWindow();

// A window's placement record (normal: its geometry when shown normally) and
// the record applied to a window.
WindowPlacement PlacementOf(const QWidget& window, const QRect& normal);
void ApplyPlacement(QWidget& window, const WindowPlacement& placement);

// Pieces the tests drive one by one.
bool DisplayAvailable();
// Makes the calling (Qt main) thread a message thread whose queue is drained
// in Qt's event loop; the frame's messages go to HandleFrameMessage.
void AttachUiQueue();
void DetachUiQueue();
// Drains the queue now (tests, after posting).
void DrainUiQueue();
// Creates the frame window (handle and widget) with its log window and chains
// the frame role; applies Tremora.wnd and EventLog.wnd from ProgDir.
MainWindow* CreateFrameWindow(EventLog& log);
// Writes Tremora.wnd and EventLog.wnd, ends the log window and the frame.
void DestroyFrameWindow(MainWindow* frame);
// The frame widget while it exists.
MainWindow* CurrentFrameWindow();

}  // namespace tremora
