#pragma once
// What a running component says about itself for `tremora-ctl status`: the
// requester sends TM_GET_HEALTH with request data = a ComponentHealth, which
// the component fills in.
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"
#include "platform/runtime.h"

namespace tremora {

enum class HealthState : uint8_t {
    Idle,     // not started, or stopped by the user
    Working,  // acquiring, recording, watching
    Silent,   // acquiring, but no data past the read time-out
    Halted,   // stopped by itself; reason says why
    InEvent,  // a trigger set in an event
};

struct ComponentHealth {
    HealthState state = HealthState::Idle;
    TimeStamp since;     // when the state began; year 0 when unknown
    TimeStamp lastData;  // the newest data; year 0 when none yet
    std::string detail;  // the ring file being written, ...
    std::string reason;  // why it halted
};

// Asks a running component for its health (TM_GET_HEALTH); Idle when it
// does not answer.
ComponentHealth AskComponentHealth(ThreadId thread);
// A thread's name by the message that asks for it; "" when it does not answer.
std::string AskThreadName(ThreadId thread, uint32_t message);

// The threads a registry list gives (ListDevices, ListRingBuffers, ...).
std::vector<ThreadId> ListedThreads(uint8_t (*list)(ThreadId*));

// "2026-01-01 00:00:05", "" for year 0.
std::string FormatHealthTime(const TimeStamp& t);

}  // namespace tremora
