#pragma once
// The request that tells an event writer what to write: the span, the dump
// channels, each triggered channel's onset and end, the directories and the
// command. The network trigger fills one per event, the manual event one for
// the operator.
#include <cstdint>
#include <string>

#include "core/timestamp.h"
#include "platform/runtime.h"

namespace tremora {

constexpr int kEventChannels = 208;

struct EventPhase {
    ThreadId threadId = 0;
    TimeStamp onset;
    TimeStamp end;
};

struct EventRequest {
    uint8_t setNumber = 0;  // 0 for a manual event
    std::string eventDir;
    std::string sfileDir;
    uint8_t dumpCount = 0;
    uint8_t phaseCount = 0;
    TimeStamp dumpStart;
    TimeStamp dumpEnd;
    uint32_t runCommand = 0;
    std::string command;
    std::string parameters;
    ThreadId dumpThreads[kEventChannels] = {};
    EventPhase phases[kEventChannels] = {};
    uint32_t manual = 0;
    uint32_t ownedByWriter = 0;  // 1: a heap block the writer deletes
};

}  // namespace tremora
