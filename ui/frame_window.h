#pragma once
// The frame: the main window with its menus, status bar and the multiple-
// document area that holds the log window and the monitors.
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <functional>

#include "core/eventlog.h"
#include "ui/log_window.h"

namespace tremora {

// The command ids of the menu.
enum FrameCommand : int {
    kCommandExit = 40002,
    kCommandStopSystem = 40004,
    kCommandStartSystem = 40005,
    kCommandAdministerDevices = 40034,
    kCommandAdministerChannels = 40035,
    kCommandTile = 40037,
    kCommandArrangeIcons = 40038,
    kCommandCascade = 40039,
    kCommandMonitorChannel = 40040,
    kCommandSimulateEvent = 40042,
    kCommandProgramSettings = 40043,
    kCommandTriggerSets = 40044,
    kCommandAbout = 40045,
    kCommandExternalGps = 40046,
    kCommandBackupNow = 40047,
    kCommandHelicorder = 40048,
    kFirstWindowListId = 40100,
};
// The log window's commands in its system menu.
enum LogCommand : int { kLogClearWindow = 57344, kLogClearFile = 57345, kLogViewFile = 57346 };

// "&Monitor Channel ..." while the system runs: the monitors add their dialog.
void SetMonitorChannelCommand(std::function<void(QWidget* owner)> command);

class MainWindow : public QMainWindow {
public:
    explicit MainWindow(EventLog& log);
    // Carries out a menu command (by its id), as a click on the menu does.
    void Command(int id);
    LogView* Log() const { return log_; }
    QMdiSubWindow* LogSubWindow() const { return logWindow_; }
    QMdiArea* Area() const { return area_; }
    QAction* Action(int id) const;
    void SetMenusEnabled(bool enabled);
    void ShowStatusText(const std::string& text);
    QString StatusText() const { return status_->text(); }
    // A child opened without a placement of its own: the children are tiled
    // above the log window (a first window marked "tileFirst" across the top).
    void PlaceNewChild(QMdiSubWindow* child);
    // The window may go: the close flow has ended.
    void AllowClose() { closing_ = true; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildLogWindow();
    void FillWindowMenu();
    void LogCommandChosen(int id);
    void StartCommand();
    void StopCommand();
    void BackupCommand();
    void ExitCommand();
    void GpsCommand();
    void TileHorizontally();
    void ArrangeIcons();

    EventLog& eventLog_;
    QMdiArea* area_ = nullptr;
    QMdiSubWindow* logWindow_ = nullptr;
    LogView* log_ = nullptr;
    QLabel* status_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    bool closing_ = false;
};

}  // namespace tremora
