#include "core/disk_wait.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace tremora {
namespace {

struct Wait {
    uint64_t id;
    ThreadId caller, component;
    std::string name, callerName;
    std::chrono::steady_clock::time_point start;
    int64_t sinceMicros;
};

// Process-wide: the waits under way. Entered and left around disk calls, never held across one.
struct Waits {
    std::mutex mutex;
    std::vector<Wait> list;
    uint64_t next = 0;
};

Waits& TheWaits() {
    static Waits* waits = new Waits;  // lives until the process ends
    return *waits;
}

}  // namespace

DiskWait::DiskWait(ThreadId component, const std::string& componentName, const std::string& callerName) {
    Waits& w = TheWaits();
    Wait entry{0,           CurrentThreadId(), component, componentName, callerName, std::chrono::steady_clock::now(),
               ClockNowMicros()};
    std::lock_guard<std::mutex> lock(w.mutex);
    id_ = entry.id = ++w.next;
    w.list.push_back(std::move(entry));
}

DiskWait::~DiskWait() {
    Waits& w = TheWaits();
    std::lock_guard<std::mutex> lock(w.mutex);
    for (size_t i = 0; i < w.list.size(); ++i)
        if (w.list[i].id == id_) {
            w.list.erase(w.list.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

bool WaitingForDisk(ThreadId thread, TimeStamp& since, std::string* name) {
    if (!thread) return false;
    Waits& w = TheWaits();
    // A call that began only just may end at once: it is waited for up to
    // kDiskWaitMs, real time, before its thread counts as waiting.
    for (;;) {
        std::chrono::steady_clock::duration age{};
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            // As the component first; as the caller, by the entry that names it.
            const Wait* found = nullptr;
            bool asCaller = false;
            for (const Wait& e : w.list)
                if (!found && e.component == thread) found = &e;
            for (const Wait& e : w.list)
                if (!found && e.caller == thread && !e.callerName.empty()) found = &e, asCaller = true;
            for (const Wait& e : w.list)
                if (!found && e.caller == thread) found = &e;
            if (!found) return false;
            age = std::chrono::steady_clock::now() - found->start;
            if (age >= std::chrono::milliseconds(kDiskWaitMs)) {
                since = MicrosToTimeStamp(found->sinceMicros);
                if (name) *name = asCaller && !found->callerName.empty() ? found->callerName : found->name;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tremora
