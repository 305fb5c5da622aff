/*
 * Runs a single manager thread that holds the pin table and the open driver, so neither needs a
 * lock. The public calls go through LptCall, which posts a record to that thread and blocks until
 * the answer is written back into it. A pin has to be reserved before it can be driven, hooked or
 * released, and by the same thread, since the caller's thread id is the proof of ownership. The
 * device is opened by a reservation and closed when the last pin of both ports is free.
 */
#include "timesync/parallel_port.h"

#include <atomic>
#include <string>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"

namespace tremora {

namespace {

const std::string kName = "Parallel port manager";
// Built from kName, so it has to stay below it: constants of one file are initialised in the order
// they are written.
const std::string kNoDriver = kName + ": Unable to load the ppdev driver.";

std::atomic<ThreadId> g_manager{0};

// Lives on the manager thread's stack and is touched by that thread alone. An owner of 0 marks a
// free pin; noted is indexed by the port number itself, hence the extra slot.
struct PortManager {
    ThreadId pinOwner[kLptPorts * kLptPins] = {};
    LptDriver driver;
    bool noted[kLptPorts + 1] = {};
};

// A machine without a parallel port is no fault unless something configured
// needs one: then the missing driver is an error, else a note, given once.
void LogNoDriver(PortManager& m, uint8_t port) {
    if (ParallelPortNeeded(port)) {
        LogPost(kNoDriver, kLogError);
        return;
    }
    if (port > kLptPorts || m.noted[port]) return;
    m.noted[port] = true;
    const std::string name = "LPT" + std::to_string(port);
    LogPost(kNoDriver + " Nothing configured needs " + name + " (" + ParallelDevicePath(name) +
                "): no PPS on it and no [ParallelPorts] entry.",
            kLogInformation);
}

bool ValidPin(uint8_t port, uint8_t pin) { return (port == 1 || port == 2) && pin >= 1 && pin <= kLptPins; }

// Port 1 fills slots 0 to 16 and port 2 slots 17 to 33: port 2, pin 10 gives 1 * 17 + 9 = 26.
// There is no range check here, so ValidPin must have passed first.
ThreadId& Owner(PortManager& m, uint8_t port, uint8_t pin) { return m.pinOwner[(port - 1) * kLptPins + (pin - 1)]; }

// Requester 0 is turned away because it would otherwise match the 0 of a free pin.
bool OwnsPin(PortManager& m, const LptRequest& r, uint8_t pin) {
    return r.requester != 0 && ValidPin(r.port, pin) && Owner(m, r.port, pin) == r.requester;
}

bool AllPinsFree(const PortManager& m) {
    for (ThreadId owner : m.pinOwner)
        if (owner != 0) return false;
    return true;
}

// A pin that is taken is refused even to its present owner. The owner is entered only after the
// port has opened, so a failed open leaves the pin free for a later try.
uint32_t Reserve(PortManager& m, const LptRequest& r) {
    if (r.requester == 0 || !ValidPin(r.port, r.pin) || Owner(m, r.port, r.pin) != 0) return 0;
    if (!LptDriverOpen(m.driver, r.port)) {
        LogNoDriver(m, r.port);
        return 0;
    }
    Owner(m, r.port, r.pin) = r.requester;
    return 1;
}

uint32_t Release(PortManager& m, const LptRequest& r) {
    if (!OwnsPin(m, r, r.pin)) return 0;
    Owner(m, r.port, r.pin) = 0;
    if (AllPinsFree(m)) LptDriverClose(m.driver);
    return 1;
}

uint32_t Set(PortManager& m, const LptRequest& r) {
    if (!OwnsPin(m, r, r.pin)) return 0;
    LptDriverSetPin(m.driver, r.port, r.pin, r.level);
    return 1;
}

// The driver hands the handler the IRQ number as its argument, 7 for LPT1 and 5 for LPT2. If the
// interrupt is already enabled, the handler in place stays and the answer is still 1.
uint32_t Hook(PortManager& m, const LptRequest& r) {
    if (!OwnsPin(m, r, kLptPpsPin)) return 0;
    if (LptDriverIrqMasked(m.driver, r.port)) LptDriverUnmaskIrq(m.driver, r.port, r.handler, LptIrq(r.port));
    return 1;
}

uint32_t Unhook(PortManager& m, const LptRequest& r) {
    if (!OwnsPin(m, r, kLptPpsPin)) return 0;
    if (!LptDriverIrqMasked(m.driver, r.port)) LptDriverMaskIrq(m.driver, r.port);
    return 1;
}

void ManagerThread(EventHandle started) {
    PortManager m;
    // Leave the default port with every pin low, then close until a pin is wanted.
    if (!LptDriverOpen(m.driver, 1)) {
        LogNoDriver(m, 1);
    } else {
        for (int pin = 1; pin <= kLptPins; ++pin) LptDriverSetPin(m.driver, 1, pin, 0);
        LptDriverClose(m.driver);
    }
    LogThreadStarted(kName);
    SetEvent(started);
    Message message;
    while (GetMessage(message)) {
        LogReceivedMessage(kName, message.message);
        if (DispatchMessage(message)) continue;
        auto* record = static_cast<LptRequest*>(RequestRecord(message));
        EventHandle answered = RequestEvent(message);
        bool hasRecord = record != nullptr && answered != nullptr;
        LptRequest request, reply;
        if (hasRecord) request = *record;
        reply.result = 1;
        switch (message.message) {
        case TM_LPT_RESERVE_PIN: reply.result = Reserve(m, request); break;
        case TM_LPT_RELEASE_PIN: reply.result = Release(m, request); break;
        case TM_LPT_SET_PIN: reply.result = Set(m, request); break;
        case TM_LPT_HOOK_IRQ: reply.result = Hook(m, request); break;
        case TM_LPT_UNHOOK_IRQ: reply.result = Unhook(m, request); break;
        case TM_QUIT: PostQuitMessage(); break;
        default: break;
        }
        // The whole record is replaced before the event is set: the record sits on the caller's
        // stack and may be gone as soon as the caller wakes.
        if (hasRecord) {
            *record = reply;
            SetEvent(answered);
        }
    }
    // The interrupt threads must not outlive the devices they wait on.
    LptDriverClose(m.driver);
}

// Leaves an all-zero record, whose result of 0 reads as refused.
void RefuseLptRequest(void* record) { *static_cast<LptRequest*>(record) = LptRequest{}; }

// The wait has no time limit because the manager writes into this function's local request;
// returning earlier would leave it a dangling pointer.
uint32_t LptCall(uint32_t message, uint8_t port, uint8_t pin, uint32_t level, LptInterruptHandler handler) {
    LptRequest request;
    request.requester = CurrentThreadId();
    request.port = port;
    request.pin = pin;
    request.level = level;
    request.handler = handler;
    EventHandle event = CreateAutoResetEvent();
    if (!PostRequest(g_manager.load(), message, event, &request, RefuseLptRequest)) {
        CloseEvent(event);
        return 0;
    }
    WaitEvent(event);
    CloseEvent(event);
    return request.result;
}

}  // namespace

bool ParallelPortNeeded(uint8_t port) {
    const ProgramSettings& s = Settings();
    const std::string name = "LPT" + std::to_string(port);
    if (s.parallelPorts.count(name)) return true;
    return s.gpsSynchronization && s.gpsUse1ppsSignal && s.gpsPpsSource == "parallel" && s.gpsParallelPort == name;
}

ThreadId StartParallelPortManager() {
    // Waiting for the start-up too means the default port is set before anyone asks.
    ThreadId id = StartThreadAndWait(ManagerThread, kName);
    g_manager.store(id);
    return id;
}

// The exchange lets just one caller see the id, so a second stop finds 0 and neither posts nor
// joins again.
void StopParallelPortManager() {
    ThreadId id = g_manager.exchange(0);
    if (id == 0) return;
    PostThreadMessage(id, TM_QUIT, 0, 0);
    JoinThread(id);
}

ThreadId ParallelPortManagerThread() { return g_manager.load(); }

bool ReservePin(uint8_t port, uint8_t pin) { return LptCall(TM_LPT_RESERVE_PIN, port, pin, 0, nullptr) != 0; }

void ReleasePin(uint8_t port, uint8_t pin) { LptCall(TM_LPT_RELEASE_PIN, port, pin, 0, nullptr); }

uint32_t SetPin(uint8_t port, uint8_t pin, uint32_t level) { return LptCall(TM_LPT_SET_PIN, port, pin, level, nullptr); }

// Pin 0 is only a filler: the manager checks pin 10 itself, so the calling thread must have
// reserved that one.
uint32_t HookIrq(uint8_t port, LptInterruptHandler handler) {
    return LptCall(TM_LPT_HOOK_IRQ, port, 0, 0, handler);
}

uint32_t UnhookIrq(uint8_t port) { return LptCall(TM_LPT_UNHOOK_IRQ, port, 0, 0, nullptr); }

}  // namespace tremora
