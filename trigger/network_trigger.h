#pragma once
// The network triggers: one thread per trigger set while the system runs. It
// enters its trig channels' detector marks into its detector as their blocks
// arrive, examines it at every tick of the second ticker, and hands each
// finished event to a new event writer.
#include <cstdint>
#include <string>

#include "platform/runtime.h"

namespace tremora {

struct NetworkTriggerStartInfo {
    std::string setName;
    uint8_t setNumber = 0;  // position 1..5 in the trigger-set names
};

// Creates one network trigger per trigger set, in the order of the names,
// each after the previous one has finished its start-up.
void StartNetworkTriggers();

// Creates one network-trigger thread and waits for its start-up; returns its id.
ThreadId StartNetworkTrigger(const std::string& setName, uint8_t setNumber);

}  // namespace tremora
