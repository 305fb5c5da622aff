/*
 * Runs the station's main thread as a message loop: start-up, close requests, remote commands and
 * status texts reach FrameProcedure as messages and are carried out there in turn. Closing may
 * take several passes, because Close only ends the loop once no system runs, starts or stops. The
 * loop is either RunFrameLoop or a foreign one that feeds HandleFrameMessage. The status text has
 * a mutex because health is also collected on other threads, such as the health alarm's.
 */
#include "shell/frame.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/roles.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/service_manager.h"
#include "shell/program.h"
#include "shell/remote_control.h"
#include "shell/station_health.h"
#include "shell/system_controller.h"
#include "channels/channel_config.h"
#include "devices/framework/device_table.h"
#include "ringbuffer/backup.h"
#include "timesync/external_gps.h"
#include "timesync/time_sync_status.h"
#include "trigger/manual_event.h"

namespace tremora {
namespace {

std::mutex g_statusMutex;
// FrameStationHealth drops one leading blank, so " Ready" is reported as "Ready".
std::string g_statusText = " Ready";
// Timer of a pending close retry, 0 when there is none.
uint32_t g_closeRetryTimer = 0;

void SetStatusText(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_statusText = text;
}

void FrameInit() {
    StartTimeSyncServices();
    if (Settings().gpsSynchronization == 1) StartGps();
    StartThreadRegistry();
    LoadDevices();
    LoadChannels();
    LogPost(std::string("Tremora for Linux version ") + TREMORA_VERSION + " started" +
                (Settings().debugLevel != 0 ? " in debug mode." : "."),
            kLogInformation);
    // Autostart comes last, so that StartSystem finds devices and channels already loaded.
    if (Settings().autoStart == 1) {
        LogPost("Tremora: Autostarting system...", kLogInformation);
        StartSystem();
    }
}

// A start or stop worker still runs: the close is tried again shortly.
void RetryCloseLater() {
    // Repeated close requests share one timer of 200 ms instead of each adding their own.
    if (!g_closeRetryTimer) g_closeRetryTimer = SetThreadTimer(200);
}

void Close() {
    if (SystemStopping() || SystemStarting()) {
        RetryCloseLater();
        return;
    }
    // Returns without quitting: the loop keeps handling messages while the system stops, and the
    // teardown below waits for a later Close that finds it stopped.
    if (IsSystemRunning()) {
        StopSystem(true);
        return;
    }
    // The health alarm goes first, since its thread reads the time synchronisation status whose
    // services end further down. RunHeadless calls StopStationServices again after the loop, which
    // then does nothing.
    StopStationServices();
    StopRemoteControl();
    StopThreadRegistry();
    if (GpsRunning()) StopGps();
    StopTimeSyncServices();
    PostQuitMessage();
}

// A system on its way down already counts as not running, so a query answers "stopped" and a
// backup is refused during the stop.
bool Running() { return IsSystemRunning() && !SystemStopping(); }

StationHealth FrameStationHealth() {
    std::string status = FrameStatusText();
    if (!status.empty() && status[0] == ' ') status.erase(0, 1);
    std::string clock = TimeSyncStatusText();
    return CollectStationHealth(Running(), status, clock);
}

void Remote(RemoteCommand& command) {
    switch (command.code) {
        // Both go by what the system will be after the start or stop still
        // under way, so that "stop" and then "start" leaves it running.
        case kRemoteStop:
            if (!SystemWillRun()) {
                AnswerRemote(command, TM_REMOTE_STOPPED);
                break;
            }
            StopSystem(false);
            AnswerRemote(command, TM_REMOTE_DONE);
            break;
        case kRemoteStart:
            if (SystemWillRun()) {
                AnswerRemote(command, TM_REMOTE_RUNNING);
                break;
            }
            StartSystem();
            AnswerRemote(command, TM_REMOTE_DONE);
            break;
        case kRemoteExit:
            // The answer goes out before the close, which stops the remote control. Posting the
            // close instead of calling Close lets this command be closed and deleted first.
            AnswerRemote(command, TM_REMOTE_DONE);
            PostWindowMessage(FrameWindow(), kFrameClose, 0, 0);
            break;
        case kRemoteQuery:
            AnswerRemote(command, Running() ? TM_REMOTE_RUNNING : TM_REMOTE_STOPPED);
            break;
        case kRemoteStatus:
            AnswerRemoteText(command, StationStatusText());
            break;
        case kRemoteHealth: {
            StationHealth health = FrameStationHealth();
            // Only the first word is looked at; anything but "json" gives the plain text. The code
            // sent is 0 for healthy and 1 otherwise.
            bool json = !command.words.empty() && command.words[0] == "json";
            AnswerRemoteCoded(command, StationHealthy(health) ? 0 : 1,
                               json ? StationHealthJson(health) : StationHealthText(health));
            break;
        }
        case kRemoteBackup:
            // The answers of the "Backup RB-files now" command.
            if (!Running()) {
                // A stopped station gets this answer even if backup is disabled as well, because
                // the running state is tested first.
                AnswerRemoteCoded(command, kRemoteRefused, "The system is not running.\n");
            } else if (Settings().rngBufBackup != 1) {
                AnswerRemoteCoded(command, kRemoteRefused, "Ringbuffer backup is not enabled.\n");
            } else {
                BackupNow();
                AnswerRemoteCoded(command, kRemoteCarriedOut, "Backup of the ring-buffer files started.\n");
            }
            break;
        case kRemoteEventStart: {
            // Starts as false, so the command counts as refused unless the call reports success.
            bool done = false;
            std::string text = RemoteManualEventStart(command.words, &done);
            AnswerRemoteCoded(command, done ? kRemoteCarriedOut : kRemoteRefused, text);
            break;
        }
        case kRemoteEventStop: {
            bool done = false;
            std::string text = RemoteManualEventStop(&done);
            AnswerRemoteCoded(command, done ? kRemoteCarriedOut : kRemoteRefused, text);
            break;
        }
        default:
            CloseRemote(command);  // unknown codes get no answer
            break;
    }
}

uintptr_t FrameProcedure(const Message& m) {
    switch (m.message) {
        case TM_FRAME_INIT: FrameInit(); break;
        case kFrameClose: Close(); break;
        case kFrameRemote: {
            // The message hands over ownership of the command: it is deleted here, so Remote must
            // not keep a reference to it.
            RemoteCommand* command = PostedRemoteCommand(m);
            Remote(*command);
            CloseRemote(*command);
            delete command;
            break;
        }
        case TM_STATUS_TEXT:
            // A message without a text leaves the previous status standing.
            if (StatusText(m)) SetStatusText(StatusText(m));
            break;
        default: break;
    }
    return 0;
}

}  // namespace


std::string FrameStatusText() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    // The copy is made while the lock is held, so the caller's string is unaffected by later
    // status changes.
    return g_statusText;
}

WindowHandle CreateFrame() {
    WindowHandle frame = CreateWindowHandle(FrameProcedure);
    // WatchSignals waits for this handle to become nonzero, so a close request from a signal can
    // arrive from here on.
    SetFrameWindow(frame);
    FrameRole role;
    role.setStatusText = SetStatusText;
    role.postCloseRequest = [] { PostWindowMessage(FrameWindow(), kFrameClose, 0, 0); };
    SetFrameRole(role);
    return frame;
}

void HandleFrameMessage(const Message& m) {
    // The last test keeps a timer id of 0 from matching while no retry is pending.
    if (m.message == TM_TIMER && m.timerId == g_closeRetryTimer && g_closeRetryTimer) {
        KillThreadTimer(g_closeRetryTimer);
        // Cleared before Close runs: if a start or stop is still under way, Close must be able to
        // set a new timer, which RetryCloseLater refuses while the id is nonzero.
        g_closeRetryTimer = 0;
        Close();
        return;
    }
    DispatchMessage(m);
}

void DestroyFrame() {
    WindowHandle frame = FrameWindow();
    // The handle is withdrawn before the window goes, so that FrameWindow() no longer returns it
    // once it is destroyed.
    SetFrameWindow(0);
    DestroyWindowHandle(frame);
}

void RunFrameLoop() {
    // While no system runs there is no second ticker to ping the service manager.
    uint64_t watchdogMs = ServiceWatchdogPeriodMs();
    // A period of 0 means no watchdog and no timer. Longer periods are capped, so 90000 ms becomes
    // 60000, which also keeps the cast within 32 bits.
    uint32_t watchdogTimer = watchdogMs ? SetThreadTimer(static_cast<uint32_t>(std::min<uint64_t>(watchdogMs, 60000))) : 0;
    Message m;
    while (GetMessage(m)) {
        if (m.message == TM_TIMER && watchdogTimer && m.timerId == watchdogTimer) {
            // While a second ticker exists the ping is left to it; the timer message is used up
            // here either way.
            if (!SecondTickerThread()) NotifyServiceWatchdog();
            continue;
        }
        HandleFrameMessage(m);
    }
    if (watchdogTimer) KillThreadTimer(watchdogTimer);
    DestroyFrame();
}

// Only posts a message, so the signal thread can call it while the closing itself happens on the
// frame's thread.
void RequestFrameClose() { PostWindowMessage(FrameWindow(), kFrameClose, 0, 0); }

std::string StationStatusText() { return StationHealthText(FrameStationHealth()); }

std::string StationStatusJson() { return StationHealthJson(FrameStationHealth()); }

StationHealth CurrentStationHealth() { return FrameStationHealth(); }

}  // namespace tremora
