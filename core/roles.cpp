/*
 * Keeps the frame and monitor roles behind one mutex: a setter replaces the whole record, and a
 * reader gets its own copy, so the functions in it run without the lock held.
 */
#include "core/roles.h"

#include <mutex>

namespace tremora {
namespace {

std::mutex g_rolesMutex;
FrameRole g_frame;
MonitorRole g_monitors;

}  // namespace

void SetFrameRole(FrameRole role) {
    std::lock_guard<std::mutex> lock(g_rolesMutex);
    g_frame = std::move(role);
}

FrameRole CurrentFrameRole() {
    std::lock_guard<std::mutex> lock(g_rolesMutex);
    return g_frame;
}

void SetMonitorRole(MonitorRole role) {
    std::lock_guard<std::mutex> lock(g_rolesMutex);
    g_monitors = std::move(role);
}

MonitorRole CurrentMonitorRole() {
    std::lock_guard<std::mutex> lock(g_rolesMutex);
    return g_monitors;
}

}  // namespace tremora
