/*
 * Holds off a suspend of the machine while the system runs and handles the end of the session. A
 * one-second timer calls Follow, which takes or gives back two inhibitors as IsSystemRunning
 * changes; the manager's sleep signal leads to PrepareForSleep. g_watch holds this state and stays
 * null when the bus or the manager can't be reached, while the session hook is connected in either
 * case.
 */
#include "ui/power.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QSessionManager>
#include <QTimer>

#include <memory>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messagebox.h"
#include "shell/frame.h"
#include "shell/system_controller.h"

namespace tremora {
namespace {

const char* const kService = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";

struct PowerWatch {
    std::unique_ptr<QDBusInterface> manager;
    QDBusUnixFileDescriptor block;  // refuses a suspend while the system runs
    QDBusUnixFileDescriptor delay;  // gives a forced suspend the time to stop the system
    QTimer follow;
    // Context object of the timer connections. As the last member it is destroyed first, which
    // cuts them before the timer and the descriptors go.
    QObject receiver;
};

PowerWatch* g_watch = nullptr;

void PrepareForSleep(bool sleeping);

// The login manager's signal needs a slot of an object of the meta-object system.
class SleepSignal : public QObject {
    Q_OBJECT
public slots:
    void prepareForSleep(bool sleeping) { PrepareForSleep(sleeping); }
};
SleepSignal* g_sleepSignal = nullptr;

// A failed call gives an invalid descriptor, so Follow finds no block held and asks again a second
// later.
QDBusUnixFileDescriptor Inhibit(const char* mode) {
    QDBusReply<QDBusUnixFileDescriptor> reply =
        g_watch->manager->call("Inhibit", "sleep", "Tremora", "System is running", mode);
    return reply.isValid() ? reply.value() : QDBusUnixFileDescriptor();
}

// The inhibitors follow the system: held while it runs, given back when it stops.
void Follow() {
    bool running = IsSystemRunning();
    if (running && !g_watch->block.isValid()) {
        g_watch->block = Inhibit("block");
        g_watch->delay = Inhibit("delay");
        if (g_watch->block.isValid()) LogPost("Tremora: Denying suspend request (System is running).", kLogInformation);
    } else if (!running && g_watch->block.isValid()) {
        g_watch->block = QDBusUnixFileDescriptor();
        g_watch->delay = QDBusUnixFileDescriptor();
    }
}

void PrepareForSleep(bool sleeping) {
    // The signal comes with true before a suspend and with false after waking, when there is
    // nothing to stop.
    if (!sleeping || !IsSystemRunning()) return;
    LogPost("Tremora: Stopping the system (Linux is suspending operation).", kLogWarning);
    // If the block is held, Follow gives both inhibitors back at its first tick after the system
    // has stopped, so the suspend need not wait the full 10 s.
    StopSystem(false);
    // The suspend waits for the delay inhibitor: 10 s for the stop.
    QTimer::singleShot(10000, &g_watch->receiver, [] { g_watch->delay = QDBusUnixFileDescriptor(); });
}

void SessionEnding(QSessionManager& session) {
    if (!IsSystemRunning() || !session.allowsInteraction()) return;
    int answer = ShowMessageBox(std::string("Tremora is still running.\n") +
                                    "Press OK to stop Tremora now, and shutdown Linux.\n" +
                                    "Press Cancel to abort shutdown, and continue running Tremora.",
                                "Tremora: Linux shutdown detected", Buttons::OkCancel, Icon::Exclamation);
    // Ends the interaction phase in which the question was allowed. Cancel then stops the
    // shutdown, while OK lets it go on and asks the frame to close.
    session.release();
    if (answer != kAnswerOk) {
        session.cancel();
        return;
    }
    RequestFrameClose();
}

}  // namespace

void StartPowerWatch() {
    // Direct, because the session manager is passed by reference and the answer must be given
    // before the signal returns.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, SessionEnding, Qt::DirectConnection);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        LogPost("Tremora: No system bus; suspend is not watched.", kLogInformation);
        return;
    }
    g_watch = new PowerWatch;
    g_watch->manager = std::make_unique<QDBusInterface>(kService, kPath, kManager, bus);
    if (!g_watch->manager->isValid()) {
        LogPost("Tremora: No login manager on the system bus; suspend is not watched.", kLogInformation);
        delete g_watch;
        g_watch = nullptr;
        return;
    }
    QObject::connect(&g_watch->follow, &QTimer::timeout, &g_watch->receiver, Follow);
    g_watch->follow.start(1000);
    g_sleepSignal = new SleepSignal;
    bus.connect(kService, kPath, kManager, "PrepareForSleep", g_sleepSignal, SLOT(prepareForSleep(bool)));
}

void StopPowerWatch() {
    // The signal object goes first, since PrepareForSleep uses g_watch. Deleting the watch closes
    // its descriptors, which releases the inhibitors.
    delete g_sleepSignal;
    g_sleepSignal = nullptr;
    delete g_watch;
    g_watch = nullptr;
}

}  // namespace tremora

#include "power.moc"
