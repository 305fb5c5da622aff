#pragma once
// The parallel-port manager: the one thread that talks to the port driver.
// Other threads ask it to reserve a pin of LPT1 or LPT2, drive an output pin,
// hook their interrupt handler to the port's interrupt (pin 10), unhook it and
// release the pin. Pins belong to the thread that reserved them.
#include <cstdint>

#include "platform/runtime.h"
#include "timesync/lpt_driver.h"

namespace tremora {

// The record every request points to; the reply has the same layout, all zero
// except result.
struct LptRequest {
    uint32_t requester = 0;  // pins belong to this thread
    uint8_t port = 0;        // 1 = LPT1, 2 = LPT2
    uint8_t pin = 0;         // connector pin 1 to 17
    uint32_t level = 0;      // TM_LPT_SET_PIN: 0 low, 1 high
    LptInterruptHandler handler = nullptr;  // TM_LPT_HOOK_IRQ
    uint32_t result = 0;     // 1 done, 0 refused
};

// Creates the manager thread, waits until its queue is ready and keeps its id
// for the request operations. StopParallelPortManager sends TM_QUIT and waits.
// True when the settings ask for LPTn: a [ParallelPorts] entry, or the GPS
// pulse per second on it. A port nobody asked for may be missing.
bool ParallelPortNeeded(uint8_t port);
ThreadId StartParallelPortManager();
void StopParallelPortManager();
ThreadId ParallelPortManagerThread();

// Requests from the calling thread (a message thread: its id owns the pins).
bool ReservePin(uint8_t port, uint8_t pin);
void ReleasePin(uint8_t port, uint8_t pin);
uint32_t SetPin(uint8_t port, uint8_t pin, uint32_t level);
uint32_t HookIrq(uint8_t port, LptInterruptHandler handler);
uint32_t UnhookIrq(uint8_t port);

}  // namespace tremora
