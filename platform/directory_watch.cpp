/*
 * Sleeps on two descriptors at once, an inotify instance for the directory and an eventfd
 * registered with the message queue, so that either a file or a message ends the wait. Opening
 * creates both, and a failure at any step closes what was made. Events that come between two waits
 * stay queued in the kernel and end the next one, but files present before the watch was opened
 * are not reported, so a caller has to look for those itself.
 */
#include "platform/directory_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace tremora {
namespace {

bool EndsWith(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (LowerAscii(name[name.size() - suffix.size() + i]) != LowerAscii(suffix[i])) return false;
    return true;
}

// Reads what inotify has; true when a name of the suffix is among it.
bool Arrived(const DirectoryWatch& watch) {
    alignas(inotify_event) char buffer[4096];
    bool arrived = false;
    for (;;) {
        ssize_t n = ::read(watch.inotifyFd, buffer, sizeof buffer);
        // The descriptor is non-blocking, so an emptied queue ends the loop with an error return
        // instead of hanging.
        if (n <= 0) return arrived;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && EndsWith(event->name, watch.suffix)) arrived = true;
            // A directory that is removed or overflowed events: look at it again.
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) arrived = true;
            // Records vary in length: the name's padded size follows the fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void Drain(int fd) {
    uint64_t count;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

}  // namespace

bool OpenDirectoryWatch(DirectoryWatch& watch, const std::string& directory, const std::string& suffix) {
    // Reopening a watch must not leak the descriptors it still holds.
    CloseDirectoryWatch(watch);
    watch.suffix = suffix;
    watch.inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.inotifyFd < 0) return false;
    if (::inotify_add_watch(watch.inotifyFd, directory.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        CloseDirectoryWatch(watch);
        return false;
    }
    watch.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watch.wakeFd < 0) {
        CloseDirectoryWatch(watch);
        return false;
    }
    SetQueueNotifyFd(watch.wakeFd);
    return true;
}

bool DirectoryWatchOpen(const DirectoryWatch& watch) { return watch.inotifyFd >= 0; }

bool WaitDirectoryWatch(DirectoryWatch& watch, uint32_t milliseconds) {
    if (watch.inotifyFd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + ClockToReal(int64_t(milliseconds) * 1000);
    // The old signal is drained before the queue is checked. In the reverse order, a message
    // posted between the two steps would lose its wake-up and wait out the full time.
    Drain(watch.wakeFd);
    if (PendingMessages() > 0) return true;
    for (;;) {
        // Recomputed on each pass, so interruptions and files with other suffixes do not lengthen
        // the wait.
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd fds[2] = {{watch.inotifyFd, POLLIN, 0}, {watch.wakeFd, POLLIN, 0}};
        int n = ::ppoll(fds, 2, &wait, nullptr);
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        if (fds[1].revents & POLLIN) return true;
        if ((fds[0].revents & POLLIN) && Arrived(watch)) return true;
    }
}

void CloseDirectoryWatch(DirectoryWatch& watch) {
    if (watch.wakeFd >= 0) {
        // Unregistered before closing, because the system may give the same descriptor number to
        // another file.
        SetQueueNotifyFd(-1);
        ::close(watch.wakeFd);
    }
    if (watch.inotifyFd >= 0) ::close(watch.inotifyFd);
    watch.inotifyFd = watch.wakeFd = -1;
}

}  // namespace tremora
