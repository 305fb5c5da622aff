#pragma once
// The monitors' sub-windows: thin proxies that show the pictures their
// monitor threads draw and post size, close and system-menu commands back to
// the threads' windows; the "Monitor channel" and "Monitor Properties" dialogs.
#include <QMdiSubWindow>

#include "platform/runtime.h"

namespace tremora {

class MainWindow;

// Installs the monitor view over the frame's document area, the monitors'
// part of the system start and the "&Monitor Channel ..." command.
void InstallMonitorWindows(MainWindow* frame);
// Takes them away again (before the frame goes).
void RemoveMonitorWindows();

// The sub-window of a monitor's window, while it is shown (tests).
QMdiSubWindow* MonitorSubWindow(WindowHandle window);
QMdiSubWindow* MonitorSubWindowTitled(const QString& title);

}  // namespace tremora
