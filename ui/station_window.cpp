/*
 * Runs the station with a Qt window by making Qt's main thread serve the station's message queue
 * as well. A post signals an event descriptor, a socket notifier wakes Qt, and DrainUiQueue hands
 * the messages to the frame; a timer covers ticks and the end of the program. RunWindowed starts
 * the log, queue, frame and services in that order and takes them down so that late log lines
 * still find their window. The file-level variables hold this one window's state.
 */
#include "ui/station_window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/roles.h"
#include "core/settings.h"
#include "core/window_placement.h"
#include "shell/frame.h"
#include "shell/program.h"
#include "shell/remote_control.h"
#include "ui/admin_dialogs.h"
#include "ui/dialogs.h"
#include "ui/frame_window.h"
#include "ui/monitor_windows.h"
#include "ui/power.h"
#include "ui/ui_thread.h"

namespace tremora {
namespace {

int g_queueFd = -1;
QSocketNotifier* g_notifier = nullptr;
QTimer* g_timerPoll = nullptr;
// Set while messages are handled. A handler may open a dialog with its own event loop, which can
// wake the notifier again; the flag turns that nested drain away.
bool g_draining = false;
// True just around QApplication::exec, so that EndEventLoop does not call exit when that loop is
// not running.
bool g_inMainLoop = false;
QPointer<MainWindow> g_frame;
WindowHandle g_logWindow = 0;
// QApplication keeps references to the argument count and array for its whole life, so they are
// static here and not the caller's.
int g_argc = 1;
char g_programName[] = "tremora";
char* g_argv[] = {g_programName, nullptr};

void RefreshStatus() {
    if (g_frame) g_frame->ShowStatusText(FrameStatusText());
}

}  // namespace

// QRect::right() is left + width - 1, while the record holds the edge one past it. Left 10 and
// width 100 give right() = 109, stored as 110, and ApplyPlacement gets 110 - 10 = 100 back.
WindowPlacement PlacementOf(const QWidget& window, const QRect& normal) {
    WindowPlacement p;
    p.showState = window.isMinimized() ? 2 : window.isMaximized() ? 3 : 1;
    p.left = normal.left();
    p.top = normal.top();
    p.right = normal.right() + 1;
    p.bottom = normal.bottom() + 1;
    return p;
}

void ApplyPlacement(QWidget& window, const WindowPlacement& p) {
    // The normal rectangle goes in before the state, so that a maximized window has a size to
    // return to. An empty or inverted rectangle is skipped and the present geometry stays.
    if (p.right > p.left && p.bottom > p.top) window.setGeometry(p.left, p.top, p.right - p.left, p.bottom - p.top);
    if (p.showState == 3) window.showMaximized();
    if (p.showState == 2) window.showMinimized();
}

namespace {

// The close has ended: the window's loop ends once no thread waits for a
// dialog; dialogs still open are closed first (a remote "exit").
void EndEventLoop() {
    // Every step that cannot finish yet just returns: the poll timer calls again after 100 ms
    // while quitting, so a stack of modal dialogs is closed one per call.
    if (UiBusy()) return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        return;
    }
    // Once called, every later event loop of this thread would return at once.
    if (g_inMainLoop) QCoreApplication::exit(0);
}

}  // namespace

bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty does not count. QT_QPA_PLATFORM alone is enough, since
        // it can name a platform that needs no display server.
        if (value && *value) return true;
    }
    return false;
}

void DrainUiQueue() {
    if (g_draining) return;
    g_draining = true;
    if (g_queueFd >= 0) {
        // Reading resets the event counter. It comes before the messages are taken, so a post that
        // arrives during the loop raises the descriptor again and is not missed.
        uint64_t count;
        ssize_t ignored = ::read(g_queueFd, &count, sizeof count);
        (void)ignored;
    }
    Message m;
    while (!QuitRequested() && PeekMessage(m)) HandleFrameMessage(m);
    g_draining = false;
    RefreshStatus();
    if (QuitRequested()) EndEventLoop();
}

void AttachUiQueue() {
    // The thread must have a queue before its descriptor is registered. EFD_NONBLOCK lets
    // DrainUiQueue read when nothing was signalled, as happens on timer calls and direct calls.
    AdoptCurrentThread();
    g_queueFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    SetQueueNotifyFd(g_queueFd);
    g_notifier = new QSocketNotifier(g_queueFd, QSocketNotifier::Read);
    QObject::connect(g_notifier, &QSocketNotifier::activated, [] { DrainUiQueue(); });
    // Timer ticks of this thread are due without a post; look for them.
    g_timerPoll = new QTimer;
    QObject::connect(g_timerPoll, &QTimer::timeout, [] {
        // When quitting, EndEventLoop is called directly: a drain may be stuck below a modal
        // dialog, and then DrainUiQueue would return at its flag without closing that dialog.
        if (QuitRequested()) EndEventLoop();
        else DrainUiQueue();
    });
    g_timerPoll->start(100);
}

void DetachUiQueue() {
    delete g_timerPoll;
    g_timerPoll = nullptr;
    delete g_notifier;
    g_notifier = nullptr;
    // Posters are told to stop signalling before the descriptor is closed, because the number
    // could be reused for another file. The notifier is already gone by then, as it must not watch
    // a closed descriptor.
    SetQueueNotifyFd(-1);
    EndCurrentThreadQueue();
    if (g_queueFd >= 0) ::close(g_queueFd);
    g_queueFd = -1;
}

MainWindow* CreateFrameWindow(EventLog& log) {
    auto* frame = new MainWindow(log);
    g_frame = frame;
    SetDialogOwner(frame);
    // The log window: each line to the file and the store, then drawn.
    WindowProcedure store = EventLogProcedure(log);
    // Storing comes first, so the line exists when the view is told to draw it. The QPointer test
    // keeps the captured frame pointer from being used after the widget is deleted.
    g_logWindow = CreateWindowHandle([store, frame](const Message& m) -> uintptr_t {
        store(m);
        if (m.message == TM_LOG_LINE && g_frame) frame->Log()->LineAdded();
        return 0;
    });
    SetEventLogWindow(g_logWindow);

    CreateFrame();
    // The hooks in place now are copied and called first by the new ones. The widget work is
    // queued to qApp, so it runs on the user-interface thread whichever thread calls the hook, and
    // g_frame is tested when it runs.
    FrameRole headless = CurrentFrameRole();
    FrameRole role = headless;
    role.disableMenus = [headless] {
        if (headless.disableMenus) headless.disableMenus();
        QMetaObject::invokeMethod(qApp, [] { if (g_frame) g_frame->SetMenusEnabled(false); }, Qt::QueuedConnection);
    };
    role.enableMenus = [headless] {
        if (headless.enableMenus) headless.enableMenus();
        QMetaObject::invokeMethod(qApp, [] { if (g_frame) g_frame->SetMenusEnabled(true); }, Qt::QueuedConnection);
    };
    role.setStatusText = [headless](const std::string& text) {
        if (headless.setStatusText) headless.setStatusText(text);
        QMetaObject::invokeMethod(qApp, [] { RefreshStatus(); }, Qt::QueuedConnection);
    };
    SetFrameRole(role);

    WindowPlacement placement;
    const std::string progDir = Settings().progDir;
    // A first start fills most of the screen; later ones open as the user left it.
    if (QScreen* screen = frame->screen()) {
        // A desktop of 1920 x 1080 at the origin gives a window of 1536 x 864 with its corner at
        // (191, 107).
        const QRect desk = screen->availableGeometry();
        const QSize size(desk.width() * 4 / 5, desk.height() * 4 / 5);
        frame->setGeometry(QRect(desk.center() - QPoint(size.width() / 2, size.height() / 2), size));
    }
    frame->show();
    if (ReadWindowPlacement(JoinPath(progDir, "Tremora.wnd"), placement)) ApplyPlacement(*frame, placement);
    // The log window at the foot of the client area, unless EventLog.wnd says otherwise.
    const QRect client = frame->Area()->viewport()->rect();
    // Measured after Tremora.wnd is applied, as that changes the client area. With 900 pixels of
    // height and a line spacing of 16 it is min(300, 168) = 168, so the log starts at 732.
    const int logHeight = std::min(client.height() / 3, frame->fontMetrics().lineSpacing() * 8 + 40);
    frame->LogSubWindow()->setGeometry(0, std::max(0, client.height() - logHeight), client.width(), logHeight);
    frame->LogSubWindow()->show();
    if (ReadWindowPlacement(JoinPath(progDir, "EventLog.wnd"), placement))
        ApplyPlacement(*frame->LogSubWindow(), placement);
    return frame;
}

void DestroyFrameWindow(MainWindow* frame) {
    const std::string progDir = Settings().progDir;
    QMdiSubWindow* logWindow = frame->LogSubWindow();
    // Both placements are read while the widgets still exist. The log sub-window's normalGeometry
    // is used just when it is minimized or maximized; otherwise its current geometry is the normal
    // one.
    WriteWindowPlacement(JoinPath(progDir, "EventLog.wnd"),
                         PlacementOf(*logWindow, logWindow->isMinimized() || logWindow->isMaximized()
                                                     ? logWindow->normalGeometry()
                                                     : logWindow->geometry()));
    WriteWindowPlacement(JoinPath(progDir, "Tremora.wnd"), PlacementOf(*frame, frame->normalGeometry()));
    // The log's target is cleared before the handle is destroyed, so that no line is sent to a
    // window that is gone.
    SetEventLogWindow(0);
    DestroyWindowHandle(g_logWindow);
    g_logWindow = 0;
    SetDialogOwner(nullptr);
    frame->AllowClose();
    frame->close();
    delete frame;
}

MainWindow* CurrentFrameWindow() { return g_frame.data(); }

namespace {

int RunWindowed() {
    // The frame and the log window's procedure both get a reference to this object, so it is
    // opened before them and closed after them.
    EventLog log;
    OpenEventLog(log, Settings().progDir);
    AttachUiQueue();
    InstallProgressWindow();
    MainWindow* frame = CreateFrameWindow(log);
    InstallMonitorWindows(frame);
    std::string error;
    if (!StartRemoteControl(Settings().progDir, FrameWindow(), error))
        LogPost("Tremora: Remote control unavailable: " + error, kLogWarning);
    StartStationServices();
    StartPowerWatch();
    // Posted and not called, so the frame's initialisation is handled as a queued message like the
    // others.
    PostWindowMessage(FrameWindow(), TM_FRAME_INIT, 0, 0);
    g_inMainLoop = true;
    QApplication::exec();
    g_inMainLoop = false;
    StopPowerWatch();
    StopStationServices();
    StopRemoteControl();
    DestroyFrame();
    // Lines posted after the close are written to the file still.
    Message m;
    while (PeekMessage(m)) DispatchMessage(m);
    // From here on the widgets go. The queue has been emptied just before, because
    // DestroyFrameWindow ends the log window that those last lines are addressed to.
    RemoveMonitorWindows();
    DestroyFrameWindow(frame);
    DetachUiQueue();
    WriteSettings();
    CloseEventLog(log);
    return 0;
}

// Turns down every dialog that is shown, once the program is to end.
class DialogRefusal : public QObject {
public:
    using QObject::QObject;

protected:
    // The reject is queued because the dialog is still being shown here; it arrives once the
    // dialog's own loop runs and ends that loop. Returning false lets the event go on to its
    // receiver.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(object); dialog && dialog->isWindow())
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return false;
    }
};

void RefuseDialogs() {
    QMetaObject::invokeMethod(
        qApp,
        [] {
            // The filter goes in before the open dialogs are rejected, so one that opens as a
            // result is refused too. Being queued to qApp, all this runs on the user-interface
            // thread.
            qApp->installEventFilter(new DialogRefusal(qApp));
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) dialog->reject();
        },
        Qt::QueuedConnection);
}

}  // namespace

StationWindow QtStationWindow() {
    StationWindow window;
    window.displayAvailable = DisplayAvailable;
    window.open = [](int& argc, char** argv) {
        (void)argc;
        // Just the program name is handed to Qt; the other arguments are not passed on.
        g_argv[0] = argv[0];
        new QApplication(g_argc, g_argv);
        QApplication::setApplicationName("Tremora");
        // Closing the last window must not end the loop by itself: EndEventLoop decides that,
        // after waiting threads and open dialogs are done.
        QApplication::setQuitOnLastWindowClosed(false);
        InstallDialogs();
    };
    window.run = RunWindowed;
    window.closeRequested = RefuseDialogs;
    return window;
}

}  // namespace tremora
