#include "shell/system_controller.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/roles.h"
#include "core/settings.h"
#include "platform/service_manager.h"
#include "platform/clock.h"
#include "timesync/external_gps.h"

namespace tremora {
namespace {

// Starts and stops asked for but not finished yet.
std::atomic<int> g_stopping{0};
std::atomic<int> g_starting{0};
std::atomic<int> g_workers{0};
// The kind of the worker asked for last: what the system will be once the
// workers have run.
std::atomic<bool> g_lastAskedStart{false};
// Workers run one at a time, in the order they were asked for: a stop asked
// for during a start must see every thread the start creates.
std::mutex g_turnMutex;
std::condition_variable g_turnChanged;
uint64_t g_nextTurn = 0, g_turn = 0;

void Call(const std::function<void()>& f) {
    if (f) f();
}

void SetStatus(const FrameRole& frame, const std::string& text) {
    if (frame.setStatusText) frame.setStatusText(text);
}

void PostStartToAll(uint8_t (*list)(ThreadId*)) {
    ThreadId ids[256] = {};
    uint8_t n = list(ids);
    for (uint8_t i = 0; i < n; ++i) PostThreadMessage(ids[i], TM_START, 0, 0);
}

// Every channel records and takes its device's blocks before any device
// starts: a device's first seconds would otherwise find no channel to take
// them, and seconds of a data file would be gone once the file is deleted.
void StartChannelsAndWait() {
    ThreadId ids[256] = {};
    uint8_t n = ListChannels(ids);
    for (uint8_t i = 0; i < n; ++i) {
        MessageRecord record;
        SyncRequest(ids[i], TM_START, record);
    }
}

void StartWorker() {
    FrameRole frame = CurrentFrameRole();
    if (IsSystemRunning()) return;
    if (LoadConfiguredDevices() == 0) {
        LogPost("Tremora: Unable to start system. No devices have been configured.", kLogError);
        return;
    }
    if (LoadConfiguredChannels() == 0) {
        LogPost("Tremora: Unable to start system. No channels have been configured.", kLogError);
        return;
    }
    Call(frame.disableMenus);
    PostThreadMessage(RegistryThread(), TM_REGISTRY_CLEAR, 0, 0);
    StartSecondTicker();
    LoadConfiguredDevices();
    LoadConfiguredChannels();
    LoadConfiguredTriggerSets();
    StartConfiguredDevices();
    StartConfiguredChannels();
    if (ListChannels(nullptr) == 0) {
        LogPost("Tremora: Cannot load any channels, unable to start system.", kLogError);
        StopSystem(false);
    } else {
        StartConfiguredTriggers();
        StartConfiguredSeedOutput();
        StartChannelsAndWait();
        PostStartToAll(ListDevices);
        PostStartToAll(ListTriggers);
        MonitorRole monitors = CurrentMonitorRole();
        if (monitors.startActivityMonitor) monitors.startActivityMonitor();
        if (Settings().rngBufBackup == 1) StartRingBufferBackup();
        LogPost("Tremora: System started.", kLogInformation);
        if (!GpsRunning()) SetStatus(frame, " System clock is NOT synchronized.");
    }
    Call(frame.enableMenus);
}

void StopWorker(bool closeAfterwards) {
    FrameRole frame = CurrentFrameRole();
    Call(frame.disableMenus);
    if (ThreadId monitor = FindThread("Activity Monitor")) {
        PostThreadMessage(monitor, TM_QUIT, 0, 0);
        WaitThreadGone(monitor, 100);
    }
    ThreadId devices[256] = {};
    uint8_t count = ListDevices(devices);
    // All devices are asked first and waited for afterwards, so that their
    // cascade stops run side by side instead of one device after the other.
    for (uint8_t i = 0; i < count; ++i) {
        PostThreadMessage(devices[i], TM_STOP, 0, 0);
        PostThreadMessage(devices[i], TM_QUIT, 0, 0);
    }
    for (uint8_t i = 0; i < count; ++i) WaitThreadGone(devices[i], 50);
    if (ThreadId backup = FindThread("RingbufferBackup")) {
        PostThreadMessage(backup, TM_QUIT, 0, 0);
        WaitThreadGone(backup, 50);
    }
    // Waited for like the others: the program may end right after the stop.
    if (ThreadId ticker = SecondTickerThread()) {
        SetSecondTickerThread(0);
        PostThreadMessage(ticker, TM_QUIT, 0, 0);
        WaitThreadGone(ticker, 10);
    }
    PostThreadMessage(RegistryThread(), TM_REGISTRY_CLEAR, 0, 0);
    LogPost("Tremora: System stopped.", kLogInformation);
    if (!GpsRunning()) SetStatus(frame, " Ready");
    if (closeAfterwards) Call(frame.postCloseRequest);
    Call(frame.enableMenus);
}

void WaitForTurn(uint64_t turn) {
    std::unique_lock<std::mutex> lock(g_turnMutex);
    g_turnChanged.wait(lock, [turn] { return g_turn == turn; });
}

void EndTurn() {
    {
        std::lock_guard<std::mutex> lock(g_turnMutex);
        ++g_turn;
    }
    g_turnChanged.notify_all();
}

// pending is the counter of the worker's kind, raised until it has finished.
void RunWorker(std::function<void()> body, const char* name, std::atomic<int>& pending) {
    ++g_workers;
    ++pending;
    uint64_t turn;
    {
        std::lock_guard<std::mutex> lock(g_turnMutex);
        turn = g_nextTurn++;
    }
    auto run = [body = std::move(body), turn, &pending]() {
        WaitForTurn(turn);
        body();
        EndTurn();
        --pending;
        --g_workers;
    };
    if (!StartThread(run, name)) {
        // No thread: the turn is passed on so that later workers do not wait for it.
        WaitForTurn(turn);
        EndTurn();
        --pending;
        --g_workers;
    }
}

}  // namespace


void StartSystem() {
    g_lastAskedStart = true;
    RunWorker(StartWorker, "StartSystem", g_starting);
}

void StopSystem(bool closeAfterwards) {
    g_lastAskedStart = false;
    RunWorker([closeAfterwards]() { StopWorker(closeAfterwards); }, "StopSystem", g_stopping);
}

bool SystemStopping() { return g_stopping.load() > 0; }
bool SystemStarting() { return g_starting.load() > 0; }

bool SystemWillRun() { return g_workers.load() > 0 ? g_lastAskedStart.load() : IsSystemRunning(); }

void WaitForSystemWorkers() {
    while (g_workers.load() > 0) ClockSleep(10);
}


ThreadId StartSecondTicker() {
    ThreadId id = StartThread([]() {
        SubscriberList subscribers;
        if (Settings().debugLevel >= 1) LogPost("SecondTicker: Thread started.", kLogInformation);
        unsigned lastSecond = 0;
        auto tick = [&subscribers, &lastSecond]() {
            TimeStamp now = ClockNowLocal();
            if (now.second == lastSecond) return;
            lastSecond = now.second;
            subscribers.Publish(TM_TRIGGER_TICK, CurrentThreadId(), 0);
            // A station whose ticker stops is hung: the service manager restarts it.
            NotifyServiceWatchdog();
        };
        tick();
        // Woken when the clock's second changes, not polled.
        const uint32_t timer = SetThreadSecondTimer();
        bool quit = false;
        Message m;
        while (!quit && GetMessage(m)) {
            if (m.timerId == timer) {
                tick();
                continue;
            }
            if (Settings().debugLevel > 1)
                LogPost("SecondTicker: Recieved message " + std::to_string(m.message), kLogInformation);
            // A subscriber that asks with a request record is served too, and answered.
            Subscription s{TM_TRIGGER_TICK, TickSubscriberThread(m), TickSubscriberWindow(m)};
            MessageRecord request, reply;
            if (BeginRequest(m, request, reply)) {
                if (request.data) s = *static_cast<const Subscription*>(request.data);
                s.message = TM_TRIGGER_TICK;
            }
            if (m.message == TM_QUIT) quit = true;
            else if (m.message == TM_SUBSCRIBE) subscribers.Add(s);
            else if (m.message == TM_UNSUBSCRIBE) subscribers.Remove(s);
            FinishRequest(m, reply);
        }
        KillThreadTimer(timer);
        if (Settings().debugLevel >= 1) LogPost("SecondTicker: Thread stopped.", kLogInformation);
    }, "SecondTicker");
    SetSecondTickerThread(id);
    return id;
}

}  // namespace tremora
