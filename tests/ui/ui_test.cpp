// The window driven through its widgets on the offscreen platform.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QScrollBar>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "channels/channel_config.h"
#include "core/eventlog.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"
#include "platform/runtime.h"
#include "shell/frame.h"
#include "shell/system_controller.h"
#include "tests/support/program_runner.h"
#include "tests/support/station.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_station.h"
#include "tests/ui/ui_driver.h"
#include "ui/dialogs.h"
#include "ui/frame_window.h"
#include "ui/log_window.h"
#include "ui/monitor_windows.h"
#include "monitors/monitor_forms.h"
#include "monitors/monitor_settings.h"
#include "ui/station_window.h"
#include "ui/helicorder_window.h"
#include "pictures/plots.h"
#include "shell/settings_editor.h"
#include "timesync/gps_form.h"
#include "ringbuffer/ring_editor.h"
#include "channels/channel_editor.h"
#include "devices/framework/device_types.h"
#include "devices/wavegen/wavegen.h"
#include "tests/support/ring_file.h"
#include <QMdiSubWindow>
#include <QScrollArea>
#include <cmath>

using namespace tremora;
using tremora::test::ClickButton;
using tremora::test::SaveScreenshot;
using tremora::test::UiDriver;

namespace {

// Two queues have to be served: Qt's own events and the program's UI queue, which carries work for
// the window such as log lines and status changes. Serving only one of them would leave many of
// the waits below unfinished.
void Pump() {
    QCoreApplication::processEvents();
    DrainUiQueue();
}

// The condition is tested before anything is pumped, so one that already holds returns without
// handling a single event. On timeout the result is false and the caller's QVERIFY reports it at
// its own line.
template <typename Condition>
bool PumpUntil(Condition condition, int seconds = 30) {
    // Measures real time, not the simulated station clock; the default limit is 30 seconds.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > seconds * 1000) return false;
        Pump();
        // The short sleep leaves the processor to the worker threads whose results are being
        // waited for.
        QTest::qSleep(2);
    }
    return true;
}

// Types over the old text with real key events, so validators and change handlers see what a user
// would cause. With an empty text no key is sent and the field keeps what it holds.
void SetText(QWidget* window, const char* id, const QString& text) {
    auto* edit = window->findChild<QLineEdit*>(id);
    // A failed QVERIFY2 in a helper returns from the helper only. The test is marked as failed,
    // but the calling function goes on with its next line.
    QVERIFY2(edit, id);
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

void Choose(QWidget* window, const char* id, const QString& text) {
    auto* combo = window->findChild<QComboBox*>(id);
    QVERIFY2(combo, id);
    int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user.
    // Handlers connected to that signal would not run without this line.
    emit combo->activated(index);
}

void Tick(QWidget* window, const char* id, bool on) {
    auto* box = window->findChild<QCheckBox*>(id);
    QVERIFY2(box, id);
    // Clicking only when the state differs makes the call repeatable, and a click sends the
    // signals that the dependent fields listen to.
    if (box->isChecked() != on) box->click();
}

// The field that has the focus in the window (the offscreen windows are never active).
std::string Focused(QWidget* window) {
    // QWidget::focusWidget gives the child that last received the focus within this window, even
    // when the window itself is not active.
    QWidget* w = window->focusWidget();
    return w ? w->objectName().toStdString() : "";
}

// Texts that do not get the room they ask for (a label, a button, a list
// whose widest entry does not fit), and a title wider than the window.
QStringList Clipped(QWidget* window) {
    QStringList clipped;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Visibility is asked relative to the window, so widgets hidden on purpose are left out.
        if (!w->isVisibleTo(window)) continue;
        auto* label = qobject_cast<QLabel*>(w);
        if (!label && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w)) continue;
        QSize need = w->sizeHint();
        // The size hint of a wrapping label assumes a width of its own choosing. What counts is
        // its smallest width, and the height its text takes at the width it really has.
        if (label && label->wordWrap()) need = QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()));
        // Either dimension being too small is enough. A button 70 wide and 24 high that asks for
        // 84 by 24 is listed as "70x24 for 84x24".
        if (w->width() < need.width() || w->height() < need.height())
            clipped << QString("%1 %2: %3x%4 for %5x%6")
                           .arg(w->metaObject()->className(), label ? label->text().left(30) : w->objectName())
                           .arg(w->width()).arg(w->height()).arg(need.width()).arg(need.height());
    }
    if (window->width() < window->fontMetrics().horizontalAdvance(window->windowTitle())) clipped << "the title";
    QStringList groups;
    for (QGroupBox* box : window->findChildren<QGroupBox*>()) groups << box->title();
    // removeDuplicates returns how many entries it removed, so any number above zero means that
    // two groups carry the same title.
    if (groups.removeDuplicates() > 0) clipped << "a group shown twice";
    return clipped;
}

// The application's font at a scale for the length of a scope.
struct FontScale {
    // Set by the member initializer, which runs before the constructor body, so it holds the font
    // from before the change. The destructor puts it back even when a failed check leaves the test
    // early.
    QFont before = QApplication::font();
    explicit FontScale(double scale) {
        // A font sized in pixels reports a point size of -1, hence the second branch. At a scale
        // of 1.5, 10 points become 15, and 11 pixels become 16 because the fraction is cut off.
        QFont f = before;
        if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * scale);
        else f.setPixelSize(static_cast<int>(f.pixelSize() * scale));
        QApplication::setFont(f);
    }
    ~FontScale() { QApplication::setFont(before); }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, calls initTestCase once, and puts
// init and cleanup around each test. Every test thus gets its own directory, settings, log and
// main window. The settings and the system state are global to the process, so cleanup has to
// bring everything to rest before the next init.
class UiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;
    std::unique_ptr<EventLog> log_;
    // A plain pointer: the window is made by CreateFrameWindow in init and must be given back
    // through DestroyFrameWindow in cleanup.
    MainWindow* frame_ = nullptr;
    std::unique_ptr<test::LogRecorder> logged_;

    // Writes configuration files only. A test that does not start the system has to call
    // LoadDevices or LoadChannels afterwards. With 0 channels just the wave generator is written.
    void WriteStation(unsigned channels) {
        QVERIFY(test::WriteWaveGenerator());
        for (unsigned n = 1; n <= channels; ++n) {
            ChannelConfig c;
            c.station = "TST";
            c.component = "S  Z";
            c.deviceName = "Internal Wave-Generator";
            c.deviceChannel = static_cast<uint8_t>(n);
            // The channels have no ring of their own, so the helicorder test writes the ring files
            // it wants to see drawn.
            c.ringBufferEnabled = 0;
            QVERIFY(test::WriteChannel(n, c));
        }
    }

    void StartRunning() {
        WriteStation(1);
        StartSystem();
        // The start is carried on by worker threads, so the running state is checked only after
        // they have finished. The Pump at the end lets the window take in what they sent, such as
        // the new status text.
        WaitForSystemWorkers();
        QVERIFY(IsSystemRunning());
        Pump();
    }

    // Reads the file anew at each call, so two calls can be compared before and after a command.
    std::string LogFile() const { return test::ReadTextFile(dir_->Sub("Tremora.log")); }

private slots:
    void initTestCase() {
        // Station time begins at noon UTC on 1 March 2026. The ring files of the helicorder test
        // carry that date, which makes them today's data.
        test::UseSimulatedClock(10, "2026-03-01T12:00:00.000Z");
        InstallDialogs();
        ConnectSubsystems();
    }

    void init() {
        dir_ = std::make_unique<test::TempDir>();
        // The recorder has to exist before the frame starts up, because init ends by waiting for
        // the start message in it.
        logged_ = std::make_unique<test::LogRecorder>();
        std::string path = test::MakeStationSettings(dir_->path());
        SetSettingsPath(path);
        LoadDefaultSettings(Settings());
        std::vector<std::string> failures;
        QVERIFY(RunStartupCheck(Settings(), path, failures));
        log_ = std::make_unique<EventLog>();
        OpenEventLog(*log_, Settings().progDir);
        // The queue is attached before the window is created and the first message posted, so that
        // there is something to receive them.
        AttachUiQueue();
        frame_ = CreateFrameWindow(*log_);
        // The message is only posted here. It is handled by the pumping in the next line, and a
        // test begins once the frame has logged that it started.
        PostWindowMessage(FrameWindow(), TM_FRAME_INIT, 0, 0);
        QVERIFY(PumpUntil([this] { return logged_->Contains("Tremora for Linux version 1.2.0 started."); }));
    }

    void cleanup() {
        // A test may have closed the program already, as titleBarCloseWhileRunning does. Others
        // leave the system running, so the close is given time to finish before anything is taken
        // down.
        if (!QuitRequested()) {
            RequestFrameClose();
            QVERIFY(PumpUntil([] { return QuitRequested(); }));
        }
        DestroyFrame();
        // Messages still waiting are handled while the window exists, so that none of them reaches
        // the next test's window.
        Message m;
        while (PeekMessage(m)) DispatchMessage(m);
        // Taken down from the outside in: window, queue, log, and the directory last, so that the
        // log file is closed before its directory goes.
        DestroyFrameWindow(frame_);
        frame_ = nullptr;
        DetachUiQueue();
        CloseEventLog(*log_);
        log_.reset();
        logged_.reset();
        dir_.reset();
    }

    void framesMenusAndStatus() {
        QCOMPARE(frame_->windowTitle(), QString("Tremora for Linux"));
        QCOMPARE(frame_->StatusText(), QString(" Ready"));
        QStringList menus;
        for (QAction* a : frame_->menuBar()->actions()) menus << a->text();
        QCOMPARE(menus, QStringList({"&File", "&View", "&Configure", "&Trig", "&Window", "&Help"}));
        // Number and text are checked as a pair, so an entry that keeps its wording but is given
        // another command number fails as well.
        struct Item {
            int id;
            const char* text;
        } items[] = {{40005, "&Start System"}, {40004, "S&top System"}, {40047, "Backup RB-files now"},
                     {40002, "E&xit"}, {40040, "&Monitor Channel ..."}, {40035, "Administer &Channels ..."},
                     {40034, "Administer &Devices ..."}, {40046, "&External GPS..."},
                     {40043, "&Program Settings ..."}, {40044, "&Configure Trigger Sets ..."},
                     {40042, "&Simulate Event ..."}, {40039, "&Cascade"}, {40037, "&Tile"},
                     {40038, "&Arrange Icons"}, {40045, "&About"}};
        for (const Item& item : items) {
            QAction* action = frame_->Action(item.id);
            QVERIFY2(action, item.text);
            QCOMPARE(action->text(), QString(item.text));
        }
        // Separators after "S&top System" and "Backup RB-files now".
        QList<QAction*> file = frame_->menuBar()->actions()[0]->menu()->actions();
        // Entries 0 and 1 start and stop the system, 2 is a separator, 3 is the backup and 4 the
        // next separator.
        QVERIFY(file[2]->isSeparator() && file[4]->isSeparator());
        QList<QAction*> configure = frame_->menuBar()->actions()[2]->menu()->actions();
        QVERIFY(configure[3]->isSeparator());
        // The log window: titled " Log", its three commands, no close command.
        QCOMPARE(frame_->LogSubWindow()->windowTitle(), QString(" Log"));
        QStringList system;
        for (QAction* a : frame_->LogSubWindow()->systemMenu()->actions())
            if (!a->isSeparator()) system << a->text();
        QVERIFY(system.contains("&View log file") && system.contains("Clear log &file") &&
                system.contains("Clear log &window"));
        for (const QString& text : system) QVERIFY2(!text.contains("Close"), qPrintable(text));
        // The log window has to survive a close request, not just lack the menu entry for it.
        frame_->LogSubWindow()->close();
        QVERIFY(frame_->LogSubWindow()->isVisible());
    }

    // Qt calls refusalsWhileStopped once for each row, with its own init and cleanup. The casts to
    // int are needed because the value given must have exactly the type of its column.
    void refusalsWhileStopped_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("text");
        QTest::newRow("stop") << int(kCommandStopSystem) << "The system is not running.";
        QTest::newRow("backup") << int(kCommandBackupNow) << "The system is not running.";
        QTest::newRow("monitor") << int(kCommandMonitorChannel) << "The system is not running.";
        QTest::newRow("simulate") << int(kCommandSimulateEvent) << "The system is not running.";
    }
    void refusalsWhileStopped() {
        QFETCH(int, command);
        QFETCH(QString, text);
        UiDriver driver;
        // The answer is queued before the command is sent. Command does not return until the
        // message box is closed, so nothing after it could answer the box.
        driver.Answer("Tremora", "OK");
        frame_->Command(command);
        QVERIFY(driver.Done());
        QCOMPARE(driver.Boxes().size(), size_t(1));
        QCOMPARE(QString::fromStdString(driver.Boxes()[0].text), text);
        QCOMPARE(driver.Boxes()[0].icon, QMessageBox::Critical);
        QCOMPARE(driver.Boxes()[0].buttons, std::vector<std::string>({"OK"}));
    }

    void refusalsAndQuestionsWhileRunning() {
        StartRunning();
        QCOMPARE(frame_->StatusText(), QString(" System clock is NOT synchronized."));
        UiDriver driver;
        // The answers are used up in the order of the five commands below. The two No answers must
        // leave the system running, which the end of the test checks.
        driver.Answer("Tremora", "OK");   // start: already running
        driver.Answer("Tremora", "OK");   // GPS editor refused
        driver.Answer("Tremora", "OK");   // backup not enabled
        driver.Answer("Tremora", "No");   // stop?
        driver.Answer("Tremora", "No");   // exit?
        frame_->Command(kCommandStartSystem);
        frame_->Command(kCommandExternalGps);
        frame_->Command(kCommandBackupNow);
        frame_->Command(kCommandStopSystem);
        frame_->Command(kCommandExit);
        QVERIFY(driver.Done());
        const auto& b = driver.Boxes();
        QCOMPARE(b.size(), size_t(5));
        QCOMPARE(b[0].text, std::string("The system is already running."));
        QCOMPARE(b[0].icon, QMessageBox::Critical);
        QCOMPARE(b[1].text, std::string("Can not perform this operation while the system is running."));
        QCOMPARE(b[1].icon, QMessageBox::Information);
        QCOMPARE(b[2].text, std::string("Ringbuffer backup is not enabled."));
        QCOMPARE(b[3].text, std::string("Are you sure you want to stop the system ?"));
        QCOMPARE(b[3].icon, QMessageBox::Question);
        QCOMPARE(b[3].buttons, std::vector<std::string>({"Yes", "No"}));
        QCOMPARE(b[4].text, std::string("Stop the system and close Tremora?"));
        QVERIFY(IsSystemRunning());
        QVERIFY(!QuitRequested());
        SaveScreenshot(frame_, "main-window-running");
    }

    // The title bar's close while running asks; Yes stops the system, then the program closes.
    void titleBarCloseWhileRunning() {
        StartRunning();
        UiDriver driver;
        driver.Answer("Tremora", "Yes");
        // The request does not close the window at once: it must still be visible here. The answer
        // to the question is waited for first and the quit separately, because the system has to
        // stop in between.
        frame_->close();
        QVERIFY(frame_->isVisible());
        QVERIFY(PumpUntil([&] { return driver.Done(); }));
        QVERIFY(PumpUntil([] { return QuitRequested(); }));
        QVERIFY(logged_->Contains("Tremora: System stopped."));
        QVERIFY(!IsSystemRunning());
        QCOMPARE(driver.Boxes()[0].text, std::string("Stop the system and close Tremora?"));
    }

    void stopWithYesStopsTheSystem() {
        StartRunning();
        UiDriver driver;
        driver.Answer("Tremora", "Yes");
        frame_->Command(kCommandStopSystem);
        WaitForSystemWorkers();
        // The workers being done does not mean the window knows about it. The status text changes
        // when the window's queue is served, so it is pumped for.
        QVERIFY(PumpUntil([this] { return frame_->StatusText() == " Ready"; }));
        QVERIFY(!IsSystemRunning());
        for (QAction* a : frame_->menuBar()->actions()) QVERIFY(a->isEnabled());
    }

    void logWindowStoreColoursAndCommands() {
        // File and window are both emptied, so that the line numbers and the count of 5 below
        // refer only to the lines posted here.
        ClearLogFile(*log_);
        frame_->Log()->ClearWindow();
        LogPost("Tremora: one", kLogInformation);
        LogPost("Tremora: two", kLogWarning);
        LogPost("Tremora: three", kLogError);
        LogPost("Tremora: four", static_cast<LogLevel>(7));  // any other level: the colour of the line above
        // 9 characters of prefix and 391 of filling make 400, more than the window keeps of a
        // line.
        std::string longText = "Tremora: " + std::string(391, 'x');
        LogPost(longText, kLogInformation);
        // Posting does not store the line at once, so the test waits for all five before it looks
        // at the window.
        QVERIFY(PumpUntil([this] { return log_->store.count == 5; }));
        frame_->LogSubWindow()->resize(700, 200);
        frame_->LogSubWindow()->showNormal();
        Pump();
        QImage image = frame_->Log()->viewport()->grab().toImage();
        // Smoothed letters blend into the background, so the darkest pixel comes closest to the
        // real text colour. Line n is looked for in pixel rows n*h up to (n+1)*h, within the first
        // 160 columns.
        auto lineColour = [&](int line) {
            // The darkest pixel of the line's text.
            QColor darkest(255, 255, 255);
            const int h = frame_->Log()->LineHeight();
            for (int y = line * h; y < (line + 1) * h && y < image.height(); ++y)
                for (int x = 0; x < 160 && x < image.width(); ++x) {
                    QColor c = image.pixelColor(x, y);
                    if (c.lightness() < darkest.lightness()) darkest = c;
                }
            return darkest;
        };
        QColor one = lineColour(0), two = lineColour(1), three = lineColour(2), four = lineColour(3);
        // The limits leave room for font smoothing: below 40 in each part passes as black, and a
        // lead of 60 over another part passes as blue or red.
        QVERIFY2(one.red() < 40 && one.green() < 40 && one.blue() < 40, qPrintable(one.name()));
        QVERIFY2(two.blue() > two.red() + 60, qPrintable(two.name()));
        QVERIFY2(three.red() > three.blue() + 60 && three.red() > three.green() + 60, qPrintable(three.name()));
        QVERIFY2(four.red() > four.blue() + 60, qPrintable(four.name()));
        // 400 characters: cut to 280 after the prefix in the window, whole in the file.
        QCOMPARE(log_->store.Line(4).length, 20 + kLogWindowTextChars);
        // The file keeps the whole text and ends the line with a carriage return and a line feed.
        QVERIFY(LogFile().find(longText + "\r\n") != std::string::npos);
        SaveScreenshot(frame_, "main-window-log");

        // "Clear log &window" empties the window only; "Clear log &file" asks first.
        auto action = [this](int id) {
            // The two-operand ?: is a GNU extension that gives the left side unless it is null.
            // The action is thus looked for in the log window's menu first, and then anywhere
            // under the main window.
            return frame_->LogSubWindow()->systemMenu()->findChild<QAction*>(QString::number(id))
                       ?: frame_->findChild<QAction*>(QString::number(id));
        };
        QVERIFY(action(kLogClearWindow));
        action(kLogClearWindow)->trigger();
        QCOMPARE(log_->store.count, 0);
        QVERIFY(!frame_->Log()->verticalScrollBar()->isVisible());
        QVERIFY(LogFile().find("Tremora: three") != std::string::npos);
        UiDriver driver;
        // The first trigger is answered No and must leave the file as it is; the second is
        // answered Yes and clears it.
        driver.Answer("Tremora", "No");
        driver.Answer("Tremora", "Yes");
        action(kLogClearFile)->trigger();
        QVERIFY(LogFile().find("Tremora: three") != std::string::npos);
        action(kLogClearFile)->trigger();
        QCOMPARE(driver.Boxes()[0].text, std::string("Are you sure you want to clear the log file ?"));
        QCOMPARE(driver.Boxes()[0].icon, QMessageBox::Question);
        LogPost("Tremora: after", kLogInformation);
        QVERIFY(PumpUntil([this] { return log_->store.count == 1; }));
        std::string file = LogFile();
        // 20 characters of prefix, 14 of text and 2 for the line end make 36 bytes. Any remainder
        // of the old content would make the file longer.
        QCOMPARE(file.size(), size_t(20 + std::string("Tremora: after").size() + 2));
    }

    void logWindowKeepsTheNewest500() {
        frame_->Log()->ClearWindow();
        for (int i = 1; i <= 501; ++i) LogPost("Tremora: line " + std::to_string(i), kLogInformation);
        QVERIFY(PumpUntil([this] { return std::string(log_->store.Line(499).text).find("line 501") != std::string::npos; }));
        QCOMPARE(log_->store.count, 500);
        QVERIFY(std::string(log_->store.Line(0).text).substr(20) == "Tremora: line 2");
        QScrollBar* vertical = frame_->Log()->verticalScrollBar();
        // The view has followed the newest line down to the end of the scroll range.
        QCOMPARE(vertical->value(), vertical->maximum());
        QVERIFY(vertical->maximum() > 0);
    }

    // 208 channels' worth of lines a second: how long the window takes to draw them (reported).
    void logWindowKeepsUp() {
        QElapsedTimer timer;
        timer.start();
        // 2080 lines are ten rounds of 208 channels, ending with Channel207. That name is the last
        // line at the end of every round, so the wait also asks for an empty queue.
        for (int i = 0; i < 2080; ++i) LogPost("Channel" + std::to_string(i % 208) + ": Receiving data.", kLogWarning);
        QVERIFY(PumpUntil([this] { return std::string(log_->store.Line(499).text).find("Channel207:") != std::string::npos &&
                                          PendingMessages() == 0; }));
        // The time is only reported. The sole limit on it is the 30 seconds of PumpUntil.
        qInfo("2080 log lines stored, written and drawn in %lld ms", static_cast<long long>(timer.elapsed()));
    }

    void programSettingsRefusesAndStores() {
        // Kept to show at the end that accepting the editor changes the settings in memory but not
        // the file.
        std::string settingsBefore = test::ReadTextFile(SettingsPath());
        std::string newBase = dir_->Sub("new/base");
        UiDriver driver;
        driver.When(" Program settings", [&](QWidget* w) {
            SaveScreenshot(w, "program-settings");
            auto* interval = w->findChild<QComboBox*>("rngBufBackupInterval");
            QVERIFY(!interval->isEnabled());
            // Ticking the backup enables its interval and moves the focus to the backup directory.
            // It is switched off again so that no backup setting plays a part in the checks that
            // follow.
            Tick(w, "rngBufBackup", true);
            QVERIFY(interval->isEnabled());
            QCOMPARE(Focused(w), std::string("rngBufBackupDir"));
            Tick(w, "rngBufBackup", false);
            SetText(w, "progDir", QString::fromStdString(newBase));
            // Letters turn into capitals while typing, but the blank stays until the form is
            // accepted. Then "A B" becomes "AB", two characters where three are needed. "d e m"
            // passes later because it becomes "DEM".
            SetText(w, "networkCode", "a b");
            QCOMPARE(w->findChild<QLineEdit*>("networkCode")->text(), QString("A B"));
            ClickButton(w, "accept");
        });
        driver.Answer("Tremora message", "OK");
        // The refused dialog comes back with the same title, so a second step for that title takes
        // it on from there, with the focus on the field at fault.
        driver.When(" Program settings", [&](QWidget* w) {
            QCOMPARE(Focused(w), std::string("networkCode"));
            QCOMPARE(w->findChild<QLineEdit*>("networkCode")->text(), QString("AB"));
            SetText(w, "networkCode", "d e m");
            // A name made only of blanks counts as missing, and leading blanks are removed from a
            // good one.
            SetText(w, "networkName", "   ");
            ClickButton(w, "accept");
        });
        driver.Answer("Tremora message", "OK");
        driver.When(" Program settings", [&](QWidget* w) {
            QCOMPARE(Focused(w), std::string("networkName"));
            SetText(w, "networkName", "  Demo network");
            ClickButton(w, "accept");
        });
        frame_->Command(kCommandProgramSettings);
        QVERIFY(driver.Done());
        QCOMPARE(driver.Boxes()[0].text, std::string("The short network name must be at least 3 characters long.\n"));
        QCOMPARE(driver.Boxes()[0].icon, QMessageBox::Critical);
        QCOMPARE(driver.Boxes()[1].text, std::string("The long network name is missing.\n"));
        QVERIFY(DirectoryExists(newBase));
        QCOMPARE(Settings().progDir, newBase);
        QCOMPARE(Settings().networkCode, std::string("DEM"));
        QCOMPARE(Settings().networkName, std::string("Demo network"));
        // The editor writes nothing itself; the settings file waits for the exit.
        QCOMPARE(test::ReadTextFile(SettingsPath()), settingsBefore);
    }

    void cancelledEditorLeavesEverything() {
        std::string before = Settings().networkName;
        UiDriver driver;
        driver.When(" Program settings", [&](QWidget* w) {
            SetText(w, "networkName", "Other");
            ClickButton(w, "cancel");
        });
        frame_->Command(kCommandProgramSettings);
        QVERIFY(driver.Done());
        QCOMPARE(Settings().networkName, before);
    }

    // An editor asked for by another thread runs here while that thread waits.
    void editorFromAWorkerThread() {
        Form form;
        form.title = " Worker's editor";
        form.fields.push_back(TextField("name", "Name:", "old"));
        // Atomic because the worker writes it while this thread polls it. The result itself is
        // read only after JoinThread, so it needs no protection of its own.
        std::atomic<bool> done{false};
        EditorResult result = EditorResult::CouldNotOpen;
        UiDriver driver;
        driver.When(" Worker's editor", [&](QWidget* w) {
            SetText(w, "name", "new");
            ClickButton(w, "accept");
        });
        // RunEditor blocks the worker until the dialog, which runs on this thread, is closed. This
        // thread therefore has to pump before it joins; joining first would leave both waiting for
        // each other.
        ThreadId worker = StartThread([&] {
            result = RunEditor(form);
            done = true;
        });
        QVERIFY(PumpUntil([&] { return done.load(); }));
        JoinThread(worker);
        QCOMPARE(int(result), int(EditorResult::Ok));
        QCOMPARE(form.Value("name"), std::string("new"));
    }

    // The whole station set up with the mouse: a device, a channel with its
    // ring, a trigger set; the new device's editor runs on the device's thread.
    void configureAStationThroughTheDialogs() {
        UiDriver driver;
        // The click on "add" opens the next dialog and returns only when that one is closed. The
        // steps queued further down run inside this click, and the list can be checked right after
        // it.
        driver.When(" Administer devices", [&](QWidget* w) {
            QVERIFY(!w->findChild<QPushButton*>("remove")->isEnabled());
            ClickButton(w, "add");
            auto* list = w->findChild<QListWidget*>("list");
            QCOMPARE(list->count(), 1);
            QCOMPARE(list->item(0)->text(), QString("Internal Wave-Generator"));
            QVERIFY(w->findChild<QPushButton*>("remove")->isEnabled());
            SaveScreenshot(w, "administer-devices");
            ClickButton(w, "close");
        });
        driver.When(" Add new device", [&](QWidget* w) {
            Choose(w, "type", "Internal Wave Generator");
            ClickButton(w, "Configure");
        });
        driver.When(" Device configuration", [&](QWidget* w) {
            SaveScreenshot(w, "wave-generator-editor");
            ClickButton(w, "accept");
        });
        frame_->Command(kCommandAdministerDevices);
        QVERIFY(driver.Done());
        QCOMPARE(int(Devices().count), 1);
        // The directory used while the device was being set up must be gone once the device has
        // its final name.
        QVERIFY(!DirectoryExists(JoinPath(Settings().devicesDir, "New Device")));

        driver.When(" Administer channels", [&](QWidget* w) {
            QVERIFY(!w->findChild<QPushButton*>("modify")->isEnabled());
            ClickButton(w, "add");
            QCOMPARE(w->findChild<QListWidget*>("list")->count(), 1);
            ClickButton(w, "close");
        });
        driver.When("Add channel", [&](QWidget* w) {
            SetText(w, "station", "");
            ClickButton(w, "accept");
        });
        driver.Answer("Tremora message", "OK");
        driver.When("Add channel", [&](QWidget* w) {
            QCOMPARE(Focused(w), std::string("station"));
            SetText(w, "station", "WAVE");
            Choose(w, "deviceChannel", "Physical channel 2");
            // Without the detector the channel would not be offered as a trig channel, and the
            // trigger set editor below could not choose it.
            Tick(w, "trigger", true);
            SaveScreenshot(w, "add-channel");
            ClickButton(w, "accept");
        });
        driver.When(" Ringbuffer configuration", [&](QWidget* w) {
            // One-minute files for seven days make 7 * 24 * 60 = 10080 files, above the limit of
            // 9999. One day of 60-minute files makes 24.
            Choose(w, "fileMinutes", "1");
            Choose(w, "days", "7");
            QCOMPARE(w->findChild<QLabel*>("fileCount")->text(), QString("10080"));
            ClickButton(w, "accept");
        });
        driver.Answer("Invalid configuration:", "OK");
        driver.When(" Ringbuffer configuration", [&](QWidget* w) {
            Choose(w, "days", "1");
            Choose(w, "fileMinutes", "60");
            QCOMPARE(w->findChild<QLabel*>("fileCount")->text(), QString("24"));
            SaveScreenshot(w, "ringbuffer-editor");
            ClickButton(w, "accept");
        });
        driver.Answer("Tremora message", "OK");  // the channel's number
        frame_->Command(kCommandAdministerChannels);
        QVERIFY(driver.Done());
        const auto& boxes = driver.Boxes();
        // Box 0 was the refusal of the station field, so the ring's refusal is box 1 and the
        // channel's number box 2.
        QCOMPARE(boxes[1].text, std::string("Total number of files in buffer exceeds system limit of 9999 files."));
        QVERIFY(boxes[2].text.find("This channel will be referred to by the system as 'Channel01'") != std::string::npos);
        // Accepting the ring editor creates all the ring's files at once. The status file lies in
        // the same directory and is left out of the count.
        std::vector<std::string> ring = test::FileNamesIn(JoinPath(Settings().rngBufDir, "Channel01"));
        QCOMPARE(std::count_if(ring.begin(), ring.end(), [](const std::string& n) { return n != "RingBuffer.sts"; }),
                 24L);

        driver.When(" Configure trigger sets", [&](QWidget* w) {
            ClickButton(w, "add");
            QCOMPARE(w->findChild<QListWidget*>("list")->item(0)->text(), QString("1. Regional"));
            ClickButton(w, "close");
        });
        driver.When(" Add Triggerset", [&](QWidget* w) {
            SetText(w, "name", "Regional");
            auto* trig = w->findChild<QListWidget*>("trigChannels");
            auto* dump = w->findChild<QListWidget*>("dumpChannels");
            QCOMPARE(trig->count(), 1);
            trig->item(0)->setSelected(true);
            dump->item(0)->setSelected(true);
            SaveScreenshot(w, "triggerset-editor");
            ClickButton(w, "accept");
        });
        driver.Answer("Tremora message", "OK");
        frame_->Command(kCommandTriggerSets);
        QVERIFY(driver.Done());
        QVERIFY(FileExists(Settings().triggersetsDir, "Regional.trg"));
        // No dialog may have appeared that the steps above did not expect.
        QVERIFY(driver.Unexpected().empty());
    }

    // A cancelled device editor leaves no new device behind (and does not hang the window).
    void cancelledNewDeviceLeavesNothing() {
        UiDriver driver;
        driver.When(" Administer devices", [&](QWidget* w) {
            ClickButton(w, "add");
            QCOMPARE(w->findChild<QListWidget*>("list")->count(), 0);
            ClickButton(w, "close");
        });
        driver.When(" Add new device", [&](QWidget* w) {
            Choose(w, "type", "Data from TFS file");
            ClickButton(w, "Configure");
        });
        driver.When(" Device configuration", [&](QWidget* w) { ClickButton(w, "cancel"); });
        frame_->Command(kCommandAdministerDevices);
        QVERIFY(driver.Done());
        QCOMPARE(int(Devices().count), 0);
        QVERIFY(!DirectoryExists(JoinPath(Settings().devicesDir, "New Device")));
    }

    void windowMenuListsTheWindows() {
        QMenu* window = frame_->menuBar()->actions()[4]->menu();
        // The window list is filled in when the menu is about to open. The menu is never opened
        // here, so the signal is sent by hand.
        emit window->aboutToShow();
        QStringList texts;
        for (QAction* a : window->actions())
            if (a->data().toInt() >= kFirstWindowListId && !a->isSeparator()) texts << a->text();
        QCOMPARE(texts, QStringList({"&1  Log"}));
        frame_->Command(kCommandTile);
        // With a single window, tiling gives it the full width of the area.
        QCOMPARE(frame_->LogSubWindow()->width(), frame_->Area()->viewport()->width());
    }

    // "Device info" starts a thread for the dialog and ends it again; "Remove" asks first.
    void deviceInformationAndRemoval() {
        WriteStation(0);
        // The system is not started in this test, so the device written to disk has to be loaded
        // explicitly.
        LoadDevices();
        UiDriver driver;
        driver.When(" Administer devices", [&](QWidget* w) {
            ClickButton(w, "info");
            // The first removal is answered No and the second Yes, so the device is still there
            // for the second click and gone after it.
            ClickButton(w, "remove");
            ClickButton(w, "remove");
            QCOMPARE(w->findChild<QListWidget*>("list")->count(), 0);
            QVERIFY(!w->findChild<QPushButton*>("info")->isEnabled());
            ClickButton(w, "close");
        });
        driver.When(" Device information", [&](QWidget* w) {
            QCOMPARE(w->findChild<QLabel*>("manufacturer")->text(), QString("N/A"));
            QCOMPARE(w->findChild<QLabel*>("resources")->text(), QString("None"));
            SaveScreenshot(w, "device-information");
            ClickButton(w, "more");
            ClickButton(w, "accept");
        });
        driver.Answer("Tremora", "No");
        driver.Answer("Tremora", "Yes");
        frame_->Command(kCommandAdministerDevices);
        QVERIFY(driver.Done());
        QCOMPARE(driver.Boxes()[0].text, std::string("Are you sure you want to remove the device 'Internal Wave-Generator' ?"));
        // The device's line can reach the log after the dialogs have closed, so it is waited for
        // rather than checked once.
        QVERIFY(PumpUntil([this] { return logged_->Contains("Internal Wave-Generator: "); }));
        QCOMPARE(int(Devices().count), 0);
        QVERIFY(FindThread("Internal Wave-Generator") == 0);
    }

    void gpsEditorRefusesADelayOutOfRange() {
        UiDriver driver;
        driver.When(" Configure external GPS", [&](QWidget* w) {
            QVERIFY(w->findChild<QPushButton*>("cancel"));
            QStringList groups;
            for (QGroupBox* box : w->findChildren<QGroupBox*>()) groups << box->title();
            QCOMPARE(groups.removeDuplicates(), 0);
            QVERIFY(!w->findChild<QComboBox*>("port")->isEnabled());
            Tick(w, "enabled", true);
            QVERIFY(w->findChild<QComboBox*>("port")->isEnabled());
            QVERIFY(!w->findChild<QComboBox*>("lpt")->isEnabled());
            // Just outside the range. The retry uses -1.0, which shows that the limit itself is
            // allowed.
            SetText(w, "delay", "1.01");
            ClickButton(w, "accept");
        });
        driver.Answer("Tremora message", "OK");
        driver.When(" Configure external GPS", [&](QWidget* w) {
            QCOMPARE(Focused(w), std::string("delay"));
            SaveScreenshot(w, "gps-editor");
            SetText(w, "delay", "-1.0");
            Tick(w, "enabled", false);
            ClickButton(w, "accept");
        });
        frame_->Command(kCommandExternalGps);
        QVERIFY(driver.Done());
        QCOMPARE(driver.Boxes()[0].text, std::string("Invalid value entered.\nPlease enter a value between -1.0 and 1.0"));
        // The delay is stored although the GPS was switched off again before accepting.
        QCOMPARE(Settings().gpsMeanTimeBeforeGPRMC, -1.0);
    }

    void simulateEventWritesAnEvent() {
        StartRunning();
        std::string events = dir_->Sub("manual");
        std::filesystem::create_directories(events);
        UiDriver driver;
        driver.When(" Simulate event", [&](QWidget* w) {
            // Started with the directories as they first stand, which is refused and puts the
            // focus on the event directory.
            ClickButton(w, "start");
        });
        driver.Answer("Tremora message", "OK");
        driver.When(" Simulate event", [&](QWidget* w) {
            QCOMPARE(Focused(w), std::string("eventDir"));
            SetText(w, "eventDir", QString::fromStdString(events));
            // Events and S-files go to the same directory, so the count at the end covers both
            // kinds of file.
            SetText(w, "sfileDir", QString::fromStdString(events));
            ClickButton(w, "start");
            QCOMPARE(w->findChild<QPushButton*>("start")->text(), QString("STOP"));
            QVERIFY(!w->findChild<QLineEdit*>("eventDir")->isEnabled());
            SaveScreenshot(w, "simulate-event");
            ClockSleepForTest();
            // The same button stops the event; its text has changed to STOP in the meantime, while
            // its name stays "start".
            ClickButton(w, "start");
            QCOMPARE(w->findChild<QPushButton*>("start")->text(), QString("START"));
            ClickButton(w, "close");
        });
        frame_->Command(kCommandSimulateEvent);
        QVERIFY(driver.Done());
        QCOMPARE(driver.Boxes()[0].text, std::string("Directories given are invalid or nonexisting.\n"
                                                     "Check your spelling and make sure both directories exist."));
        QVERIFY(test::FileNamesIn(events).size() >= 2);
    }

    void withoutADisplayTheProgramSaysSo() {
        // All three variables are emptied so that the program started here cannot find a display
        // or inherit the platform this test runs on. It has to end with status 2 and a single line
        // that points to --headless.
        auto r = test::RunProgram("tremora", {"--settings", SettingsPath()},
                                  {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.find("--headless") != std::string::npos, r.err.c_str());
        QCOMPARE(std::count(r.err.begin(), r.err.end(), '\n'), 1L);
    }

    void aboutBox() {
        UiDriver driver;
        driver.When(" About Tremora", [&](QWidget* w) {
            bool version = false;
            // The && binds more tightly than the ||, so one label must contain both texts, and a
            // label found earlier is not forgotten.
            for (QLabel* l : w->findChildren<QLabel*>()) version = version || l->text().contains("Ver:") && l->text().contains("1.2.0");
            QVERIFY(version);
            ClickButton(w, "ok");
        });
        frame_->Command(kCommandAbout);
        QVERIFY(driver.Done());
    }

    // A new program base directory offers to move the directories below the
    // old one with it; the others stay.
    void movingTheBaseDirectoryMovesThoseBelowIt() {
        const QString before = QString::fromStdString(Settings().progDir), after = before + "-moved";
        // Lies outside the base directory and must therefore keep its value when the others are
        // moved.
        Settings().sFileDir = "/elsewhere/sfiles";
        UiDriver driver;
        driver.When(" Program settings", [&](QWidget* w) {
            auto* rings = w->findChild<QLineEdit*>("rngBufDir");
            QVERIFY(rings->text().startsWith(before + "/"));
            QVERIFY(w->findChild<QPushButton*>("rngBufDirBrowse"));
            SetText(w, "progDir", after);
            // keyClicks does not leave the field, so editingFinished would not be sent by itself.
            // The question comes up inside this emit and is answered by the step queued below, so
            // the new paths are there on the next line.
            emit w->findChild<QLineEdit*>("progDir")->editingFinished();
            QCOMPARE(rings->text().left(after.size() + 1), after + "/");
            QCOMPARE(w->findChild<QLineEdit*>("sFileDir")->text(), QString("/elsewhere/sfiles"));
            ClickButton(w, "cancel");
        });
        driver.Answer("Tremora", "Yes");
        EditProgramSettings();
        QVERIFY(driver.Done());
        QCOMPARE(driver.Boxes().size(), size_t(1));
        QVERIFY(driver.Boxes()[0].text.find("Change them too?") != std::string::npos);
    }

    // Every editor at the desktop's font and half as large again: no text
    // cut, no group twice, the whole title, a way out by Escape.
    void editorsKeepTheirTextsWhole_data() {
        QTest::addColumn<double>("scale");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("150 %") << 1.5;
    }
    void editorsKeepTheirTextsWhole() {
        QFETCH(double, scale);
        // Set before any dialog is built, since the sizes are worked out from the font in use at
        // that moment.
        FontScale font(scale);
        std::vector<Form> forms = {ProgramSettingsForm(), GpsEditorForm(Settings()),
                                   RingBufferEditorForm(RingBufferConfig{}, 1, 1000, 100),
                                   MonitorPropertiesForm(MonitorSettings{}, true), MonitorChannelForm({"Channel01"}),
                                   ModifyChannelForm(ChannelConfig{})};
        size_t count = 0;
        const DeviceDriver* const* types = DeviceTypes(count);
        for (size_t i = 0; i < count; ++i) {
            // Device types without an editor form or without default values have nothing to show
            // here and are skipped.
            if (!types[i]->editorForm || !types[i]->defaults) continue;
            // The defaults are written into a raw buffer of the size the driver names, and the
            // form is then made from that record.
            std::vector<uint8_t> record(types[i]->recordSize);
            types[i]->defaults(record.data());
            forms.push_back(types[i]->editorForm(record.data()));
        }
        for (Form& form : forms) {
            // A driver for each form, so that Done speaks of this dialog alone and the message
            // names the form that failed.
            UiDriver driver;
            driver.When(form.title, [&](QWidget* w) {
                const QStringList clipped = Clipped(w);
                QVERIFY2(clipped.isEmpty(), qPrintable(QString::fromStdString(form.title) + ": " + clipped.join("; ")));
                if (form.title == " Program settings" || form.title == " Configure external GPS")
                    SaveScreenshot(w, (form.title == " Program settings" ? "program-settings-" : "gps-editor-") +
                                          std::to_string(int(scale * 100)));
                QTest::keyClick(w, Qt::Key_Escape);
            });
            const EditorResult result = RunFormDialog(form);
            QVERIFY2(driver.Done(), form.title.c_str());
            // Escape is Cancel, or the closing button where there is no Cancel.
            QCOMPARE(int(result), int(form.cancelText.empty() ? EditorResult::Ok : EditorResult::Cancelled));
        }
        // These windows are not made from a Form at hand, so they are opened through their menu
        // commands.
        const std::pair<const char*, int> windows[] = {{" Administer devices", kCommandAdministerDevices},
                                                       {" Administer channels", kCommandAdministerChannels},
                                                       {" Configure trigger sets", kCommandTriggerSets},
                                                       {" About Tremora", kCommandAbout}};
        for (const auto& [title, command] : windows) {
            UiDriver admin;
            admin.When(title, [&](QWidget* w) {
                QVERIFY2(Clipped(w).isEmpty(), qPrintable(QString(title) + ": " + Clipped(w).join("; ")));
                QTest::keyClick(w, Qt::Key_Escape);
            });
            frame_->Command(command);
            QVERIFY2(admin.Done(), title);
        }
    }

    // The ports COM1 ... show the devices they stand for; a device of the
    // computer chosen in the list gets a port of its own; "Ports ..." edits
    // the mapping, which the settings file keeps.
    void portListsShowAndEditTheMapping() {
        Settings().serialPorts["COM3"] = "/dev/ttyUSB7";
        UiDriver driver;
        driver.When(" Configure external GPS", [&](QWidget* w) {
            Tick(w, "enabled", true);
            auto* port = w->findChild<QComboBox*>("port");
            // The entries are found by their stored name, not by the text shown, because the text
            // also contains the device.
            QCOMPARE(port->itemText(port->findData("COM3")), QString("COM3  (/dev/ttyUSB7)"));
            QCOMPARE(port->itemText(port->findData("COM1")), QString("COM1  (/dev/ttyS0)"));
            // COM1 to COM16 have to stand together and in order: 16 - 1 = 15.
            QCOMPARE(port->findData("COM16") - port->findData("COM1"), 15);
            // A device as the list offers it (after COM16, what the computer has).
            port->addItem("/dev/ttyTEST9", "/dev/ttyTEST9");
            // Emitted by hand, as a real choice would do. The handler must give the device a COM
            // port of its own and select that port in place of the raw path.
            emit port->activated(port->count() - 1);
            const QString chosen = port->currentData().toString();
            QVERIFY(chosen.startsWith("COM"));
            QCOMPARE(Settings().serialPorts[chosen.toStdString()], std::string("/dev/ttyTEST9"));
            QCOMPARE(port->currentText(), chosen + "  (/dev/ttyTEST9)");
            // Opens the " Serial ports" dialog, whose step is queued below. By the next line it is
            // closed, and the list must already show the new mapping.
            ClickButton(w, "portPorts");
            QCOMPARE(port->itemText(port->findData("COM5")), QString("COM5  (/dev/serial/by-id/usb-test)"));
            QCOMPARE(port->itemText(port->findData("COM3")), QString("COM3  (/dev/ttyS2)"));
            ClickButton(w, "accept");
        });
        driver.When(" Serial ports", [&](QWidget* w) {
            QCOMPARE(w->findChild<QComboBox*>("COM3")->currentText(), QString("/dev/ttyUSB7"));
            QVERIFY2(Clipped(w).isEmpty(), qPrintable(Clipped(w).join("; ")));
            // An emptied entry drops the mapping, and the port falls back to its usual device.
            // COM1 stands for /dev/ttyS0, so COM3 becomes /dev/ttyS2 again.
            w->findChild<QComboBox*>("COM3")->setEditText("");
            w->findChild<QComboBox*>("COM5")->setEditText("/dev/serial/by-id/usb-test");
            ClickButton(w, "accept");
        });
        frame_->Command(kCommandExternalGps);
        QVERIFY(driver.Done());
        QCOMPARE(Settings().serialPorts.count("COM3"), size_t(0));
        QCOMPARE(Settings().serialPorts["COM5"], std::string("/dev/serial/by-id/usb-test"));
        // Unlike the program settings editor, this change is already in the settings file when the
        // dialogs have closed.
        QVERIFY(test::ReadTextFile(SettingsPath()).find("COM5=/dev/serial/by-id/usb-test") != std::string::npos);
        // The setting keeps the port's COM name and not the device path; rfind with position 0
        // tests how the text begins.
        QVERIFY(Settings().gpsSerialPort.rfind("COM", 0) == 0);
    }

    // "Modify" and a double click run the device's own editor on its stored
    // record; Cancel leaves the record as it was.
    void modifyRunsTheDevicesEditorOnItsRecord() {
        WriteStation(0);
        LoadDevices();
        const std::string cnf = JoinPath(DeviceDirectory("Internal Wave-Generator"), "device.cnf");
        // Reads the record from disk at each call, so it shows what was saved and not what the
        // program holds in memory. An empty result gives -1.
        auto frequency = [&cnf] {
            std::vector<uint8_t> bytes;
            ReadFileBytes(cnf, bytes);
            return bytes.empty() ? -1 : int(DecodeWaveGenCnf(bytes.data()).channel[0].frequency);
        };
        const int before = frequency();
        UiDriver driver;
        driver.When(" Administer devices", [&](QWidget* w) {
            QVERIFY(w->findChild<QPushButton*>("modify")->isEnabled());
            // Meets the first of the two editor steps, which cancels. The double click meets the
            // second, which accepts.
            ClickButton(w, "modify");
            QCOMPARE(frequency(), before);
            auto* list = w->findChild<QListWidget*>("list");
            emit list->itemDoubleClicked(list->item(0));
            QCOMPARE(list->currentItem()->text(), QString("Internal Wave-Generator"));
            ClickButton(w, "close");
        });
        driver.When(" Device configuration", [&](QWidget* w) {
            // Always picks a value other than the stored one: 8 if it is 7, otherwise 7. Only then
            // does an unchanged file prove that Cancel wrote nothing.
            Choose(w, "frequency1", before == 7 ? "8" : "7");
            ClickButton(w, "cancel");
        });
        driver.When(" Device configuration", [&](QWidget* w) {
            Choose(w, "frequency1", before == 7 ? "8" : "7");
            ClickButton(w, "accept");
        });
        frame_->Command(kCommandAdministerDevices);
        QVERIFY(driver.Done());
        QCOMPARE(frequency(), before == 7 ? 8 : 7);
    }

    // View > Helicorder: today's ring of the channel drawn in a window, and
    // drawn again with what came since; a channel without a ring says why.
    void helicorderShowsTodaysRing() {
        WriteStation(2);
        LoadChannels();
        const std::string ringDir = RingBufferDirPath("Channel01");
        CreateDirectoryTree(ringDir);
        // One full wave takes 100 samples, since the angle reaches 2 pi at i = 100, with an
        // amplitude of 1000. A trace of that size cannot be mistaken for an empty line.
        auto sine = [](int64_t i) { return static_cast<int32_t>(std::lround(1000 * std::sin(M_PI * i / 50))); };
        QVERIFY(test::WriteRingFile(ringDir, 1, MakeTime(2026, 3, 1, 11, 0, 0), 120, 50, 0, sine));
        UiDriver driver;
        driver.When(" Helicorder", [&](QWidget* w) {
            QVERIFY2(Clipped(w).isEmpty(), qPrintable(Clipped(w).join("; ")));
            Choose(w, "minutesPerLine", "60");
            ClickButton(w, "accept");
        });
        frame_->Command(kCommandHelicorder);
        QVERIFY(driver.Done());
        QMdiSubWindow* window = HelicorderWindowOf("Channel01");
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("Channel01 Helicorder"));
        // The picture is not ready when the window opens, so the drawing is waited for before any
        // pixel is examined.
        QVERIFY(PumpUntil([] { return HelicordersDrawn(); }));
        // Looks at the widget inside the scroll area, so lines that are scrolled out of view are
        // searched too. One pixel of exactly the given colour is enough.
        auto drawn = [window](QRgb colour) {
            const QImage image = static_cast<QScrollArea*>(window->widget())->widget()->grab().toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) == colour) return true;
            return false;
        };
        // An hour a line: 11:00 on line 11; lines alternate their colours.
        QVERIFY(drawn(HelicorderColour(11)));
        // No data from 12:00 on exists yet, so the next line's colour must be absent. Otherwise
        // finding it after the second ring file would prove nothing.
        QVERIFY(!drawn(HelicorderColour(12)));
        QVERIFY(test::WriteRingFile(ringDir, 2, MakeTime(2026, 3, 1, 12, 30, 0), 120, 50, 0, sine));
        RefreshHelicorders();
        QVERIFY(PumpUntil([] { return HelicordersDrawn(); }));
        QVERIFY(drawn(HelicorderColour(12)));
        SaveScreenshot(window, "helicorder");

        OpenHelicorderWindow(frame_, "Channel02", 15);
        QVERIFY(PumpUntil([] { return HelicordersDrawn(); }));
        // No ring: the reason in words, no trace.
        const QImage reason = static_cast<QScrollArea*>(HelicorderWindowOf("Channel02")->widget())->widget()->grab().toImage();
        bool text = false;
        // Only the top 40 rows are searched, and any grey value below 100 counts as text.
        for (int y = 0; y < 40 && !text; ++y)
            for (int x = 0; x < reason.width() && !text; ++x) text = qGray(reason.pixel(x, y)) < 100;
        QVERIFY(text);
        window->close();
        HelicorderWindowOf("Channel02")->close();
        Pump();
    }

    // Both monitors on a running wave-generator station: the activity monitor
    // opens with the system, a channel monitor from its dialog; both show
    // what their threads draw, and both go with the stop.
    void monitorsOnARunningStation() {
        // Must come before the start, because the activity monitor opens along with the system.
        InstallMonitorWindows(frame_);
        StartRunning();
        QVERIFY(PumpUntil([] { return MonitorSubWindowTitled("Activity Monitor") != nullptr; }));
        UiDriver driver;
        driver.When(" Monitor channel", [](QWidget* w) {
            QVERIFY(w->findChild<QPushButton*>("monitor")->isDefault());
            ClickButton(w, "monitor");
            ClickButton(w, "accept");
        });
        frame_->Command(kCommandMonitorChannel);
        QVERIFY(driver.Done());
        QVERIFY(PumpUntil([] { return MonitorSubWindowTitled("Channel01 Monitor") != nullptr; }));
        // Converted to a format without transparency, so that the pixels can be compared directly
        // with qRgb values.
        auto hasColour = [](QWidget* w, QRgb colour) {
            const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) == colour) return true;
            return false;
        };
        // The trace is drawn by the monitor's own thread some time after the window appears, so
        // the window is found and grabbed anew until the colour turns up.
        QVERIFY(PumpUntil([&] { return hasColour(MonitorSubWindowTitled("Channel01 Monitor")->widget(), qRgb(0, 128, 0)); }));
        QVERIFY(PumpUntil([&] { return hasColour(MonitorSubWindowTitled("Activity Monitor")->widget(), qRgb(0, 255, 0)); }));
        frame_->Command(kCommandTile);
        Pump();
        SaveScreenshot(frame_, "monitors");

        UiDriver again;
        again.When(" Monitor channel", [](QWidget* w) {
            ClickButton(w, "monitor");
            ClickButton(w, "accept");
        });
        again.Answer("Tremora message", "OK");
        frame_->Command(kCommandMonitorChannel);
        QVERIFY(PumpUntil([&] { return again.Done(); }));
        QCOMPARE(again.Boxes()[0].text, std::string("This monitor window is already open."));

        // Closed by the user: not open at the next start.
        MonitorSubWindowTitled("Channel01 Monitor")->close();
        QVERIFY(PumpUntil([] { return MonitorSubWindowTitled("Channel01 Monitor") == nullptr; }));
        // The saved state is read only once both the window and its thread are gone, so that
        // nothing is still at work on it.
        QVERIFY(PumpUntil([] { return FindThread("Channel01 Monitor") == 0; }));
        MonitorSettings saved;
        QCOMPARE(int(ReadMonitorSettings(ChannelDirPath("Channel01"), saved)), int(MonitorFileRead::Whole));
        QCOMPARE(saved.open, 0u);

        // Waits for each stage in turn. The old activity monitor must be gone before the start, or
        // the last wait could be satisfied by the window of the previous run.
        auto restart = [this] {
            StopSystem(false);
            QVERIFY(PumpUntil([] { return !IsSystemRunning() && !SystemStopping(); }));
            QVERIFY(PumpUntil([] { return MonitorSubWindowTitled("Activity Monitor") == nullptr; }));
            StartSystem();
            QVERIFY(PumpUntil([] { return IsSystemRunning() && !SystemStarting(); }));
            QVERIFY(PumpUntil([] { return MonitorSubWindowTitled("Activity Monitor") != nullptr; }));
        };
        restart();
        QVERIFY(FileExists(Settings().progDir, "MainMonitor.wnd"));
        // Checked only after the activity monitor is back, and the channel monitor was saved as
        // closed, so it must not return.
        QVERIFY(MonitorSubWindowTitled("Channel01 Monitor") == nullptr);

        // Properties ...: a scale of 4 is refused, 5 is taken while the trace runs on.
        MonitorChosenChannel("Channel01");
        QVERIFY(PumpUntil([] { return MonitorSubWindowTitled("Channel01 Monitor") != nullptr; }));
        UiDriver properties;
        properties.When(" Monitor Properties", [](QWidget* w) {
            Tick(w, "autoScale", false);
            SetText(w, "fixedScale", "4");
            // The refusal opens its box inside this click. The dialog stays open afterwards, so
            // the next value can be applied in the same step; 5 is the smallest scale taken.
            ClickButton(w, "apply");
            SetText(w, "fixedScale", "5");
            ClickButton(w, "apply");
            ClickButton(w, "accept");
        });
        properties.Answer("Tremora message", "OK");
        QAction* item = nullptr;
        for (QAction* a : MonitorSubWindowTitled("Channel01 Monitor")->systemMenu()->actions())
            if (a->text() == "Properties ...") item = a;
        QVERIFY(item);
        item->trigger();
        QVERIFY(PumpUntil([&] { return properties.Done(); }));
        QCOMPARE(properties.Boxes()[0].text,
                 std::string("The value entered is invalid.\nPlease enter a positive integer\ngreater then or equal to 5."));

        // Open when the system stops: opened again at the next start, with its settings.
        restart();
        QVERIFY(PumpUntil([] { return MonitorSubWindowTitled("Channel01 Monitor") != nullptr; }));
        QCOMPARE(int(ReadMonitorSettings(ChannelDirPath("Channel01"), saved)), int(MonitorFileRead::Whole));
        // A monitor still open when the system stops is saved as open, which is what brings it
        // back. The scale of 5 and the switched-off automatic scaling have come through the
        // restart with it.
        QCOMPARE(saved.open, 1u);
        QCOMPARE(saved.autoScale, 0u);
        QCOMPARE(saved.fixedScale, 5);
        StopSystem(false);
        QVERIFY(PumpUntil([] { return !IsSystemRunning() && !SystemStopping(); }));
        // The windows have to be gone before RemoveMonitorWindows takes away what
        // InstallMonitorWindows set up.
        QVERIFY(PumpUntil([] { return MonitorSubWindowTitled("Channel01 Monitor") == nullptr; }));
        RemoveMonitorWindows();
    }

private:
    static void ClockSleepForTest();
};

// Runs inside a dialog step. qSleep handles no events, so the dialog stands still while the
// system's own threads go on working.
void UiTest::ClockSleepForTest() {
    // Two seconds of station time between START and STOP.
    QTest::qSleep(250);
}

// Supplies main with the application object the widgets need. The include after it brings in the
// generated meta-object code, which is needed here because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_MAIN(UiTest)
#include "ui_test.moc"
