#pragma once
// Message threads: every component is a thread with a queue. Posting never
// blocks; posting to a thread that has no queue (ended, or not yet started)
// fails. Messages from one sender to one receiver keep their order.
#include <cstdint>
#include <functional>
#include <string>

namespace tremora {

using ThreadId = uint32_t;
using WindowHandle = uint32_t;

// The message number of a timer tick.
constexpr uint32_t kTimerMessage = 0x0113;

struct Message {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    uintptr_t lParam = 0;
    WindowHandle window = 0;  // non-zero: a window message for that window
    bool request = false;     // posted by the request helper (wParam event, lParam record)
    uint32_t timerId = 0;     // set on timer messages
};

// An unnamed auto-reset event.
struct Event;
using EventHandle = Event*;
EventHandle CreateAutoResetEvent();
void SetEvent(EventHandle event);
void WaitEvent(EventHandle event);
// Returns true when signalled, false when the station milliseconds ran out.
bool WaitEventFor(EventHandle event, uint32_t milliseconds);
void CloseEvent(EventHandle event);

// Starts a thread whose queue exists before the function runs; returns its id.
// The queue is removed when the function returns, answering every request
// still in it with status 0.
// The name is also given to the operating system (its first 15 characters),
// so that thread lists and debuggers show it.
ThreadId StartThread(std::function<void()> body, const std::string& debugName = "");
// Starts a thread and waits until its body has signalled the event it is
// handed, which it does once its start-up is done. Returns its id.
ThreadId StartThreadAndWait(std::function<void(EventHandle ready)> body, const std::string& debugName = "");
// Adopts the calling thread as a message thread (the user-interface thread,
// tests). EndCurrentThreadQueue removes its queue again.
ThreadId AdoptCurrentThread();
void EndCurrentThreadQueue();
ThreadId CurrentThreadId();
bool ThreadExists(ThreadId id);
// Waits until the thread has ended (its queue is gone).
void JoinThread(ThreadId id);
// The same with a limit in station milliseconds (0: none); false when the
// thread still runs at the limit.
bool WaitThreadEnd(ThreadId id, uint32_t milliseconds);

bool PostThreadMessage(ThreadId target, uint32_t message, uintptr_t wParam, uintptr_t lParam);
// Posts a request: the runtime remembers that wParam is an event and lParam a
// record, so that a request that is never handled (its receiver drains its
// queue or ends) is released: refuse(record) writes the refusal, then the
// event is signalled.
using RefuseRecord = void (*)(void* record);
bool PostRequest(ThreadId target, uint32_t message, EventHandle event, void* record,
                 RefuseRecord refuse);
// The record and the event of a message posted by PostRequest; null for any other.
inline void* RequestRecord(const Message& m) { return m.request ? reinterpret_cast<void*>(m.lParam) : nullptr; }
inline EventHandle RequestEvent(const Message& m) {
    return m.request ? reinterpret_cast<EventHandle>(m.wParam) : nullptr;
}

// Blocking retrieval; returns false once the thread asked to end its loop
// (PostQuitMessage). What is still queued then is not handed out: requests
// among it are answered with status 0 when the queue is removed.
bool GetMessage(Message& out);
// Non-blocking retrieval; returns false when nothing is waiting.
bool PeekMessage(Message& out, bool remove = true);
// Retrieval with a time-out in station milliseconds; false on time-out or quit.
bool WaitMessage(Message& out, uint32_t milliseconds);
// Asks the calling thread's loop to end.
void PostQuitMessage();
bool QuitRequested();
// Removes every waiting message of the calling thread, answering requests with status 0.
void DiscardQueue();
// Number of messages waiting in the calling thread's queue.
size_t PendingMessages();

// Periodic timers of the calling thread, in station milliseconds. At most one
// tick of a timer waits in the queue at a time.
uint32_t SetThreadTimer(uint32_t periodMs);
// A timer of the calling thread that ticks just after each change of the
// station clock's second, on the real and on the simulated clock.
uint32_t SetThreadSecondTimer();
void KillThreadTimer(uint32_t timerId);

// Windows belong to the thread that creates them; a message posted to a window
// goes into its owner's queue and is handed to its procedure by DispatchMessage.
using WindowProcedure = std::function<uintptr_t(const Message&)>;
WindowHandle CreateWindowHandle(WindowProcedure procedure);
void DestroyWindowHandle(WindowHandle window);
bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, uintptr_t lParam);
ThreadId WindowOwner(WindowHandle window);
// Calls the window procedure of a window message; returns false for a thread message.
bool DispatchMessage(const Message& message);

// Posts of this message number to the calling thread do not wake it: they
// are handed out, in their order among the others, when another message
// wakes it, or when kMostDeferredMessages wait. For a consumer that acts only
// at its own pace (at a tick), so that a burst of posts costs one wake-up
// instead of one each. 0 ends it.
constexpr size_t kMostDeferredMessages = 4096;
void DeferWakeFor(uint32_t message);

// The queue of the calling thread signals this file descriptor (an eventfd)
// whenever something is posted, so that a foreign event loop can drain it.
void SetQueueNotifyFd(int fd);

// Best-effort priority of the calling thread (a refusal is not an error).
void SetCurrentThreadPriority(int nice);

}  // namespace tremora
