/*
 * Checks the thread runtime: message queues, synchronous requests, windows, timers and events.
 * Most tests start a thread that reads its queue, post to it from outside and end it with a stop
 * message or an event. Others adopt the test's own thread, use its queue directly and end that
 * queue before they return. Results that a worker gathers in plain variables are read after the
 * worker has been waited for, which is what makes them usable without a lock.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/message_record.h"
#include "core/messages.h"
#include "platform/clock.h"

namespace tremora {
namespace {

constexpr uint32_t kWork = 1100;
constexpr uint32_t kStop = 1101;

TEST(Runtime, PostsFailOnceTheThreadHasEndedAndIdsAreNotReused) {
    // The event keeps the worker alive until the first post has been checked; without it the
    // thread could end before the post.
    EventHandle go = CreateAutoResetEvent();
    ThreadId worker = StartThread([go] { WaitEvent(go); });
    // The queue exists before the function gets to run.
    EXPECT_TRUE(PostThreadMessage(worker, kWork, 1, 2));
    SetEvent(go);
    JoinThread(worker);
    EXPECT_FALSE(ThreadExists(worker));
    EXPECT_FALSE(PostThreadMessage(worker, kWork, 1, 2));
    EXPECT_FALSE(PostThreadMessage(0, kWork, 1, 2));
    // Neither 0 nor a number far beyond the ids given out so far names a thread, and a post to
    // either reports failure.
    EXPECT_FALSE(PostThreadMessage(worker + 1000, kWork, 1, 2));
    ThreadId next = StartThread([] {});
    EXPECT_GT(next, worker);
    JoinThread(next);
    CloseEvent(go);
}

TEST(Runtime, AThreadStartedAndWaitedForHasFinishedItsStartUpAndCarriesItsNameCut) {
    std::atomic<bool> startedUp{false};
    char name[32] = {};
    // The call returns once the function has set the event, so startedUp can be checked before the
    // join. Linux keeps 15 characters of a thread name plus the closing NUL, so the 20 characters
    // given here are cut after "ringb".
    ThreadId worker = StartThreadAndWait([&](EventHandle ready) {
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        startedUp = true;
        SetEvent(ready);
    }, "Channel01 ringbuffer");
    EXPECT_TRUE(startedUp);
    JoinThread(worker);
    EXPECT_STREQ(name, "Channel01 ringb");
}

TEST(Runtime, EachSendersOrderHoldsUnderLoadFromSeveralSenders) {
    constexpr int kSenders = 6;
    constexpr uintptr_t kPerSender = 50000;
    std::atomic<bool> inOrder{true};
    std::atomic<uintptr_t> received{0};
    ThreadId receiver = StartThread([&] {
        // next[s] is the number expected next from sender s. wParam carries the sender and lParam
        // its running number, so a lost, doubled or overtaken message shows as a mismatch. Order
        // between different senders is not checked.
        std::vector<uintptr_t> next(kSenders, 0);
        Message m;
        while (GetMessage(m)) {
            if (m.message == kStop) break;
            if (m.lParam != next[m.wParam]) inOrder = false;
            next[m.wParam] = m.lParam + 1;
            received.fetch_add(1);
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([=] {
            for (uintptr_t i = 0; i < kPerSender; ++i)
                ASSERT_TRUE(PostThreadMessage(receiver, kWork, s, i));
        });
    }
    for (auto& t : senders) t.join();
    // Posted after all senders have been joined, so it stands behind their 6 * 50000 = 300000
    // messages and the receiver counts them all before it stops.
    PostThreadMessage(receiver, kStop, 0, 0);
    JoinThread(receiver);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received.load(), kSenders * kPerSender);
}

TEST(Runtime, RequestsAreAnsweredAndNeverLeftHanging) {
    // An answered request: the reply replaces the whole record.
    ThreadId echo = StartThread([] {
        RunMessageLoop("Echo", [](const Message& m, const MessageRecord& request, MessageRecord& reply) {
            if (m.message == kStop) PostQuitMessage();
            reply.value = request.value + 1;
        });
    });
    MessageRecord record;
    record.value = 41;
    // Code and text are filled in so that their zeros afterwards show that the reply replaced the
    // record; the handler sets the value alone, 41 + 1 = 42.
    record.code = 7;
    SetRecordText(record, "left over");
    EXPECT_EQ(SyncRequest(echo, kWork, record), 1u);
    EXPECT_EQ(record.value, 42u);
    EXPECT_EQ(record.code, 0u);
    EXPECT_EQ(record.text[0], 0);
    EXPECT_EQ(record.threadId, echo);
    PostThreadMessage(echo, kStop, 0, 0);
    JoinThread(echo);

    // To a thread that is gone.
    record.value = 5;
    // Preset to non-zero so that the zeros below prove that a failed request clears the record.
    record.status = 1;
    EXPECT_EQ(SyncRequest(echo, kWork, record), 0u);
    EXPECT_EQ(record.status, 0u);
    EXPECT_EQ(record.value, 0u);

    // Still queued when the receiver drains its queue, and when it ends
    // without reading it.
    ThreadId receiver = StartThread([] {
        auto waitForOne = [] {
            while (PendingMessages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        waitForOne();
        DrainQueue();
        waitForOne();
    });
    // SyncRequest blocks until it is answered or given up, so the second request is sent after the
    // first has been released.
    for (int i = 0; i < 2; ++i) {
        MessageRecord r;
        r.value = 9;
        r.status = 1;
        EXPECT_EQ(SyncRequest(receiver, kWork, r), 0u);
        EXPECT_EQ(r.value, 0u);
    }
    JoinThread(receiver);
}

TEST(Runtime, WindowMessagesReachTheOwnersProcedureOnTheOwnersThread) {
    struct Seen {
        uint32_t message = 0;
        uintptr_t wParam = 0, lParam = 0;
        ThreadId thread = 0;
        WindowHandle window = 0;
    };
    // Filled on the owner's thread and read after JoinThread, so it needs no lock. The window
    // handle is read while the owner still runs and is therefore atomic.
    std::vector<Seen> seen;
    std::atomic<WindowHandle> window{0};
    EventHandle ready = CreateAutoResetEvent();
    ThreadId owner = StartThread([&] {
        window = CreateWindowHandle([&](const Message& m) {
            seen.push_back({m.message, m.wParam, m.lParam, CurrentThreadId(), m.window});
            return uintptr_t(0);
        });
        SetEvent(ready);
        Message m;
        while (GetMessage(m)) {
            if (m.message == kStop) break;
            EXPECT_TRUE(DispatchMessage(m));
        }
    });
    WaitEvent(ready);
    EXPECT_EQ(WindowOwner(window), owner);
    ASSERT_TRUE(PostWindowMessage(window, TM_LOG_LINE, 3, 0x1234));
    SubscriberList list;  // a window subscriber is a window post
    list.Add({TM_DATA, 0, window});
    list.Publish(TM_DATA, 8, 9);
    // Queued behind both window messages, so they are dispatched before the loop ends.
    PostThreadMessage(owner, kStop, 0, 0);
    JoinThread(owner);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, TM_LOG_LINE);
    EXPECT_EQ(seen[0].wParam, 3u);
    EXPECT_EQ(seen[0].lParam, 0x1234u);
    EXPECT_EQ(seen[0].thread, owner);
    EXPECT_EQ(seen[0].window, window.load());
    EXPECT_EQ(seen[1].message, TM_DATA);
    // The window went with its thread.
    EXPECT_EQ(WindowOwner(window), 0u);
    EXPECT_FALSE(PostWindowMessage(window, TM_LOG_LINE, 0, 0));
    CloseEvent(ready);
}

TEST(Runtime, ADestroyedWindowTakesNoMorePosts) {
    AdoptCurrentThread();
    int calls = 0;
    WindowHandle w = CreateWindowHandle([&](const Message&) {
        ++calls;
        return uintptr_t(0);
    });
    ASSERT_TRUE(PostWindowMessage(w, kWork, 0, 0));
    // Destroying the window does not take back the message already posted: PeekMessage below still
    // returns it, and DispatchMessage still reports true although the procedure is not called.
    DestroyWindowHandle(w);
    EXPECT_FALSE(PostWindowMessage(w, kWork, 0, 0));
    Message m;
    ASSERT_TRUE(PeekMessage(m));
    EXPECT_TRUE(DispatchMessage(m));  // already queued: dropped, not delivered
    EXPECT_EQ(calls, 0);
    EndCurrentThreadQueue();
}

// Waits (up to 10 real seconds) until a message waits in this thread's queue, leaving it there.
bool MessageWaits(Message& m) {
    for (int i = 0; i < 10000; ++i) {
        // The false leaves the message in the queue; the tests below rely on that when they look
        // for a waiting tick and then count it or kill its timer.
        if (PeekMessage(m, false)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(Runtime, TimerTicksCoalesceToOnePending) {
    AdoptCurrentThread();
    uint32_t timer = SetThreadTimer(5);
    Message other;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // some 40 periods, unread
    ASSERT_TRUE(MessageWaits(other)) << "a loaded machine may hold the timer back, but not for ever";
    // Shares the queue with the waiting tick, so the loop below also shows that merging ticks does
    // not swallow other messages.
    PostThreadMessage(CurrentThreadId(), kWork, 0, 0);
    int ticks = 0, works = 0;
    Message m;
    while (PeekMessage(m)) {
        if (m.message == TM_TIMER) {
            EXPECT_EQ(m.timerId, timer);
            EXPECT_EQ(m.wParam, timer);
            ++ticks;
        } else {
            ++works;
        }
    }
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(works, 1);
    // The timer goes on after the tick was taken.
    ASSERT_TRUE(WaitMessage(m, 2000));
    EXPECT_EQ(m.message, TM_TIMER);
    // A killed timer's waiting tick goes with it.
    ASSERT_TRUE(MessageWaits(other));
    KillThreadTimer(timer);
    EXPECT_FALSE(PeekMessage(m));
    // 30 ms are six periods of the killed timer, long enough for a tick that still came to be
    // seen.
    EXPECT_FALSE(WaitMessage(m, 30));
    EndCurrentThreadQueue();
}

TEST(Runtime, QuitEndsRetrievalAndEventsWaitWithTimeouts) {
    AdoptCurrentThread();
    PostThreadMessage(CurrentThreadId(), kWork, 0, 0);
    // The quit request overtakes what is queued: kWork was posted first, yet both retrievals below
    // return false without delivering it.
    PostQuitMessage();
    EXPECT_TRUE(QuitRequested());
    Message m;
    EXPECT_FALSE(GetMessage(m));
    EXPECT_FALSE(WaitMessage(m, 10));
    EndCurrentThreadQueue();

    EventHandle e = CreateAutoResetEvent();
    EXPECT_FALSE(WaitEventFor(e, 20));
    SetEvent(e);
    SetEvent(e);  // auto-reset: two sets before a wait release one wait
    // A limit of 0 looks at the event without waiting. The first call uses up the signal, so the
    // second finds none.
    EXPECT_TRUE(WaitEventFor(e, 0));
    EXPECT_FALSE(WaitEventFor(e, 0));
    CloseEvent(e);
}

TEST(Runtime, AThreadsEndIsWaitedForWithOrWithoutALimit) {
    EventHandle go = CreateAutoResetEvent();
    ThreadId worker = StartThread([go] { WaitEvent(go); });
    EXPECT_FALSE(WaitThreadEnd(worker, 20));  // still running at the limit
    EXPECT_TRUE(ThreadExists(worker));
    SetEvent(go);
    // Here 0 means no limit, unlike in WaitEventFor: the worker has just been released and may
    // still be running.
    EXPECT_TRUE(WaitThreadEnd(worker, 0));
    EXPECT_FALSE(ThreadExists(worker));
    EXPECT_TRUE(WaitThreadEnd(worker, 20));  // long gone
    CloseEvent(go);
}

// Deferred posts come out in their place among the others, with the first
// post that wakes the thread, or once a full queue's worth waits.
TEST(Runtime, DeferredPostsKeepTheirOrderAndNeverWaitForEver) {
    std::vector<uintptr_t> order;
    size_t later = 0;
    EventHandle ready = CreateAutoResetEvent();
    ThreadId receiver = StartThread([&order, &later, ready] {
        // Set before the ready event, so the posts below find the deferral in force. From then on
        // a kWork post alone does not wake the thread.
        DeferWakeFor(kWork);
        SetEvent(ready);
        Message m;
        while (GetMessage(m) && m.message != kStop) order.push_back(m.lParam);
        // The thread blocks only with an empty queue, so of twice a full
        // queue's worth of posts a full queue's worth comes while it waits.
        while (later < kMostDeferredMessages && GetMessage(m)) ++later;
    });
    WaitEvent(ready);
    for (uintptr_t i = 1; i <= 3; ++i) PostThreadMessage(receiver, kWork, 0, i);
    // This is the post that wakes the receiver. It must come out fourth, behind the three deferred
    // posts, not ahead of them.
    PostThreadMessage(receiver, TM_PING, 0, 4);
    PostThreadMessage(receiver, kWork, 0, 5);
    PostThreadMessage(receiver, kStop, 0, 6);
    // The results are not checked, because the receiver may end after the first half and later
    // posts then fail.
    for (size_t i = 0; i < 2 * kMostDeferredMessages; ++i) PostThreadMessage(receiver, kWork, 0, 0);
    EXPECT_TRUE(WaitThreadEnd(receiver, 20000)) << "deferred posts left waiting: " << later;
    EXPECT_EQ(order, (std::vector<uintptr_t>{1, 2, 3, 4, 5}));
    CloseEvent(ready);
}

// The second timer ticks once in every second of the station's clock, just
// after it begins, and follows the clock when it is set.
TEST(Runtime, SecondTimerTicksOncePerStationSecondAlsoAfterTheClockIsSet) {
    setenv("TREMORA_CLOCK_SPEED", "5", 1);
    // Starting at .300, the first tick is due 0.7 s of station time later, at 23:59:51, which at
    // speed 5 is 140 ms of real time.
    setenv("TREMORA_CLOCK_START", "2026-06-30T23:59:50.300Z", 1);
    ClockReinitialise();
    AdoptCurrentThread();
    uint32_t timer = SetThreadSecondTimer();
    std::vector<int64_t> seconds;
    Message m;
    while (seconds.size() < 8 && WaitMessage(m, 5000)) {
        ASSERT_EQ(m.timerId, timer);
        seconds.push_back(ClockNowMicros() / 1000000);
        // Moves the clock on by an hour and 0.4 s after the fourth tick. If that tick came at
        // 23:59:54.0, the clock then shows 00:59:54.4 and the next tick is due at 00:59:55, a step
        // of 3601. The extra 0.4 s shifts the place within the second, so a timer that kept its
        // old rhythm would tick late.
        if (seconds.size() == 4) ClockSetMicros(ClockNowMicros() + 3600 * int64_t(1000000) + 400000);
    }
    // Clean-up comes before the count is checked, so a run cut short by a time-out does not leave
    // the simulated clock to later tests.
    KillThreadTimer(timer);
    EndCurrentThreadQueue();
    unsetenv("TREMORA_CLOCK_SPEED");
    unsetenv("TREMORA_CLOCK_START");
    ClockReinitialise();
    ASSERT_EQ(seconds.size(), 8u);
    for (size_t i = 1; i < seconds.size(); ++i) {
        int64_t step = seconds[i] - seconds[i - 1];
        // Index 4 is the fifth tick, the first one after the clock was set.
        if (i == 4) EXPECT_GE(step, 3600) << "the tick after the clock was set";
        else EXPECT_EQ(step, 1) << i;
    }
}

}  // namespace
}  // namespace tremora
