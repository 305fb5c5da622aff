#pragma once
// The record that every request and reply points to, the request helper, the
// subscriber list and the small queue utilities every component uses.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/messages.h"
#include "platform/runtime.h"

namespace tremora {

struct MessageRecord {
    uint32_t status = 0;
    uint16_t code = 0;
    uint32_t value = 0;
    char text[256] = {};
    void* data = nullptr;
    uint32_t threadId = 0;
};

void ClearRecord(MessageRecord& record);
void SetRecordText(MessageRecord& record, const std::string& text);

// Posts the request with an event and waits for the reply without a time
// limit. A request that cannot be posted, or that its receiver never handles,
// comes back with status 0. Returns the reply's status.
uint32_t SyncRequest(ThreadId target, uint32_t message, MessageRecord& record);

// Receiver side of a request: steps before and after the handler.
// BeginRequest copies the request (when the message carries a record) and
// prepares the reply; FinishRequest answers when the sender waits.
bool BeginRequest(const Message& message, MessageRecord& request, MessageRecord& reply);
void FinishRequest(const Message& message, const MessageRecord& reply);

// A subscriber that takes the messages on the publisher's thread, as they are
// published, instead of from its queue: for a consumer whose work per message
// is shorter than waking its thread would be. It guards its own state (the
// publisher may call it while its thread serves other messages) and never
// waits for its publisher.
using DirectReceiver = std::function<void(const Message& message)>;

// What the published messages carry. A producer's news of itself (TM_COMM_LOST,
// TM_COMM_OK, TM_DATA_LOST, TM_RB_*, TM_TRIGGER_ON, TM_TRIGGER_OFF) names it
// in wParam.
inline ThreadId Publisher(const Message& m) { return static_cast<ThreadId>(m.wParam); }
// The block messages (TM_DATA, TM_BAD_BLOCK, and a channel's detector changes
// TM_CHANNEL_TRIGGER_ON and TM_CHANNEL_TRIGGER_OFF) carry the publishing
// thread in wParam and the slot of the block in that thread's block memory in
// lParam. A reader posts its blocks to its device thread with no sender.
inline ThreadId BlockSender(const Message& m) { return static_cast<ThreadId>(m.wParam); }
inline uint32_t BlockSlot(const Message& m) { return static_cast<uint32_t>(m.lParam); }
inline bool PostBlock(ThreadId target, uint32_t message, uint32_t slot) {
    return PostThreadMessage(target, message, 0, slot);
}
// TM_DATA_LOST: lParam 0 when data were lost, else when they may have been.
inline bool DataMayHaveBeenLost(const Message& m) { return m.lParam != 0; }
// TM_SYNC_STATUS carries the SyncStatus in wParam, in place of a sender.
inline uint8_t PublishedSyncStatus(const Message& m) { return static_cast<uint8_t>(m.wParam & 0xFF); }

struct Subscription {
    uint32_t message = 0;
    ThreadId threadId = 0;
    WindowHandle window = 0;
    std::shared_ptr<const DirectReceiver> direct;  // set: called instead of posting to threadId
};

class SubscriberList {
public:
    SubscriberList() = default;
    ~SubscriberList();
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    int Add(const Subscription& subscription);
    void Remove(const Subscription& subscription);
    void Publish(uint32_t message, uintptr_t wParam, uintptr_t lParam) const;
    size_t Count() const;

private:
    struct Node {
        Subscription subscription;
        Node* next = nullptr;
    };
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
};

inline void PublishSyncStatus(const SubscriberList& list, uint8_t status) { list.Publish(TM_SYNC_STATUS, status, 0); }

// Handles TM_SUBSCRIBE and TM_UNSUBSCRIBE for a producer.
void HandleSubscribe(SubscriberList& list, const MessageRecord& request, MessageRecord& reply);
void HandleUnsubscribe(SubscriberList& list, const MessageRecord& request);

// The process-wide ids that several layers need. The registry's thread, set
// when the registry thread is created.
ThreadId RegistryThread();
void SetRegistryThread(ThreadId id);
// The frame window (status text, close requests), set when it is created.
WindowHandle FrameWindow();
void SetFrameWindow(WindowHandle frame);
// The second ticker while the system runs, else 0.
ThreadId SecondTickerThread();
void SetSecondTickerThread(ThreadId ticker);
// The second ticker's subscriptions (TM_SUBSCRIBE, TM_UNSUBSCRIBE) carry no
// record: the subscriber's window in wParam, its thread in lParam.
inline bool PostTickSubscription(uint32_t message, ThreadId subscriber) {
    return PostThreadMessage(SecondTickerThread(), message, 0, subscriber);
}
inline ThreadId TickSubscriberThread(const Message& m) { return static_cast<ThreadId>(m.lParam); }
inline WindowHandle TickSubscriberWindow(const Message& m) { return static_cast<WindowHandle>(m.wParam); }
// TM_STATUS_TEXT to the frame: a text that lives as long as the process.
inline bool PostStatusText(const char* text) {
    return PostWindowMessage(FrameWindow(), TM_STATUS_TEXT, 0, reinterpret_cast<uintptr_t>(text));
}
inline const char* StatusText(const Message& m) { return reinterpret_cast<const char*>(m.lParam); }

void Subscribe(uint32_t message, ThreadId producer, ThreadId subscriberThread, WindowHandle subscriberWindow);
void Unsubscribe(uint32_t message, ThreadId producer, ThreadId subscriberThread, WindowHandle subscriberWindow);
// Subscribes the thread with a receiver that its producer calls on its own
// thread; Unsubscribe with the thread ends it, after which it is not called.
void SubscribeDirect(uint32_t message, ThreadId producer, ThreadId subscriberThread,
                     std::shared_ptr<const DirectReceiver> receiver);
void RegisterThread(const std::string& name, uint8_t type, ThreadId thread);
void UnregisterThread(ThreadId thread);
void AddParent(ThreadId thread, ThreadId parent);
ThreadId FindThread(const std::string& name);
uint8_t ListChannels(ThreadId* array);
uint8_t ListRingBuffers(ThreadId* array);
uint8_t ListDevices(ThreadId* array);
uint8_t ListTriggers(ThreadId* array);
// The threads that name parent as theirs (at most 255).
std::vector<ThreadId> ListDependentsOf(ThreadId parent);
// The ring buffers of the channels that read the device.
std::vector<ThreadId> RingBuffersFedBy(ThreadId device);
bool IsSystemRunning();

void DrainQueue();
void WaitQueueReady(ThreadId thread);
void WaitThreadGone(ThreadId thread, uint32_t pauseMs);
void StartCascadeStop();
void StartCascadeStopFor(ThreadId thread);

// The debug lines of a component's life: ": Thread started.", ": Thread
// stopped." (DebugLevel 1 or more) and ": Recieved message N" (more than 1).
void LogThreadStarted(const std::string& name);
void LogThreadStopped(const std::string& name);
void LogReceivedMessage(const std::string& name, uint32_t message);

// The message loop of a component: for every message, the debug line, the
// request copy and reply of the conventions, the handler, then the answer.
// The loop ends when the handler calls PostQuitMessage.
using MessageHandler = std::function<void(const Message& message, const MessageRecord& request, MessageRecord& reply)>;
void RunMessageLoop(const std::string& name, const MessageHandler& handler);

}  // namespace tremora
