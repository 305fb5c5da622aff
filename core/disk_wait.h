#pragma once
// Who is waiting for the disk. A write or sync on a stalled disk can take
// minutes in the kernel, and a thread inside one answers no message: the
// state of health asks here first, which no disk wait can hold up, and
// says "waiting for the disk since ..." for such a thread instead of asking it.
//
//   {
//       DiskWait wait(ringThread, "Channel01 ringbuffer");  // the calling thread works for the ring
//       ... writes and syncs ...
//   }
//   TimeStamp since; std::string name;
//   if (WaitingForDisk(thread, since, &name)) ...;
#include <string>

#include "core/timestamp.h"
#include "platform/runtime.h"

namespace tremora {

class DiskWait {
public:
    // The calling thread is about to use the disk for component; callerName,
    // when given, names the calling thread itself.
    DiskWait(ThreadId component, const std::string& componentName, const std::string& callerName = "");
    ~DiskWait();
    DiskWait(const DiskWait&) = delete;
    DiskWait& operator=(const DiskWait&) = delete;

private:
    uint64_t id_;
};

// How long (real time) a disk call may take before its thread counts as
// waiting for the disk: beyond a sync on a busy disk, within the second in
// which the state of health is to answer.
constexpr uint32_t kDiskWaitMs = 500;

// Whether thread (as the caller or as the component a caller works for) is
// in a disk call that has lasted kDiskWaitMs (one that began less long ago
// is waited for until then); since then when it began, and name the
// component's name (for the calling thread, its own when it was given).
bool WaitingForDisk(ThreadId thread, TimeStamp& since, std::string* name = nullptr);

}  // namespace tremora
