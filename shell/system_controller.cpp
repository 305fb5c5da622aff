#include "shell/system_controller.h"

#include <atomic>
#include <mutex>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "platform/clock.h"

namespace tremora {
namespace {

std::mutex g_hooksMutex;
FrameHooks g_hooks;
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_starting{false};
std::atomic<int> g_workers{0};
std::atomic<ThreadId> g_ticker{0};

FrameHooks Hooks() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_hooks;
}

void Call(const std::function<void()>& f) {
    if (f) f();
}

void SetStatus(const FrameHooks& hooks, const std::string& text) {
    if (hooks.setStatusText) hooks.setStatusText(text);
}

bool GpsRunning(const FrameHooks& hooks) { return hooks.gpsRunning && hooks.gpsRunning(); }

void PostStartToAll(uint8_t (*list)(ThreadId*)) {
    ThreadId ids[256] = {};
    uint8_t n = list(ids);
    for (uint8_t i = 0; i < n; ++i) PostThreadMessage(ids[i], TM_START, 0, 0);
}

void StartWorker() {
    g_starting = true;
    FrameHooks hooks = Hooks();
    Call(hooks.disableMenus);
    PostThreadMessage(RegistryThread(), TM_REGISTRY_CLEAR, 0, 0);
    StartSecondTicker();
    LoadConfiguredDevices();
    LoadConfiguredChannels();
    LoadConfiguredTriggerSets();
    StartConfiguredDevices();
    StartConfiguredChannels();
    if (ListChannels(nullptr) == 0) {
        LogPost("Tremora: Cannot load any channels, unable to start system.", 3);
        StopSystem(false);
    } else {
        StartConfiguredTriggers();
        PostStartToAll(ListChannels);
        PostStartToAll(ListDevices);
        PostStartToAll(ListTriggers);
        if (Settings().rngBufBackup == 1) StartRingBufferBackup();
        LogPost("Tremora: System started.", 1);
        if (!GpsRunning(hooks)) SetStatus(hooks, " System clock is NOT synchronized.");
    }
    Call(hooks.enableMenus);
    g_starting = false;
}

void StopWorker(bool closeAfterwards) {
    FrameHooks hooks = Hooks();
    g_stopping = true;
    Call(hooks.disableMenus);
    if (ThreadId monitor = FindThread("Activity Monitor")) {
        PostThreadMessage(monitor, TM_QUIT, 0, 0);
        WaitThreadGone(monitor, 100);
    }
    ThreadId devices[256] = {};
    uint8_t count = ListDevices(devices);
    for (uint8_t i = 0; i < count; ++i) {
        PostThreadMessage(devices[i], TM_STOP, 0, 0);
        PostThreadMessage(devices[i], TM_QUIT, 0, 0);
        WaitThreadGone(devices[i], 50);
    }
    if (ThreadId backup = FindThread("RingbufferBackup")) {
        PostThreadMessage(backup, TM_QUIT, 0, 0);
        WaitThreadGone(backup, 50);
    }
    if (ThreadId ticker = g_ticker.exchange(0)) PostThreadMessage(ticker, TM_QUIT, 0, 0);
    PostThreadMessage(RegistryThread(), TM_REGISTRY_CLEAR, 0, 0);
    LogPost("Tremora: System stopped.", 1);
    if (!GpsRunning(hooks)) SetStatus(hooks, " Ready");
    if (closeAfterwards) Call(hooks.postCloseRequest);
    Call(hooks.enableMenus);
    g_stopping = false;
}

void RunWorker(std::function<void()> body, const char* name) {
    ++g_workers;
    StartThread([body = std::move(body)]() {
        body();
        --g_workers;
    }, name);
}

}  // namespace

void SetFrameHooks(FrameHooks hooks) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_hooks = std::move(hooks);
}

void StartSystem() {
    if (LoadConfiguredDevices() == 0) {
        LogPost("Tremora: Unable to start system. No devices have been configured.", 3);
        return;
    }
    if (LoadConfiguredChannels() == 0) {
        LogPost("Tremora: Unable to start system. No channels have been configured.", 3);
        return;
    }
    RunWorker(StartWorker, "StartSystem");
}

void StopSystem(bool closeAfterwards) {
    RunWorker([closeAfterwards]() { StopWorker(closeAfterwards); }, "StopSystem");
}

bool SystemStopping() { return g_stopping.load(); }
bool SystemStarting() { return g_starting.load(); }

void WaitForSystemWorkers() {
    while (g_workers.load() > 0) ClockSleep(10);
}

ThreadId SecondTickerThread() { return g_ticker.load(); }

ThreadId StartSecondTicker() {
    ThreadId id = StartThread([]() {
        SubscriberList subscribers;
        if (Settings().debugLevel >= 1) LogPost("SecondTicker: Thread started.", 1);
        unsigned lastSecond = 0;
        bool quit = false;
        while (!quit) {
            TimeStamp now = ClockNowLocal();
            if (now.second != lastSecond) {
                lastSecond = now.second;
                subscribers.Publish(TM_TRIGGER_TICK, CurrentThreadId(), 0);
            }
            Message m;
            while (PeekMessage(m)) {
                if (Settings().debugLevel > 1)
                    LogPost("SecondTicker: Recieved message " + std::to_string(m.message), 1);
                // The ticker's subscriptions carry no record: wParam is the
                // subscriber's window, lParam its thread. A subscriber that
                // asks with a request record is served too, and answered.
                Subscription s{TM_TRIGGER_TICK, static_cast<ThreadId>(m.lParam),
                               static_cast<WindowHandle>(m.wParam)};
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
            ClockSleep(25);
        }
        if (Settings().debugLevel >= 1) LogPost("SecondTicker: Thread stopped.", 1);
    }, "SecondTicker");
    g_ticker = id;
    return id;
}

}  // namespace tremora
