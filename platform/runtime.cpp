#include "platform/runtime.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

namespace tremora {
namespace {

// A thread about to block watches for a few microseconds first: a reply or
// the next request often comes within that time, and waking a blocked thread
// takes many times longer. On a single processor watching only wastes it.
constexpr auto kSpinBeforeBlocking = std::chrono::microseconds(10);
// A message thread watches only while its messages come in quick succession.
constexpr auto kShortWait = std::chrono::microseconds(200);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

template <class Done>
bool SpinUntil(Done done) {
    static const bool worthIt = std::thread::hardware_concurrency() > 1;
    if (!worthIt) return done();
    auto end = std::chrono::steady_clock::now() + kSpinBeforeBlocking;
    for (unsigned i = 1;; ++i) {
        if (done()) return true;
        CpuRelax();
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= end) return done();
    }
}

}  // namespace

struct Event {
    std::mutex mutex;
    std::condition_variable signalled;
    std::atomic<bool> set{false};
};

namespace {

// Every request makes and closes an event; a few closed ones are kept per
// thread so that requests need no allocation.
struct EventCache {
    std::vector<Event*> free;
    ~EventCache() {
        for (Event* e : free) delete e;
    }
};
thread_local EventCache t_events;
constexpr size_t kCachedEvents = 8;

}  // namespace

EventHandle CreateAutoResetEvent() {
    std::vector<Event*>& free = t_events.free;
    if (free.empty()) return new Event;
    Event* event = free.back();
    free.pop_back();
    event->set.store(false, std::memory_order_relaxed);
    return event;
}

void SetEvent(EventHandle event) {
    if (!event) return;
    // Notified under the lock: the waiter may close the event as soon as it
    // returns, so nothing of it may be touched after the unlock.
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set.store(true, std::memory_order_release);
    event->signalled.notify_one();
}

void WaitEvent(EventHandle event) {
    SpinUntil([event] { return event->set.load(std::memory_order_acquire); });
    // Taken even when the spin saw the event set: SetEvent may still hold it.
    std::unique_lock<std::mutex> lock(event->mutex);
    event->signalled.wait(lock, [event] { return event->set.load(std::memory_order_relaxed); });
    event->set.store(false, std::memory_order_relaxed);
}

bool WaitEventFor(EventHandle event, uint32_t milliseconds) {
    auto deadline = ClockDeadline(milliseconds);
    std::unique_lock<std::mutex> lock(event->mutex);
    if (!event->signalled.wait_until(lock, deadline,
                                     [event] { return event->set.load(std::memory_order_relaxed); }))
        return false;
    event->set.store(false, std::memory_order_relaxed);
    return true;
}

void CloseEvent(EventHandle event) {
    if (!event) return;
    std::vector<Event*>& free = t_events.free;
    if (free.capacity() < kCachedEvents) free.reserve(kCachedEvents);
    if (free.size() < kCachedEvents) free.push_back(event);
    else delete event;
}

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
    bool eachSecond = false;  // due just after each change of the clock's second
};

// The real time point just after the station clock's next second begins. It
// is found again after every tick, so that a clock that is set, or a real
// clock that is slewed, is followed within a second.
std::chrono::steady_clock::time_point NextSecondStart(std::chrono::steady_clock::time_point now) {
    int64_t micros = ClockNowMicros() % 1000000;
    if (micros < 0) micros += 1000000;
    constexpr int64_t kPastTheSecond = 200;  // station microseconds, so that the second has surely changed
    return now + ClockToReal(1000000 - micros + kPastTheSecond);
}

// A blocked message thread sleeps on a futex word of its own instead of a
// condition variable: a wake-up then costs the poster one system call and the
// woken thread none (a condition variable's mutex adds one to each side).
void FutexWait(std::atomic<uint32_t>& word, uint32_t seen, std::chrono::steady_clock::time_point deadline) {
    timespec until{};
    timespec* limit = nullptr;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        auto since = deadline.time_since_epoch();  // the steady clock is CLOCK_MONOTONIC
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        until.tv_sec = static_cast<time_t>(seconds.count());
        until.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        limit = &until;
    }
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, seen, limit, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

struct Queue {
    ThreadId id = 0;
    std::mutex mutex;
    // Raised (under the lock) to wake the blocked owner; it sleeps on it.
    std::atomic<uint32_t> wakeups{0};
    std::vector<QueuedMessage> messages;
    // Messages the owner thread took out of messages in one go and has not
    // handed out yet (from takenAt on); only the owner touches them, without
    // the lock, so that a busy receiver does not fight its senders for the
    // lock per message. The two vectors trade places and keep their storage,
    // so posting allocates nothing once a queue has seen its largest burst.
    std::vector<QueuedMessage> taken;
    size_t takenAt = 0;
    std::vector<Timer> timers;
    bool quit = false;
    bool closed = false;
    bool waiting = false;            // its thread is blocked on wakeups
    // Posts of this message number do not wake the owner: they wait for the
    // next message that does (or for a full queue). 0: every post wakes.
    uint32_t deferredMessage = 0;
    // Whether the last wait for a message ended soon; only then is watching
    // before blocking worth it (a thread fed once a second would only burn
    // the watch at every block).
    bool lastWaitShort = true;
    std::condition_variable gone;    // signalled when the queue is removed
    alignas(64) std::atomic<uint64_t> posts{0};  // counts posts, for the watch before blocking
    int notifyFd = -1;
};

// A started thread until someone joins it. Its end goes on after its queue is
// removed (thread-local destructors, the per-thread data of libraries such as
// Qt's), and a process that exits meanwhile tears down what that cleanup
// still uses: so JoinThread waits for the whole end, and threads that nobody
// joins are joined by the next start once their queue is gone.
struct StartedThread {
    std::shared_ptr<Queue> queue;
    std::thread thread;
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
    std::mutex startedMutex;
    std::unordered_map<ThreadId, StartedThread> started;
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

// Called with the queue locked; the woken thread is told after the unlock.
bool MarkWake(Queue& q) {
    if (!q.waiting) return false;
    q.waiting = false;
    q.wakeups.fetch_add(1, std::memory_order_release);
    return true;
}

void Notify(Queue& q, bool wake) {
    if (wake) FutexWakeOne(q.wakeups);
    if (q.notifyFd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(q.notifyFd, &one, sizeof one);
        (void)ignored;
    }
}

bool Enqueue(ThreadId target, QueuedMessage queued) {
    std::shared_ptr<Queue> q = FindQueue(target);
    if (!q) return false;
    bool wake, deferred;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (q->closed) return false;  // its thread is ending
        q->messages.push_back(queued);
        deferred = queued.message.message == q->deferredMessage && q->deferredMessage != 0 &&
                   q->messages.size() < kMostDeferredMessages;
        // One wake-up call is enough for a burst of posts.
        wake = !deferred && MarkWake(*q);
        q->posts.fetch_add(1, std::memory_order_release);
    }
    if (!deferred) Notify(*q, wake);
    return true;
}

ThreadId Register(const std::shared_ptr<Queue>& q) {
    Runtime& rt = TheRuntime();
    q->id = rt.nextThreadId.fetch_add(1);
    std::unique_lock<std::shared_mutex> lock(rt.mutex);
    rt.queues[q->id] = q;
    return q->id;
}

bool BatchEmpty(const Queue& q) { return q.takenAt >= q.taken.size(); }

// Everything not yet handed out, in order; called with the queue locked.
std::vector<QueuedMessage> TakeAllLocked(Queue& q) {
    std::vector<QueuedMessage> all(q.taken.begin() + static_cast<ptrdiff_t>(std::min(q.takenAt, q.taken.size())),
                                   q.taken.end());
    all.insert(all.end(), q.messages.begin(), q.messages.end());
    q.taken.clear();
    q.takenAt = 0;
    q.messages.clear();
    return all;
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
    std::vector<QueuedMessage> left;
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->closed = true;
        left = TakeAllLocked(*q);
        q->timers.clear();
    }
    q->gone.notify_all();
    for (QueuedMessage& m : left) Release(m);
}

// Turns due timers into queued timer messages; called with the queue locked.
void FireTimers(Queue& q) {
    if (q.timers.empty()) return;
    auto now = std::chrono::steady_clock::now();
    for (Timer& t : q.timers) {
        if (now < t.due) continue;
        if (t.eachSecond) t.due = NextSecondStart(now);
        else
            while (t.due <= now) t.due += t.period;
        if (t.pending) continue;
        t.pending = true;
        QueuedMessage tick;
        tick.message.message = kTimerMessage;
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

void TickTaken(Queue& q, uint32_t timerId) {
    for (Timer& t : q.timers)
        if (t.id == timerId) t.pending = false;
}

// Moves what was posted into the owner's batch; called with the queue locked.
bool RefillLocked(Queue& q) {
    if (BatchEmpty(q)) {
        q.taken.clear();
        q.takenAt = 0;
        q.taken.swap(q.messages);
    }
    return !BatchEmpty(q);
}

bool TakeLocked(Queue& q, Message& out) {
    if (!RefillLocked(q)) return false;
    out = q.taken[q.takenAt++].message;
    if (out.timerId) TickTaken(q, out.timerId);
    return true;
}

// Hands out the next message of the owner's batch, taking the lock only for
// a timer tick (its pending mark is shared with the timer check).
bool TakeFromBatch(Queue& q, Message& out) {
    if (BatchEmpty(q)) return false;
    out = q.taken[q.takenAt++].message;
    if (out.timerId) {
        std::lock_guard<std::mutex> lock(q.mutex);
        TickTaken(q, out.timerId);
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
    if (!q.quit && TakeFromBatch(q, out)) return true;  // quit is only set by this thread
    std::unique_lock<std::mutex> lock(q.mutex);
    bool watched = !q.lastWaitShort;
    std::chrono::steady_clock::time_point began{};
    for (;;) {
        if (q.quit) return false;
        FireTimers(q);
        if (TakeLocked(q, out)) {
            if (began != std::chrono::steady_clock::time_point{})
                q.lastWaitShort = std::chrono::steady_clock::now() - began < kShortWait;
            return true;
        }
        auto wake = std::min(deadline, NextTimerDue(q));
        bool limited = wake != std::chrono::steady_clock::time_point::max();
        if (limited && std::chrono::steady_clock::now() >= deadline) return false;
        if (!watched) {
            watched = true;
            uint64_t seen = q.posts.load(std::memory_order_relaxed);
            lock.unlock();
            SpinUntil([&q, seen] { return q.posts.load(std::memory_order_acquire) != seen; });
            lock.lock();
            continue;
        }
        if (began == std::chrono::steady_clock::time_point{}) began = std::chrono::steady_clock::now();
        q.waiting = true;
        uint32_t seen = q.wakeups.load(std::memory_order_relaxed);
        lock.unlock();
        FutexWait(q.wakeups, seen, wake);
        lock.lock();
        q.waiting = false;
    }
}

// The system keeps 15 characters of a thread's name; a longer name keeps its
// beginning ("Channel01 ringbuffer" shows as "Channel01 ringb").
std::string SystemThreadName(const std::string& name) {
    std::string cut = name.substr(0, 15);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut;
}

// Takes out the started thread of the id, or every one whose queue is gone (0).
std::vector<std::thread> TakeStarted(ThreadId id) {
    Runtime& rt = TheRuntime();
    std::vector<std::thread> taken;
    std::lock_guard<std::mutex> lock(rt.startedMutex);
    for (auto it = rt.started.begin(); it != rt.started.end();) {
        bool take = it->first == id;
        if (id == 0) {
            std::lock_guard<std::mutex> queueLock(it->second.queue->mutex);
            take = it->second.queue->closed;
        }
        if (take) {
            taken.push_back(std::move(it->second.thread));
            it = rt.started.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void Join(std::vector<std::thread> threads) {
    for (std::thread& t : threads) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else if (t.joinable()) t.join();
    }
}

}  // namespace

ThreadId StartThread(std::function<void()> body, const std::string& debugName) {
    Join(TakeStarted(0));
    auto q = std::make_shared<Queue>();
    ThreadId id = Register(q);
    std::thread thread;
    try {
        thread = std::thread([q, body = std::move(body), name = SystemThreadName(debugName)]() {
            if (!name.empty()) ::pthread_setname_np(::pthread_self(), name.c_str());
            t_queue = q;
            body();
            RemoveQueue(q);
            t_queue.reset();
        });
    } catch (const std::system_error&) {
        // Out of threads: the caller hears 0, the process goes on.
        RemoveQueue(q);
        return 0;
    }
    Runtime& rt = TheRuntime();
    std::lock_guard<std::mutex> lock(rt.startedMutex);
    rt.started.emplace(id, StartedThread{q, std::move(thread)});
    return id;
}

ThreadId StartThreadAndWait(std::function<void(EventHandle ready)> body, const std::string& debugName) {
    EventHandle ready = CreateAutoResetEvent();
    ThreadId id = StartThread([ready, body = std::move(body)]() { body(ready); }, debugName);
    // A thread that could not be made signals nothing.
    if (id != 0) WaitEvent(ready);
    CloseEvent(ready);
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
    WaitThreadEnd(id, 0);
    Join(TakeStarted(id));
}

bool WaitThreadEnd(ThreadId id, uint32_t milliseconds) {
    std::shared_ptr<Queue> q = FindQueue(id);
    if (!q) return true;
    std::unique_lock<std::mutex> lock(q->mutex);
    auto closed = [&q] { return q->closed; };
    if (milliseconds == 0) {
        q->gone.wait(lock, closed);
        return true;
    }
    return q->gone.wait_until(lock, ClockDeadline(milliseconds), closed);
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
    if (!RefillLocked(q)) return false;
    if (!remove) {
        out = q.taken[q.takenAt].message;
        return true;
    }
    return TakeLocked(q, out);
}

bool WaitMessage(Message& out, uint32_t milliseconds) {
    return Retrieve(out, ClockDeadline(milliseconds));
}

void PostQuitMessage() {
    Queue& q = Current();
    bool wake;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.quit = true;
        wake = MarkWake(q);
    }
    if (wake) FutexWakeOne(q.wakeups);
}

bool QuitRequested() {
    Queue& q = Current();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.quit;
}

void DiscardQueue() {
    Queue& q = Current();
    std::vector<QueuedMessage> left;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        left = TakeAllLocked(q);
        for (Timer& t : q.timers) t.pending = false;
    }
    for (QueuedMessage& m : left) Release(m);
}

size_t PendingMessages() {
    Queue& q = Current();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.taken.size() - q.takenAt + q.messages.size();
}

namespace {

uint32_t AddTimer(Timer t) {
    Queue& q = Current();
    t.id = TheRuntime().nextTimer.fetch_add(1);
    bool wake;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.timers.push_back(t);
        wake = MarkWake(q);
    }
    if (wake) FutexWakeOne(q.wakeups);
    return t.id;
}

}  // namespace

uint32_t SetThreadTimer(uint32_t periodMs) {
    Timer t;
    t.period = ClockToReal(int64_t(periodMs == 0 ? 1 : periodMs) * 1000);
    t.due = std::chrono::steady_clock::now() + t.period;
    return AddTimer(t);
}

uint32_t SetThreadSecondTimer() {
    Timer t;
    t.eachSecond = true;
    t.due = NextSecondStart(std::chrono::steady_clock::now());
    return AddTimer(t);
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
    auto isTick = [timerId](const QueuedMessage& m) { return m.message.timerId == timerId; };
    q.taken.erase(std::remove_if(q.taken.begin() + static_cast<ptrdiff_t>(q.takenAt), q.taken.end(), isTick),
                  q.taken.end());
    q.messages.erase(std::remove_if(q.messages.begin(), q.messages.end(), isTick), q.messages.end());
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
    (*procedure)(message);
    return true;
}

void DeferWakeFor(uint32_t message) {
    Queue& q = Current();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.deferredMessage = message;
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
