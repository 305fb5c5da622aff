#pragma once
// The thread registry: the directory through which components find each other.
#include <cstdint>
#include <string>

#include "platform/runtime.h"

namespace tremora {

constexpr int kRegistryEntries = 436;
constexpr int kRegistryMaxParents = 228;
constexpr int kRegistryNameChars = 64;

// Creates the registry thread, waits until its queue is ready and stores its
// id as the process-wide registry thread. Returns the id.
ThreadId StartThreadRegistry();
// Ends the registry thread (TM_QUIT) and waits until it is gone.
void StopThreadRegistry();

}  // namespace tremora
