/*
 * Builds the main window from a table of menus and carries the user's choices to the system, the
 * GPS, the dialogs and the child windows. A triggered menu action passes its id to Command, which
 * drops it while the interface is busy and otherwise picks the handler. The start, stop, backup,
 * exit and GPS handlers first ask whether the system runs. Child windows are laid out here too, by
 * tiling, by lining up icons or by placing a new one. Until AllowClose sets closing_, neither the
 * frame nor the log window gives way to a close.
 */
#include "ui/frame_window.h"

#include <QApplication>
#include <algorithm>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QMenuBar>
#include <QStatusBar>
#include <QUrl>

#include "core/files.h"
#include "core/message_record.h"
#include "core/messagebox.h"
#include "core/settings.h"
#include "ringbuffer/backup.h"
#include "shell/frame.h"
#include "shell/settings_editor.h"
#include "shell/system_controller.h"
#include "timesync/external_gps.h"
#include "timesync/gps_form.h"
#include "ui/admin_dialogs.h"
#include "ui/dialogs.h"
#include "ui/helicorder_window.h"
#include "ui/ui_thread.h"

namespace tremora {
namespace {

const char* const kCaption = "Tremora";
// Empty until SetMonitorChannelCommand fills it, and empty again once nullptr is passed, so
// Command tests it before the call.
std::function<void(QWidget*)> g_monitorChannel;

void Refuse(const char* text, Icon icon = Icon::Stop) { ShowMessageBox(text, kCaption, Buttons::Ok, icon); }

// BuildMenus recognises a separator by the null text, not by the id, so a separator needs both
// members as {nullptr, 0}.
struct MenuItem {
    const char* text;
    int id;  // 0: a separator
};

struct Menu {
    const char* title;
    std::vector<MenuItem> items;
};

// Built at the first call and kept. BuildMenus compares titles with the exact text "&Window" to
// find the menu that gets the window list, so a change of that title must be made in both places.
const std::vector<Menu>& MainMenu() {
    static const std::vector<Menu> menu = {
        {"&File", {{"&Start System", kCommandStartSystem}, {"S&top System", kCommandStopSystem}, {nullptr, 0},
                   {"Backup RB-files now", kCommandBackupNow}, {nullptr, 0}, {"E&xit", kCommandExit}}},
        {"&View", {{"&Monitor Channel ...", kCommandMonitorChannel}, {"&Helicorder ...", kCommandHelicorder}}},
        {"&Configure", {{"Administer &Channels ...", kCommandAdministerChannels},
                        {"Administer &Devices ...", kCommandAdministerDevices},
                        {"&External GPS...", kCommandExternalGps}, {nullptr, 0},
                        {"&Program Settings ...", kCommandProgramSettings}}},
        {"&Trig", {{"&Configure Trigger Sets ...", kCommandTriggerSets}, {"&Simulate Event ...", kCommandSimulateEvent}}},
        {"&Window", {{"&Cascade", kCommandCascade}, {"&Tile", kCommandTile}, {"&Arrange Icons", kCommandArrangeIcons}}},
        {"&Help", {{"&About", kCommandAbout}}},
    };
    return menu;
}

// A wait cursor for the length of a scope.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each set needs its own restore; the destructor
    // gives it on an early return as well.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void SetMonitorChannelCommand(std::function<void(QWidget* owner)> command) { g_monitorChannel = std::move(command); }

// area_ must exist before BuildLogWindow, which adds the log to it.
MainWindow::MainWindow(EventLog& log) : eventLog_(log) {
    setWindowTitle("Tremora for Linux");
    setObjectName("frame");
    area_ = new QMdiArea(this);
    area_->setObjectName("area");
    setCentralWidget(area_);
    status_ = new QLabel(" Ready", this);
    status_->setObjectName("status");
    statusBar()->addWidget(status_, 1);
    BuildMenus();
    BuildLogWindow();
}

void MainWindow::BuildMenus() {
    for (const Menu& m : MainMenu()) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(m.title));
        for (const MenuItem& item : m.items) {
            if (!item.text) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            // The id is kept twice: FillWindowMenu compares the data, and Action finds the action
            // by its object name.
            action->setData(item.id);
            action->setObjectName(QString::number(item.id));
            int id = item.id;
            connect(action, &QAction::triggered, this, [this, id] { Command(id); });
        }
        // The window list is filled each time the menu is about to open, so it needs no upkeep
        // when children open, close or change their titles.
        if (std::string(m.title) == "&Window") {
            windowMenu_ = menu;
            connect(menu, &QMenu::aboutToShow, this, [this] { FillWindowMenu(); });
        }
    }
}

void MainWindow::BuildLogWindow() {
    log_ = new LogView(eventLog_);
    log_->setObjectName("log");
    // No close button: the log window cannot be closed by the user.
    logWindow_ = area_->addSubWindow(log_, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                               Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
    logWindow_->setWindowTitle(" Log");
    logWindow_->setObjectName("logWindow");
    // Sends the close events of the log window through eventFilter, which covers ways of closing
    // other than the menu entry removed below.
    logWindow_->installEventFilter(this);
    // actions() returns a list of its own, so taking entries out of the menu does not disturb the
    // loop. The entry is matched by the standard close shortcut or by its text.
    QMenu* system = logWindow_->systemMenu();
    // The log window cannot be closed by the user.
    for (QAction* action : system->actions())
        if (action->shortcut() == QKeySequence(QKeySequence::Close) || action->text().contains("Close"))
            system->removeAction(action);
    system->addSeparator();
    struct {
        const char* text;
        int id;
    } commands[] = {{"&View log file", kLogViewFile}, {"Clear log &file", kLogClearFile},
                    {"Clear log &window", kLogClearWindow}};
    for (const auto& c : commands) {
        QAction* action = system->addAction(c.text);
        action->setObjectName(QString::number(c.id));
        int id = c.id;
        connect(action, &QAction::triggered, this, [this, id] { LogCommandChosen(id); });
        // The same commands on the log's context menu, where a desktop user looks first.
        log_->addAction(action);
    }
    log_->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainWindow::LogCommandChosen(int id) {
    switch (id) {
        case kLogViewFile:
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(QString::fromStdString(JoinPath(Settings().progDir, "Tremora.log"))));
            break;
        case kLogClearFile:
            if (ShowMessageBox("Are you sure you want to clear the log file ?", kCaption, Buttons::YesNo,
                               Icon::Question) == kAnswerYes)
                ClearLogFile(eventLog_);
            break;
        case kLogClearWindow: log_->ClearWindow(); break;
        default: break;
    }
}

// Searches all descendants of the frame by object name and gives null for an id without an action.
// The entries of the window list carry no object name and are not found here.
QAction* MainWindow::Action(int id) const { return findChild<QAction*>(QString::number(id)); }

// Switches the entries of the menu bar, not the items below them; a direct call of Command is not
// held back by this.
void MainWindow::SetMenusEnabled(bool enabled) {
    for (QAction* action : menuBar()->actions()) action->setEnabled(enabled);
}

void MainWindow::ShowStatusText(const std::string& text) { status_->setText(QString::fromStdString(text)); }

// Removes the entries of the last filling and adds one for each child, with the active one
// checked. The fixed items have ids below kFirstWindowListId and stay; a separator without data
// reads as 0 and stays too.
void MainWindow::FillWindowMenu() {
    for (QAction* action : windowMenu_->actions())
        if (action->data().toInt() >= kFirstWindowListId) windowMenu_->removeAction(action), delete action;
    const QList<QMdiSubWindow*> windows = area_->subWindowList();
    int id = kFirstWindowListId;
    bool separated = false;
    for (QMdiSubWindow* window : windows) {
        if (!separated) {
            QAction* separator = windowMenu_->addSeparator();
            // The separator gets data in the list's range, so that the next filling removes it
            // with the entries. It shares 40100 with the first window because id is not advanced
            // here.
            separator->setData(id);
            separated = true;
        }
        // The number shown counts from 1: id 40100 gives "&1" and 40101 gives "&2", each followed
        // by the window's title.
        QAction* action = windowMenu_->addAction(QString("&%1 %2").arg(id - kFirstWindowListId + 1).arg(window->windowTitle()));
        action->setData(id++);
        action->setCheckable(true);
        action->setChecked(window == area_->activeSubWindow());
        connect(action, &QAction::triggered, this, [this, window] { area_->setActiveSubWindow(window); });
    }
}

void MainWindow::Command(int id) {
    // A command that comes while the interface is busy is dropped, not kept for later. The frame's
    // close passes here as well, so it is dropped in the same way.
    if (UiBusy()) return;
    switch (id) {
        case kCommandStartSystem: StartCommand(); break;
        case kCommandStopSystem: StopCommand(); break;
        case kCommandBackupNow: BackupCommand(); break;
        case kCommandExit: ExitCommand(); break;
        case kCommandMonitorChannel:
            if (!IsSystemRunning()) Refuse("The system is not running.");
            else if (g_monitorChannel) g_monitorChannel(this);
            else Refuse("The channel monitors are not part of this program.", Icon::Information);
            break;
        case kCommandHelicorder: HelicorderCommand(this); break;
        case kCommandAdministerChannels: AdministerChannelsDialog(this); break;
        case kCommandAdministerDevices: AdministerDevicesDialog(this); break;
        case kCommandExternalGps: GpsCommand(); break;
        case kCommandProgramSettings: EditProgramSettings(); break;
        case kCommandTriggerSets: TriggerSetsDialog(this); break;
        case kCommandSimulateEvent:
            if (!IsSystemRunning()) Refuse("The system is not running.");
            else SimulateEventDialog(this);
            break;
        case kCommandCascade: area_->cascadeSubWindows(); break;
        case kCommandTile: TileHorizontally(); break;
        case kCommandArrangeIcons: ArrangeIcons(); break;
        case kCommandAbout: AboutDialog(this); break;
        default: break;
    }
}

void MainWindow::StartCommand() {
    if (IsSystemRunning()) {
        Refuse("The system is already running.");
        return;
    }
    // Set after the refusal above, so that the message box does not appear under a wait cursor.
    WaitCursor wait;
    // The GPS is told before the system starts, and in StopCommand after the system has stopped;
    // keep the two orders mirrored.
    GpsAtSystemStart();
    StartSystem();
    InformationSound();
}

void MainWindow::StopCommand() {
    if (!IsSystemRunning()) {
        Refuse("The system is not running.");
        return;
    }
    if (ShowMessageBox("Are you sure you want to stop the system ?", kCaption, Buttons::YesNo, Icon::Question) !=
        kAnswerYes)
        return;
    // Created only after the question, so the user answers with the normal cursor.
    WaitCursor wait;
    StopSystem(false);
    GpsAtSystemStop();
    InformationSound();
}

void MainWindow::BackupCommand() {
    if (!IsSystemRunning()) {
        Refuse("The system is not running.");
        return;
    }
    if (Settings().rngBufBackup == 0) {
        Refuse("Ringbuffer backup is not enabled.");
        return;
    }
    BackupNow();
}

// An idle system closes at once and without a question. While the system is stopping there is only
// a beep, and otherwise the user must confirm. Nothing is stopped here: the handler only requests
// the close.
void MainWindow::ExitCommand() {
    if (!IsSystemRunning()) {
        RequestFrameClose();
        return;
    }
    if (SystemStopping()) {
        SystemBeep();
        return;
    }
    if (ShowMessageBox("Stop the system and close Tremora?", kCaption, Buttons::YesNo, Icon::Question) == kAnswerYes)
        RequestFrameClose();
}

void MainWindow::GpsCommand() {
    if (IsSystemRunning()) {
        Refuse("Can not perform this operation while the system is running.", Icon::Information);
        return;
    }
    // The result of the editor is not looked at; GpsAfterEditor runs whether the user accepted or
    // cancelled.
    EditExternalGps();
    WaitCursor wait;
    // Ending the GPS thread waits for it; the window keeps drawing meanwhile.
    RunBesideUi([] { GpsAfterEditor(); });
}

// Stacks the visible, unminimised children as strips of full width. The division drops the
// remainder: three windows in 700 pixels get 233 each, and one pixel stays free at the foot.
void MainWindow::TileHorizontally() {
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* w : area_->subWindowList())
        if (!w->isMinimized() && w->isVisible()) windows.push_back(w);
    // Also keeps the division below from a divisor of 0.
    if (windows.isEmpty()) return;
    const QRect client = area_->viewport()->rect();
    const int height = client.height() / windows.size();
    for (int i = 0; i < windows.size(); ++i) {
        // Takes a maximised window back to its normal state before it is given a geometry.
        windows[i]->showNormal();
        windows[i]->setGeometry(0, i * height, client.width(), height);
    }
}

// Lays out all visible children again, not just the new one. The child must already be in the area
// and shown, because hidden windows are skipped below.
void MainWindow::PlaceNewChild(QMdiSubWindow* child) {
    (void)child;
    QRect free = area_->viewport()->rect();
    // The log window keeps its strip when it lies along the foot.
    if (logWindow_->isVisible() && !logWindow_->isMinimized() && logWindow_->geometry().top() > free.height() / 2)
        free.setBottom(logWindow_->geometry().top() - 1);
    QList<QMdiSubWindow*> first, others;
    // Creation order keeps the windows in the same sequence whichever of them is active.
    for (QMdiSubWindow* w : area_->subWindowList(QMdiArea::CreationOrder)) {
        if (w == logWindow_ || w->isMinimized() || !w->isVisible()) continue;
        (w->property("tileFirst").toBool() ? first : others).push_back(w);
    }
    int widest = 0, tallest = 0;
    for (QMdiSubWindow* w : others) {
        widest = std::max(widest, w->minimumSizeHint().width());
        tallest = std::max(tallest, w->minimumSizeHint().height());
    }
    // As many columns as the widest window allows, but no more than there are windows: 1000 pixels
    // with a widest of 300 and five windows give 3 columns and (5 + 2) / 3 = 2 rows. The inner max
    // calls prevent a division by 0 and keep the clamp's upper bound at 1 or more when others is
    // empty.
    const int columns = std::clamp(free.width() / std::max(1, widest), 1, std::max(1, static_cast<int>(others.size())));
    const int rows = (static_cast<int>(others.size()) + columns - 1) / columns;
    // With 600 pixels free, 2 rows and a tallest of 180, the others need 360 and the top part gets
    // 240. With a tallest of 250 only 100 would remain, so it gets the third, 200.
    if (!first.isEmpty()) {
        // The top part gives up room, down to a third, so that the others keep their smallest size.
        const int height = others.isEmpty()
                               ? free.height()
                               : std::max(free.height() / 3, std::min(free.height() / 2, free.height() - rows * tallest));
        for (QMdiSubWindow* w : first) {
            w->showNormal();
            w->setGeometry(free.left(), free.top(), free.width(), height / first.size());
            // Moves the free area down past this window; after the loop it holds just the room
            // left for the others.
            free.setTop(free.top() + height / first.size());
        }
    }
    if (others.isEmpty()) return;
    // Each keeps at least its smallest size; where the cells do not fit they
    // overlap evenly, every title bar in view.
    const int width = std::max(free.width() / columns, std::min(widest, free.width()));
    // In 1000 by 360 pixels with 3 columns, 2 rows and smallest sizes of 300 by 250, a window
    // becomes 333 wide, its cell, and 250 high, because its cell of 180 is too low.
    const int height = std::max(free.height() / rows, std::min(tallest, free.height()));
    // An estimate of a title bar's height from the frame's font, used as the smallest step between
    // windows.
    const int titleBar = fontMetrics().height() + 8;
    const int stepX = columns > 1 ? std::min(width, std::max(titleBar, (free.width() - width) / (columns - 1))) : 0;
    // Spreads the rows over the room that one window leaves: (360 - 250) / 1 = 110, so the second
    // row starts 110 pixels lower and overlaps the first by 140. A single row or column has step
    // 0, which also avoids a division by 0.
    const int stepY = rows > 1 ? std::min(height, std::max(titleBar, (free.height() - height) / (rows - 1))) : 0;
    for (int i = 0; i < others.size(); ++i) {
        others[i]->showNormal();
        others[i]->setGeometry(free.left() + (i % columns) * stepX, free.top() + (i / columns) * stepY, width, height);
        // Raised in order, so that a later row covers the bodies of the row above and not its
        // title bar.
        others[i]->raise();
    }
}

// Lines the minimised children up from the left along the lower edge, each starting where the one
// before ends.
void MainWindow::ArrangeIcons() {
    const QRect client = area_->viewport()->rect();
    int x = 0;
    for (QMdiSubWindow* w : area_->subWindowList()) {
        if (!w->isMinimized()) continue;
        w->move(x, client.height() - w->height());
        x += w->width();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    // The title bar's close is the command "E&xit".
    event->ignore();
    // Queued, so that closeEvent returns before ExitCommand opens its question.
    QMetaObject::invokeMethod(this, [this] { Command(kCommandExit); }, Qt::QueuedConnection);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == logWindow_ && event->type() == QEvent::Close && !closing_) {
        // A close event starts out accepted, and Qt hides the window if it comes back so.
        // Returning true alone would keep the event from the window but not refuse the close.
        event->ignore();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace tremora
