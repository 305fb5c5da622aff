#pragma once
// The window side of the monitors. Each monitor thread owns a window handle,
// draws its picture into an image and hands the changed parts to a view,
// which shows them in a sub-window of the main window and posts size, paint,
// close and system-menu commands back to the handle as window messages. The
// user interface installs the view; without one (headless) no monitor is
// created. No view call waits for the user interface: a monitor must never
// hold up a thread that waits for it (the system stop).
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QFont>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "core/messages.h"
#include "core/window_placement.h"
#include "monitors/monitor_settings.h"
#include "platform/runtime.h"

namespace tremora {

// Window messages a view posts to a monitor's window.
constexpr uint32_t kWindowSize = 0x0005;        // lParam: client width | height << 16
constexpr uint32_t kWindowPaint = 0x000F;
constexpr uint32_t kWindowClose = 0x0010;
constexpr uint32_t kWindowShowState = 0x0018;   // wParam: 1 the window can be seen, 0 hidden or minimised
constexpr uint32_t kWindowSysCommand = 0x0112;  // wParam: the command
constexpr uint32_t kWindowVisibleBand = 0x0115;  // lParam: the picture's rows in view, top | bottom << 16
constexpr uintptr_t kSysCommandProperties = 57344;
constexpr uintptr_t kSysCommandClose = 0xF060;

inline uintptr_t PackClientSize(int width, int height) {
    return static_cast<uintptr_t>(width & 0xFFFF) | (static_cast<uintptr_t>(height & 0xFFFF) << 16);
}
inline int ClientWidth(const Message& m) { return static_cast<int>(m.lParam & 0xFFFF); }
inline int ClientHeight(const Message& m) { return static_cast<int>((m.lParam >> 16) & 0xFFFF); }

inline bool PostVisibleBand(WindowHandle window, int top, int bottom) {
    return PostWindowMessage(window, kWindowVisibleBand, 0,
                             static_cast<uintptr_t>(std::min(top, 0xFFFF)) |
                                 (static_cast<uintptr_t>(std::min(bottom, 0xFFFF)) << 16));
}
inline int VisibleTop(const Message& m) { return static_cast<int>(m.lParam & 0xFFFF); }
inline int VisibleBottom(const Message& m) { return static_cast<int>((m.lParam >> 16) & 0xFFFF); }

inline bool PostShowState(WindowHandle window, bool shown) {
    return PostWindowMessage(window, kWindowShowState, shown ? 1 : 0, 0);
}
inline bool WindowShown(const Message& m) { return m.wParam != 0; }

inline bool PostSysCommand(WindowHandle window, uintptr_t command) {
    return PostWindowMessage(window, kWindowSysCommand, command, 0);
}
inline uintptr_t SysCommand(const Message& m) { return m.wParam; }

struct MonitorWindowShape {
    std::string title;
    int clientWidth = 0, clientHeight = 0;  // the initial client size
    int minimumClientWidth = 0, minimumClientHeight = 0;
    bool placementValid = false;  // apply placement
    WindowPlacement placement;
    bool propertiesItem = false;  // "Properties ..." in the system menu
    int headerHeight = 0;         // the top rows of the picture that do not scroll vertically
    int lineStep = 0;             // pixels of one vertical scroll step (a row), 0: the toolkit's
};

struct MonitorView {
    // Creates the sub-window; once shown it posts kWindowSize with its client size.
    std::function<void(WindowHandle, const MonitorWindowShape&)> open;
    // A changed part of the window's picture (its own copy) and where it goes;
    // a piece as large as the picture replaces it.
    std::function<void(WindowHandle, const QImage& piece, QPoint at, QSize pictureSize)> show;
    std::function<void(WindowHandle, const std::string& title)> setTitle;
    // The window's placement as last seen (false: none known).
    std::function<bool(WindowHandle, WindowPlacement& placement)> placement;
    std::function<void(WindowHandle)> close;
    // Opens "Monitor Properties" for the monitor (not waiting for it). Apply
    // posts TM_MONITOR_SETTINGS_CHANGED to the window with lParam a new
    // MonitorSettings that the window deletes.
    std::function<void(WindowHandle, const MonitorSettings& settings, bool reductionPossible)> editProperties;
    QSize screen{1920, 1080};
    // The desktop's fixed-pitch font at its text size; none: the monitors' classic fonts.
    std::optional<QFont> font;
};

// TM_MONITOR_SETTINGS_CHANGED hands the window settings that it deletes; a
// failed post leaves them to the caller.
inline bool PostChangedSettings(WindowHandle window, MonitorSettings* settings) {
    return PostWindowMessage(window, TM_MONITOR_SETTINGS_CHANGED, 0, reinterpret_cast<uintptr_t>(settings));
}
inline MonitorSettings* ChangedSettings(const Message& m) { return reinterpret_cast<MonitorSettings*>(m.lParam); }

void SetMonitorView(MonitorView view);
MonitorView CurrentMonitorView();
bool HaveMonitorView();

}  // namespace tremora
