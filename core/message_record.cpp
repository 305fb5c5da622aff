/*
 * Carries requests and published messages between threads. A sender posts a pointer to its own
 * record and blocks on an event; the receiver's message loop copies the request, runs the handler,
 * writes the reply into that same record and signals. Subscriptions and registry calls are thin
 * wrappers around this exchange, so they hold up the caller until the target has answered or the
 * request is refused. Published messages need no answer: a SubscriberList posts them to a thread
 * or window, or calls a receiver directly. SetRegistryThread must have run before the registry
 * wrappers can reach their target.
 */
#include "core/message_record.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "core/eventlog.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/settings.h"
#include "platform/clock.h"

namespace tremora {

void ClearRecord(MessageRecord& record) { record = MessageRecord{}; }

void SetRecordText(MessageRecord& record, const std::string& text) {
    // Text beyond 255 bytes is cut, leaving room for the terminating zero.
    size_t n = std::min(text.size(), sizeof record.text - 1);
    std::memcpy(record.text, text.data(), n);
    record.text[n] = 0;
}

// Passed along with each request, to be applied to one that is never handled. A default record has
// status 0, which the sender reads as a refusal.
static void RefuseMessageRecord(void* record) {
    *static_cast<MessageRecord*>(record) = MessageRecord{};
}

uint32_t SyncRequest(ThreadId target, uint32_t message, MessageRecord& record) {
    EventHandle event = CreateAutoResetEvent();
    if (!PostRequest(target, message, event, &record, RefuseMessageRecord)) {
        // Nothing would ever signal the event after a failed post, so the function returns without
        // waiting. The reset also clears the request's own fields, so callers that read value or
        // code find 0.
        RefuseMessageRecord(&record);
        CloseEvent(event);
        return 0;
    }
    // Having no time limit keeps the record and the event alive for as long as the receiver may
    // still use them.
    WaitEvent(event);
    CloseEvent(event);
    return record.status;
}

// A record travels only with messages posted as requests; other posts carry
// plain values in lParam (slots, counts, file numbers) and are never read as
// addresses.
bool BeginRequest(const Message& message, MessageRecord& request, MessageRecord& reply) {
    const void* record = RequestRecord(message);
    bool hasRecord = record != nullptr && message.message != TM_DATA;
    if (hasRecord) request = *static_cast<const MessageRecord*>(record);
    else request = MessageRecord{};
    reply = MessageRecord{};
    // The reply starts out as a success, so a handler changes status only to refuse.
    reply.status = 1;
    reply.threadId = CurrentThreadId();
    return hasRecord;
}

void FinishRequest(const Message& message, const MessageRecord& reply) {
    void* record = RequestRecord(message);
    EventHandle event = RequestEvent(message);
    // Plain posts have no waiting sender and end here.
    if (!record || !event) return;
    *static_cast<MessageRecord*>(record) = reply;
    // Must follow the copy: once signalled, the sender may return and its record, often a local
    // variable, is gone.
    SetEvent(event);
}

SubscriberList::~SubscriberList() {
    Node* node = head_;
    while (node) {
        Node* next = node->next;
        delete node;
        node = next;
    }
}

// Appends a copy, so messages go out in the order of subscription. Duplicates are not looked for:
// a subscriber added twice is served twice until it is removed twice. Returns 0 when memory runs
// out.
int SubscriberList::Add(const Subscription& subscription) {
    Node* node = new (std::nothrow) Node;
    if (!node) return 0;
    node->subscription = subscription;
    if (tail_) tail_->next = node;
    else head_ = node;
    tail_ = node;
    return 1;
}

// Removes the first match only. The direct receiver is not compared, which lets a plain
// Unsubscribe end a subscription made with SubscribeDirect.
void SubscriberList::Remove(const Subscription& s) {
    Node* previous = nullptr;
    for (Node* node = head_; node; previous = node, node = node->next) {
        const Subscription& n = node->subscription;
        if (n.message == s.message && n.threadId == s.threadId && n.window == s.window) {
            if (previous) previous->next = node->next;
            else head_ = node->next;
            // When the only node goes, previous is null and so are both ends, the state from which
            // Add sets head_ again.
            if (tail_ == node) tail_ = previous;
            delete node;
            return;
        }
    }
}

// A direct receiver takes precedence over the thread, and the thread over the window. The walk
// takes no lock and reads node->next after the call, so the list must not change while it runs.
void SubscriberList::Publish(uint32_t message, uintptr_t wParam, uintptr_t lParam) const {
    for (Node* node = head_; node; node = node->next) {
        const Subscription& s = node->subscription;
        if (s.message != message) continue;
        if (s.direct) (*s.direct)(Message{message, wParam, lParam});
        else if (s.threadId != 0) PostThreadMessage(s.threadId, message, wParam, lParam);
        else PostWindowMessage(s.window, message, wParam, lParam);
    }
}

size_t SubscriberList::Count() const {
    size_t n = 0;
    for (Node* node = head_; node; node = node->next) ++n;
    return n;
}

void HandleSubscribe(SubscriberList& list, const MessageRecord& request, MessageRecord& reply) {
    if (!request.data) {
        reply.status = 0;
        return;
    }
    // The pointer leads to the subscriber's local variable, valid only until the reply; Add
    // therefore copies the subscription, sharing ownership of any direct receiver.
    if (!list.Add(*static_cast<const Subscription*>(request.data))) {
        reply.status = 0;
        reply.code = kReplyNoMemory;
    }
}

void HandleUnsubscribe(SubscriberList& list, const MessageRecord& request) {
    if (request.data) list.Remove(*static_cast<const Subscription*>(request.data));
}

static std::atomic<ThreadId> g_registryThread{0};
ThreadId RegistryThread() { return g_registryThread.load(); }
void SetRegistryThread(ThreadId id) { g_registryThread.store(id); }

static std::atomic<WindowHandle> g_frameWindow{0};
WindowHandle FrameWindow() { return g_frameWindow.load(); }
void SetFrameWindow(WindowHandle frame) { g_frameWindow.store(frame); }

static std::atomic<ThreadId> g_secondTicker{0};
ThreadId SecondTickerThread() { return g_secondTicker.load(); }
void SetSecondTickerThread(ThreadId ticker) { g_secondTicker.store(ticker); }

// Passing the address of a local is possible because SyncRequest does not return before the
// producer has finished with it.
static void SubscriptionRequest(uint32_t request, uint32_t message, ThreadId producer, ThreadId thread,
                                WindowHandle window, std::shared_ptr<const DirectReceiver> direct = nullptr) {
    Subscription subscription{message, thread, window, std::move(direct)};
    MessageRecord record;
    record.data = &subscription;
    record.threadId = thread;
    SyncRequest(producer, request, record);
}

void Subscribe(uint32_t message, ThreadId producer, ThreadId thread, WindowHandle window) {
    SubscriptionRequest(TM_SUBSCRIBE, message, producer, thread, window);
}

void Unsubscribe(uint32_t message, ThreadId producer, ThreadId thread, WindowHandle window) {
    SubscriptionRequest(TM_UNSUBSCRIBE, message, producer, thread, window);
}

void SubscribeDirect(uint32_t message, ThreadId producer, ThreadId thread,
                     std::shared_ptr<const DirectReceiver> receiver) {
    SubscriptionRequest(TM_SUBSCRIBE, message, producer, thread, 0, std::move(receiver));
}

void RegisterThread(const std::string& name, uint8_t type, ThreadId thread) {
    MessageRecord record;
    SetRecordText(record, name);
    record.value = type;
    record.threadId = thread;
    SyncRequest(RegistryThread(), TM_REGISTRY_REGISTER, record);
}

void UnregisterThread(ThreadId thread) {
    MessageRecord record;
    record.threadId = thread;
    SyncRequest(RegistryThread(), TM_REGISTRY_UNREGISTER, record);
}

void AddParent(ThreadId thread, ThreadId parent) {
    MessageRecord record;
    record.threadId = thread;
    record.value = parent;
    SyncRequest(RegistryThread(), TM_REGISTRY_ADD_PARENT, record);
}

// Returns 0 when the request is refused, because the record is then reset.
ThreadId FindThread(const std::string& name) {
    MessageRecord record;
    SetRecordText(record, name);
    SyncRequest(RegistryThread(), TM_REGISTRY_FIND, record);
    return record.value;
}

// The array travels as a bare pointer without its size, so the caller must provide enough room.
// The count is taken from the low byte of value, hence at most 255.
static uint8_t ListOfType(uint32_t message, ThreadId* array) {
    MessageRecord record;
    record.data = array;
    SyncRequest(RegistryThread(), message, record);
    return static_cast<uint8_t>(record.value & 0xFF);
}

uint8_t ListChannels(ThreadId* array) { return ListOfType(TM_REGISTRY_LIST_CHANNELS, array); }
uint8_t ListRingBuffers(ThreadId* array) { return ListOfType(TM_REGISTRY_LIST_RINGBUFFERS, array); }
uint8_t ListDevices(ThreadId* array) { return ListOfType(TM_REGISTRY_LIST_DEVICES, array); }
uint8_t ListTriggers(ThreadId* array) { return ListOfType(TM_REGISTRY_LIST_TRIGGERS, array); }

std::vector<ThreadId> ListDependentsOf(ThreadId parent) {
    // Room for as many as the count's byte holds: a device read by more than
    // 200 channels would otherwise free its rings under the channels left out.
    constexpr unsigned kCapacity = 255;
    std::vector<ThreadId> dependents(kCapacity);
    MessageRecord record;
    record.threadId = parent;
    record.code = kCapacity;
    record.data = dependents.data();
    SyncRequest(RegistryThread(), TM_REGISTRY_LIST_DEPENDENTS, record);
    // The code field carries the capacity out and the count back. A refused request leaves 0 there
    // and gives an empty list.
    dependents.resize(std::min<unsigned>(record.code & 0xFF, kCapacity));
    return dependents;
}

// Walks two levels, from the device to its dependents and on to theirs, and keeps those that the
// registry lists as ring buffers. A ring reached through two channels appears twice.
std::vector<ThreadId> RingBuffersFedBy(ThreadId device) {
    std::vector<ThreadId> rings(kRegistryEntries);
    rings.resize(ListRingBuffers(rings.data()));
    std::vector<ThreadId> fed;
    for (ThreadId channel : ListDependentsOf(device))
        for (ThreadId d : ListDependentsOf(channel))
            if (std::find(rings.begin(), rings.end(), d) != rings.end()) fed.push_back(d);
    return fed;
}

bool IsSystemRunning() {
    MessageRecord record;
    SyncRequest(RegistryThread(), TM_REGISTRY_COUNT, record);
    return record.value > 0;
}

void DrainQueue() { DiscardQueue(); }

// Keeps trying until a post is accepted, without giving up. The ping that gets through stays
// queued for the target's loop.
void WaitQueueReady(ThreadId thread) {
    while (!PostThreadMessage(thread, TM_PING, 0, 0)) ClockSleep(10);
}

// The end of the thread is waited for instead of polled: a stop of many
// threads would otherwise spend a pause on each of them.
void WaitThreadGone(ThreadId thread, uint32_t) { JoinThread(thread); }

void StartCascadeStopFor(ThreadId x) {
    // Runs on a thread of its own because it blocks on every join. Meanwhile x can go on serving
    // its queue, including requests from dependents that are shutting down.
    StartThread([x]() {
        for (ThreadId dependent : ListDependentsOf(x)) {
            if (!PostThreadMessage(dependent, TM_QUIT, 0, 0)) SystemBeep();
            WaitThreadGone(dependent, 200);
        }
        // Sent after the last join, so x learns of it only when the listed dependents have ended;
        // with no dependents it is sent at once.
        PostThreadMessage(x, TM_DEPENDENTS_STOPPED, 0, 0);
    }, "CascadeStop");
}

void StartCascadeStop() { StartCascadeStopFor(CurrentThreadId()); }

void LogThreadStarted(const std::string& name) {
    if (Settings().debugLevel >= 1) LogPost(name + ": Thread started.", kLogInformation);
}

void LogThreadStopped(const std::string& name) {
    if (Settings().debugLevel >= 1) LogPost(name + ": Thread stopped.", kLogInformation);
}

void LogReceivedMessage(const std::string& name, uint32_t message) {
    if (Settings().debugLevel > 1) LogPost(name + ": Recieved message " + std::to_string(message), kLogInformation);
}

void RunMessageLoop(const std::string& name, const MessageHandler& handler) {
    Message message;
    MessageRecord request, reply;
    while (GetMessage(message)) {
        LogReceivedMessage(name, message.message);
        // A message that DispatchMessage takes over reaches neither the handler nor the reply
        // step.
        if (DispatchMessage(message)) continue;
        // Both records are reused between rounds, and this call resets them so that nothing
        // carries over from the previous message.
        BeginRequest(message, request, reply);
        handler(message, request, reply);
        // Also runs for the message whose handler asked the loop to quit, so that its sender still
        // gets an answer.
        FinishRequest(message, reply);
    }
}

}  // namespace tremora
