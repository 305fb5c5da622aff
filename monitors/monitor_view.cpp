/*
 * Keeps the installed MonitorView behind a mutex; readers get a copy, so they call its functions
 * without holding the lock.
 */
#include "monitors/monitor_view.h"

#include <mutex>

namespace tremora {
namespace {
std::mutex g_viewMutex;
MonitorView g_view;
bool g_haveView = false;
}  // namespace

void SetMonitorView(MonitorView view) {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    // Must come before the move, which may leave view.open empty.
    g_haveView = static_cast<bool>(view.open);
    g_view = std::move(view);
}

MonitorView CurrentMonitorView() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    return g_view;
}

bool HaveMonitorView() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    return g_haveView;
}

}  // namespace tremora
