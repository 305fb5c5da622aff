#include "platform/runtime.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

namespace tremora {

struct Event {
    std::mutex mutex;
    std::condition_variable signalled;
    bool set = false;
};

EventHandle CreateAutoResetEvent() { return new Event; }

void SetEvent(EventHandle event) {
    if (!event) return;
    // Notified under the lock: the waiter may close the event as soon as it
    // returns, so nothing of it may be touched after the unlock.
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set = true;
    event->signalled.notify_one();
}

void WaitEvent(EventHandle event) {
    std::unique_lock<std::mutex> lock(event->mutex);
    event->signalled.wait(lock, [&] { return event->set; });
    event->set = false;
}

bool WaitEventFor(EventHandle event, uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(event->mutex);
    if (!event->signalled.wait_until(lock, ClockDeadline(milliseconds), [&] { return event->set; }))
        return false;
    event->set = false;
    return true;
}

void CloseEvent(EventHandle event) { delete event; }

namespace {

struct QueuedMessage {
    Message message;
    RefuseRecord refuse = nullptr;
};

struct Timer {
    uint32_t id = 0;
    std::chrono::steady_clock::duration period{};
    std::chrono::steady_clock::time_point due{};
    bool pending = false;
};

struct Queue {
    ThreadId id = 0;
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<QueuedMessage> messages;
    std::vector<Timer> timers;
    bool quit = false;
    bool closed = false;
    int notifyFd = -1;
    std::thread thread;  // empty for adopted threads
};

struct WindowEntry {
    ThreadId owner = 0;
    std::shared_ptr<WindowProcedure> procedure;
};

struct Runtime {
    std::shared_mutex mutex;
    std::unordered_map<ThreadId, std::shared_ptr<Queue>> queues;
    std::unordered_map<WindowHandle, WindowEntry> windows;
    std::atomic<uint32_t> nextThreadId{1};
    std::atomic<uint32_t> nextWindow{1};
    std::atomic<uint32_t> nextTimer{1};
};

Runtime& TheRuntime() {
    static Runtime* runtime = new Runtime;  // lives until the process ends
    return *runtime;
}

thread_local std::shared_ptr<Queue> t_queue;

std::shared_ptr<Queue> FindQueue(ThreadId id) {
    Runtime& rt = TheRuntime();
    std::shared_lock<std::shared_mutex> lock(rt.mutex);
    auto it = rt.queues.find(id);
    return it == rt.queues.end() ? nullptr : it->second;
}

void Release(QueuedMessage& queued) {
    if (queued.message.request && queued.message.lParam && queued.message.wParam) {
        if (queued.refuse) queued.refuse(reinterpret_cast<void*>(queued.message.lParam));
        SetEvent(reinterpret_cast<EventHandle>(queued.message.wParam));
    }
}

void Notify(Queue& q) {
    q.posted.notify_one();
    if (q.notifyFd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(q.notifyFd, &one, sizeof one);
        (void)ignored;
    }
}

bool Enqueue(ThreadId target, QueuedMessage queued) {
    std::shared_ptr<Queue> q = FindQueue(target);
    if (!q) return false;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (q->closed) return false;  // its thread is ending
        q->messages.push_back(queued);
    }
    Notify(*q);
    return true;
}

ThreadId Register(const std::shared_ptr<Queue>& q) {
    Runtime& rt = TheRuntime();
    q->id = rt.nextThreadId.fetch_add(1);
    std::unique_lock<std::shared_mutex> lock(rt.mutex);
    rt.queues[q->id] = q;
    return q->id;
}

void RemoveQueue(const std::shared_ptr<Queue>& q) {
    Runtime& rt = TheRuntime();
    {
        std::unique_lock<std::shared_mutex> lock(rt.mutex);
        rt.queues.erase(q->id);
        for (auto it = rt.windows.begin(); it != rt.windows.end();) {
            if (it->second.owner == q->id) it = rt.windows.erase(it);
            else ++it;
        }
    }
    std::deque<QueuedMessage> left;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->closed = true;
        left.swap(q->messages);
        q->timers.clear();
    }
    for (QueuedMessage& m : left) Release(m);
}

// Turns due timers into queued timer messages; called with the queue locked.
void FireTimers(Queue& q) {
    if (q.timers.empty()) return;
    auto now = std::chrono::steady_clock::now();
    for (Timer& t : q.timers) {
        if (now < t.due) continue;
        while (t.due <= now) t.due += t.period;
        if (t.pending) continue;
        t.pending = true;
        QueuedMessage tick;
        tick.message.message = 0x0113;
        tick.message.wParam = t.id;
        tick.message.timerId = t.id;
        q.messages.push_back(tick);
    }
}

std::chrono::steady_clock::time_point NextTimerDue(const Queue& q) {
    auto due = std::chrono::steady_clock::time_point::max();
    for (const Timer& t : q.timers)
        if (!t.pending && t.due < due) due = t.due;
    return due;
}

bool TakeLocked(Queue& q, Message& out) {
    if (q.messages.empty()) return false;
    out = q.messages.front().message;
    q.messages.pop_front();
    if (out.timerId) {
        for (Timer& t : q.timers)
            if (t.id == out.timerId) t.pending = false;
    }
    return true;
}

Queue& Current() {
    if (!t_queue) AdoptCurrentThread();
    return *t_queue;
}

// Waits until a message arrives, the quit flag is set, or the deadline passes.
bool Retrieve(Message& out, std::chrono::steady_clock::time_point deadline) {
    Queue& q = Current();
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (q.quit) return false;
        FireTimers(q);
        if (TakeLocked(q, out)) return true;
        auto wake = std::min(deadline, NextTimerDue(q));
        if (wake == std::chrono::steady_clock::time_point::max()) {
            q.posted.wait(lock);
        } else {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            q.posted.wait_until(lock, wake);
        }
    }
}

}  // namespace

ThreadId StartThread(std::function<void()> body, const std::string& debugName) {
    auto q = std::make_shared<Queue>();
    ThreadId id = Register(q);
    q->thread = std::thread([q, body = std::move(body)]() {
        t_queue = q;
        body();
        RemoveQueue(q);
        t_queue.reset();
    });
    q->thread.detach();
    (void)debugName;
    return id;
}

ThreadId AdoptCurrentThread() {
    if (t_queue) return t_queue->id;
    auto q = std::make_shared<Queue>();
    Register(q);
    t_queue = q;
    return q->id;
}

void EndCurrentThreadQueue() {
    if (!t_queue) return;
    RemoveQueue(t_queue);
    t_queue.reset();
}

ThreadId CurrentThreadId() { return t_queue ? t_queue->id : 0; }

bool ThreadExists(ThreadId id) { return FindQueue(id) != nullptr; }

void JoinThread(ThreadId id) {
    while (ThreadExists(id)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool PostThreadMessage(ThreadId target, uint32_t message, uintptr_t wParam, uintptr_t lParam) {
    QueuedMessage queued;
    queued.message.message = message;
    queued.message.wParam = wParam;
    queued.message.lParam = lParam;
    return Enqueue(target, queued);
}

bool PostRequest(ThreadId target, uint32_t message, EventHandle event, void* record,
                 RefuseRecord refuse) {
    QueuedMessage queued;
    queued.message.message = message;
    queued.message.wParam = reinterpret_cast<uintptr_t>(event);
    queued.message.lParam = reinterpret_cast<uintptr_t>(record);
    queued.message.request = true;
    queued.refuse = refuse;
    return Enqueue(target, queued);
}

bool GetMessage(Message& out) {
    return Retrieve(out, std::chrono::steady_clock::time_point::max());
}

bool PeekMessage(Message& out, bool remove) {
    Queue& q = Current();
    std::lock_guard<std::mutex> lock(q.mutex);
    FireTimers(q);
    if (q.messages.empty()) return false;
    if (!remove) {
        out = q.messages.front().message;
        return true;
    }
    return TakeLocked(q, out);
}

bool WaitMessage(Message& out, uint32_t milliseconds) {
    return Retrieve(out, ClockDeadline(milliseconds));
}

void PostQuitMessage() {
    Queue& q = Current();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.quit = true;
    }
    q.posted.notify_all();
}

bool QuitRequested() {
    Queue& q = Current();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.quit;
}

void DiscardQueue() {
    Queue& q = Current();
    std::deque<QueuedMessage> left;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        left.swap(q.messages);
        for (Timer& t : q.timers) t.pending = false;
    }
    for (QueuedMessage& m : left) Release(m);
}

size_t PendingMessages() {
    Queue& q = Current();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.messages.size();
}

uint32_t SetThreadTimer(uint32_t periodMs) {
    Queue& q = Current();
    Timer t;
    t.id = TheRuntime().nextTimer.fetch_add(1);
    t.period = ClockToReal(int64_t(periodMs == 0 ? 1 : periodMs) * 1000);
    t.due = std::chrono::steady_clock::now() + t.period;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.timers.push_back(t);
    }
    q.posted.notify_all();
    return t.id;
}

void KillThreadTimer(uint32_t timerId) {
    Queue& q = Current();
    std::lock_guard<std::mutex> lock(q.mutex);
    for (auto it = q.timers.begin(); it != q.timers.end(); ++it) {
        if (it->id == timerId) {
            q.timers.erase(it);
            break;
        }
    }
    for (auto it = q.messages.begin(); it != q.messages.end();) {
        if (it->message.timerId == timerId) it = q.messages.erase(it);
        else ++it;
    }
}

WindowHandle CreateWindowHandle(WindowProcedure procedure) {
    Queue& q = Current();
    Runtime& rt = TheRuntime();
    WindowHandle handle = rt.nextWindow.fetch_add(1);
    std::unique_lock<std::shared_mutex> lock(rt.mutex);
    rt.windows[handle] = WindowEntry{q.id, std::make_shared<WindowProcedure>(std::move(procedure))};
    return handle;
}

void DestroyWindowHandle(WindowHandle window) {
    Runtime& rt = TheRuntime();
    std::unique_lock<std::shared_mutex> lock(rt.mutex);
    rt.windows.erase(window);
}

ThreadId WindowOwner(WindowHandle window) {
    Runtime& rt = TheRuntime();
    std::shared_lock<std::shared_mutex> lock(rt.mutex);
    auto it = rt.windows.find(window);
    return it == rt.windows.end() ? 0 : it->second.owner;
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, uintptr_t lParam) {
    ThreadId owner = WindowOwner(window);
    if (owner == 0) return false;
    QueuedMessage queued;
    queued.message.message = message;
    queued.message.wParam = wParam;
    queued.message.lParam = lParam;
    queued.message.window = window;
    return Enqueue(owner, queued);
}

bool DispatchMessage(const Message& message) {
    if (message.window == 0) return false;
    std::shared_ptr<WindowProcedure> procedure;
    {
        Runtime& rt = TheRuntime();
        std::shared_lock<std::shared_mutex> lock(rt.mutex);
        auto it = rt.windows.find(message.window);
        if (it == rt.windows.end()) return true;  // window gone: the message is dropped
        procedure = it->second.procedure;
    }
    (*procedure)(message.window, message.message, message.wParam, message.lParam);
    return true;
}

void SetQueueNotifyFd(int fd) {
    Queue& q = Current();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.notifyFd = fd;
}

void SetCurrentThreadPriority(int nice) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice);
}

}  // namespace tremora
