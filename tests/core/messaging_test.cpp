/*
 * Exercises the messaging between threads: requests and their replies, subscriber lists, the
 * thread registry and the order in which dependent threads stop. The tests start small threads
 * around RunMessageLoop, talk to them with SyncRequest and PostThreadMessage, and end them with
 * TM_QUIT. A thread signals an event once it is ready, and the test waits for that before it sends
 * anything that relies on it. Tests that receive messages themselves adopt the current thread
 * first and end its queue afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/eventlog.h"
#include "core/settings.h"
#include <algorithm>
#include "platform/clock.h"

namespace tremora {
namespace {

// The log test at the end looks for this number as text, "2000", so the two have to change
// together.
constexpr uint32_t kEcho = 2000;

// A component that answers kEcho by setting value = request value + 1 and
// leaves every other field of the reply alone.
ThreadId StartEchoThread(std::atomic<int>* handled = nullptr) {
    EventHandle ready = CreateAutoResetEvent();
    ThreadId id = StartThread([ready, handled]() {
        SetEvent(ready);
        RunMessageLoop("Echo", [handled](const Message& m, const MessageRecord& request, MessageRecord& reply) {
            if (handled) ++*handled;
            if (m.message == kEcho) reply.value = request.value + 1;
            if (m.message == TM_QUIT) PostQuitMessage();
        });
    });
    WaitEvent(ready);
    CloseEvent(ready);
    return id;
}

// A reply is not merged into the request: fields the handler leaves alone come back cleared, and
// threadId holds the receiver's id. A caller that reuses a record therefore has to fill it anew
// for each request.
TEST(Requests, ReplyOverwritesTheWholeRecord) {
    ThreadId echo = StartEchoThread();
    MessageRecord record;
    record.value = 41;
    record.code = 7;
    SetRecordText(record, "station");
    int payload = 0;
    record.data = &payload;
    EXPECT_EQ(SyncRequest(echo, kEcho, record), 1u);
    EXPECT_EQ(record.value, 42u);
    EXPECT_EQ(record.code, 0);
    EXPECT_STREQ(record.text, "");
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.threadId, echo);
    // An unknown number is still answered with status 1 and the receiver's id.
    ClearRecord(record);
    record.value = 5;
    EXPECT_EQ(SyncRequest(echo, TM_GET_NAME, record), 1u);
    EXPECT_EQ(record.value, 0u);
    EXPECT_EQ(record.threadId, echo);
    PostThreadMessage(echo, TM_QUIT, 0, 0);
    JoinThread(echo);
}

// An answer needs both an event and a record. With only one of them the handler still runs, but
// its reply goes nowhere: the record keeps its 9, where an answer would have made it 10, and the
// event is not signalled.
TEST(Requests, PostsWithoutAnEventOrRecordAreHandledButNotAnswered) {
    std::atomic<int> handled{0};
    ThreadId echo = StartEchoThread(&handled);
    MessageRecord record;
    record.value = 9;
    ASSERT_TRUE(PostRequest(echo, kEcho, nullptr, &record, nullptr));
    EventHandle event = CreateAutoResetEvent();
    ASSERT_TRUE(PostRequest(echo, kEcho, event, nullptr, nullptr));
    MessageRecord sync;
    SyncRequest(echo, kEcho, sync);  // all three handled in order before this answer
    // Counts the two posts and the synchronous request; TM_QUIT has not been sent yet.
    EXPECT_EQ(handled.load(), 3);
    EXPECT_EQ(record.value, 9u);
    EXPECT_FALSE(WaitEventFor(event, 50));
    CloseEvent(event);
    PostThreadMessage(echo, TM_QUIT, 0, 0);
    JoinThread(echo);
}

// Status zero is how a sender learns that nobody handled its request. The record is cleared in
// that case too, so the 3 put in does not come back looking like an answer.
TEST(Requests, ToAThreadThatIsGoneOrDrainsAreAnsweredWithStatusZero) {
    ThreadId echo = StartEchoThread();
    PostThreadMessage(echo, TM_QUIT, 0, 0);
    JoinThread(echo);
    MessageRecord record;
    record.value = 3;
    EXPECT_EQ(SyncRequest(echo, kEcho, record), 0u);
    EXPECT_EQ(record.value, 0u);

    // A receiver that drains its queue and ends while requests wait in it.
    EventHandle go = CreateAutoResetEvent();
    // Never enters a message loop: it lets the requests gather in its queue, and DrainQueue then
    // answers each of them with status zero.
    ThreadId drainer = StartThread([go]() {
        WaitEvent(go);
        DrainQueue();
    });
    std::vector<std::thread> requesters;
    std::atomic<int> refused{0};
    // SyncRequest blocks until it is answered, so each request needs a thread of its own.
    for (int i = 0; i < 4; ++i)
        requesters.emplace_back([&]() {
            MessageRecord r;
            r.value = 1;
            if (SyncRequest(drainer, kEcho, r) == 0 && r.value == 0) ++refused;
        });
    // Gives the requests time to reach the queue. One that comes only after the drainer has ended
    // is refused as well, so the count is four either way.
    ClockSleep(50);
    SetEvent(go);
    for (auto& t : requesters) t.join();
    EXPECT_EQ(refused.load(), 4);
    CloseEvent(go);
}

// The list keeps duplicates, and each one gets its own copy of a message. Remove takes out a
// single entry, not all equal ones.
TEST(SubscriberList, AddRemoveDuplicatesAndWindows) {
    ThreadId self = AdoptCurrentThread();
    std::vector<uint32_t> windowMessages;
    WindowHandle window = CreateWindowHandle([&](const Message& m) -> uintptr_t {
        windowMessages.push_back(m.message);
        return 0;
    });
    SubscriberList list;
    Subscription data{TM_DATA, self, 0}, other{TM_COMM_LOST, self, 0}, toWindow{TM_DATA, 0, window};
    list.Remove(data);  // not there: nothing happens
    EXPECT_EQ(list.Count(), 0u);
    list.Add(data);
    list.Remove(data);
    list.Add(data);  // appends normally after the only node went
    list.Add(data);
    list.Add(other);
    list.Add(toWindow);
    // The list now holds data twice, other once and toWindow once. This call posts 2 to the thread
    // twice and to the window once; after one Remove the next call posts 4 once to each, which
    // gives 2, 2, 4 and two window messages. The entry for TM_COMM_LOST gets nothing.
    list.Publish(TM_DATA, 1, 2);
    list.Remove(data);
    list.Publish(TM_DATA, 3, 4);
    std::vector<uintptr_t> threadParams;
    Message m;
    while (PeekMessage(m)) {
        // True for a message addressed to a window, whose procedure has then run on this thread.
        // What remains was posted to the thread itself.
        if (DispatchMessage(m)) continue;
        EXPECT_EQ(m.message, TM_DATA);
        threadParams.push_back(m.lParam);
    }
    EXPECT_EQ(threadParams, (std::vector<uintptr_t>{2, 2, 4}));
    EXPECT_EQ(windowMessages, (std::vector<uint32_t>{TM_DATA, TM_DATA}));
    EndCurrentThreadQueue();
}

TEST(SubscriberList, ADirectSubscriberIsCalledOnThePublishersThreadUntilItUnsubscribes) {
    ThreadId self = AdoptCurrentThread();
    EventHandle ready = CreateAutoResetEvent();
    ThreadId producer = StartThread([ready]() {
        // A local of the producer's thread and touched only there, so it needs no lock:
        // subscribing, unsubscribing and publishing all arrive as messages.
        SubscriberList list;
        SetEvent(ready);
        RunMessageLoop("Producer", [&list](const Message& m, const MessageRecord& request, MessageRecord& reply) {
            if (m.message == TM_SUBSCRIBE) HandleSubscribe(list, request, reply);
            if (m.message == TM_UNSUBSCRIBE) HandleUnsubscribe(list, request);
            if (m.message == kEcho) list.Publish(TM_DATA, CurrentThreadId(), request.value);
            if (m.message == TM_QUIT) PostQuitMessage();
        });
    });
    WaitEvent(ready);
    CloseEvent(ready);
    std::mutex mutex;
    std::vector<std::pair<ThreadId, uintptr_t>> calls;
    // The receiver runs on the producer's thread, so calls needs the mutex, and everything
    // captured by reference has to live until the subscription has ended.
    SubscribeDirect(TM_DATA, producer, self,
                    std::make_shared<const DirectReceiver>([&](const Message& m) {
                        std::lock_guard<std::mutex> lock(mutex);
                        EXPECT_EQ(m.message, TM_DATA);
                        EXPECT_EQ(BlockSender(m), CurrentThreadId());
                        calls.emplace_back(CurrentThreadId(), BlockSlot(m));
                    }));
    auto publish = [producer](uint32_t value) {
        MessageRecord record;
        record.value = value;
        SyncRequest(producer, kEcho, record);  // published and delivered before the answer
    };
    publish(1);
    publish(2);
    // The producer handles this before the request that follows, so the value 3 reaches nobody.
    Unsubscribe(TM_DATA, producer, self, 0);
    publish(3);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(calls, (std::vector<std::pair<ThreadId, uintptr_t>>{{producer, 1}, {producer, 2}}));
    }
    Message m;
    EXPECT_FALSE(PeekMessage(m)) << "nothing is posted to a direct subscriber";
    PostThreadMessage(producer, TM_QUIT, 0, 0);
    JoinThread(producer);
    EndCurrentThreadQueue();
}

// Each test has a registry of its own, so entries do not carry over. The ids registered directly,
// such as 101, are plain numbers with no thread behind them.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { StartThreadRegistry(); }
    void TearDown() override { StopThreadRegistry(); }
};

// Channels are listed in the order they registered, without monitors and devices. Lookup ignores
// case and returns the first match, so "C" gives 103 even though "c" was registered later. A name
// that was unregistered can be used again with a new id.
TEST_F(RegistryTest, OrderFindAndCount) {
    RegisterThread("A", kThreadChannel, 101);
    RegisterThread("Channel01 Monitor", kThreadChannelMonitor, 102);
    RegisterThread("C", kThreadChannel, 103);
    RegisterThread("c", kThreadDevice, 104);
    UnregisterThread(102);
    ThreadId channels[8] = {};
    EXPECT_EQ(ListChannels(channels), 2);
    EXPECT_EQ(channels[0], 101u);
    EXPECT_EQ(channels[1], 103u);
    EXPECT_EQ(FindThread("C"), 103u);  // the first of two equal names
    EXPECT_EQ(FindThread("channel01 monitor"), 0u);
    RegisterThread("Channel01 Monitor", kThreadChannelMonitor, 105);
    EXPECT_EQ(FindThread("channel01 monitor"), 105u);
    MessageRecord record;
    SetRecordText(record, "nobody");
    // An unknown name gets status zero, as does the attempt below to unregister an unknown id, so
    // neither can be mistaken for success.
    EXPECT_EQ(SyncRequest(RegistryThread(), TM_REGISTRY_FIND, record), 0u);
    ClearRecord(record);
    record.threadId = 999;
    EXPECT_EQ(SyncRequest(RegistryThread(), TM_REGISTRY_UNREGISTER, record), 0u);
    EXPECT_TRUE(IsSystemRunning());
    // Posted without waiting for an answer, yet the next query already has to see the registry
    // empty.
    PostThreadMessage(RegistryThread(), TM_REGISTRY_CLEAR, 0, 0);
    EXPECT_FALSE(IsSystemRunning());
}

// AddParent(2, 1) makes thread 2 depend on thread 1; repeating it adds nothing. In the request,
// code gives the room in the array that data points to, and in the reply the number of ids stored
// there.
TEST_F(RegistryTest, DependentsAreListedOnceAndWithinCapacity) {
    RegisterThread("Device", kThreadDevice, 1);
    RegisterThread("Channel01", kThreadChannel, 2);
    RegisterThread("Channel02", kThreadChannel, 3);
    AddParent(2, 1);
    AddParent(2, 1);
    AddParent(3, 1);
    ThreadId ids[4] = {};
    MessageRecord record;
    record.threadId = 1;
    record.code = 4;
    record.data = ids;
    EXPECT_EQ(SyncRequest(RegistryThread(), TM_REGISTRY_LIST_DEPENDENTS, record), 1u);
    EXPECT_EQ(record.code, 2);
    EXPECT_EQ(ids[0], 2u);
    EXPECT_EQ(ids[1], 3u);
    ClearRecord(record);
    record.threadId = 1;
    // Room for one id where two threads depend on the parent: the status turns zero, and code does
    // not go beyond the room given.
    record.code = 1;
    record.data = ids;
    EXPECT_EQ(SyncRequest(RegistryThread(), TM_REGISTRY_LIST_DEPENDENTS, record), 0u);
    EXPECT_EQ(record.code, 1);
    ClearRecord(record);
    record.threadId = 3;  // nobody depends on it
    record.code = 4;
    record.data = ids;
    // Having no dependents is a success with a count of zero, unlike a list that does not fit.
    EXPECT_EQ(SyncRequest(RegistryThread(), TM_REGISTRY_LIST_DEPENDENTS, record), 1u);
    EXPECT_EQ(record.code, 0);
}

// A component that registers with parents and ends through the cascade stop,
// recording the order in which the components ended.
struct EndOrder {
    std::mutex mutex;
    std::vector<std::string> names;
};

// Registers and records its parent before it signals, so the whole tree is known to the registry
// by the time the test sends the first TM_QUIT. A parent of zero means none.
ThreadId StartComponent(const std::string& name, ThreadId parent, EndOrder& order) {
    EventHandle ready = CreateAutoResetEvent();
    // The name and the parent are copied because the thread goes on running after this function
    // has returned; only order is shared.
    ThreadId id = StartThread([=, &order]() {
        RegisterThread(name, kThreadChannel, CurrentThreadId());
        if (parent) AddParent(CurrentThreadId(), parent);
        SetEvent(ready);
        RunMessageLoop(name, [&](const Message& m, const MessageRecord&, MessageRecord&) {
            // Only starts the cascade. The loop keeps running, and the component ends when
            // TM_DEPENDENTS_STOPPED says that everything below it has gone.
            if (m.message == TM_QUIT) StartCascadeStop();
            if (m.message == TM_DEPENDENTS_STOPPED) {
                UnregisterThread(CurrentThreadId());
                {
                    std::lock_guard<std::mutex> lock(order.mutex);
                    order.names.push_back(name);
                }
                // Requests still in the queue are refused here, before the loop ends, so no sender
                // is left waiting for this thread.
                DrainQueue();
                PostQuitMessage();
            }
        });
    });
    WaitEvent(ready);
    CloseEvent(ready);
    return id;
}

// Only the device is told to quit; the stop spreads down the tree by itself. The order is depth
// first: Ring01 and Channel01 end before the second branch does, each ring before its channel, and
// the device comes last.
TEST_F(RegistryTest, CascadeStopEndsDependentsFirst) {
    EndOrder order;
    ThreadId device = StartComponent("Device", 0, order);
    ThreadId channel1 = StartComponent("Channel01", device, order);
    StartComponent("Ring01", channel1, order);
    ThreadId channel2 = StartComponent("Channel02", device, order);
    StartComponent("Ring02", channel2, order);
    PostThreadMessage(device, TM_QUIT, 0, 0);
    WaitThreadGone(device, 5);
    // Read without the mutex: the device adds its name last, and the wait above has seen it end.
    EXPECT_EQ(order.names, (std::vector<std::string>{"Ring01", "Channel01", "Ring02", "Channel02", "Device"}));
    EXPECT_FALSE(IsSystemRunning());
    WaitThreadGone(device, 200);  // returns at once for a thread that has ended
}

}  // namespace
}  // namespace tremora

namespace tremora {
namespace {

// Log lines come in on the thread that writes them, so the observer takes a lock. After the echo
// thread has been joined and the observer removed, the lines can be searched without it.
TEST(Requests, DebugLevelTwoLogsEveryReceivedMessage) {
    std::vector<std::string> lines;
    std::mutex mutex;
    int observer = AddLogObserver([&](const std::string& text, int) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    });
    // The level is a global setting: it is raised before the thread starts and put back to 0
    // afterwards, or later tests would log each message too.
    Settings().debugLevel = 2;
    ThreadId echo = StartEchoThread();
    MessageRecord record;
    SyncRequest(echo, kEcho, record);
    PostThreadMessage(echo, TM_QUIT, 0, 0);
    JoinThread(echo);
    RemoveLogObserver(observer);
    Settings().debugLevel = 0;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Echo: Recieved message 2000"), lines.end());
}

}  // namespace
}  // namespace tremora
