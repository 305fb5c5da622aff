/*
 * Keeps one process-wide list of writers in trouble, with at most one entry per writer name.
 * WriterFailed and WriterRecovered report only the change of state, so a caller can log once per
 * trouble. The functions using the list lock its mutex, so any thread may call them.
 */
#include "core/writer_trouble.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <mutex>

#include "platform/clock.h"

namespace tremora {
namespace {

// Process-wide: the writers in trouble now.
struct Troubles {
    std::mutex mutex;
    std::vector<WriterTrouble> list;
};

Troubles& TheTroubles() {
    // Never deleted, so threads still reporting while static objects are destroyed find it intact.
    static Troubles* troubles = new Troubles;  // lives until the process ends
    return *troubles;
}

}  // namespace

bool WriterFailed(const std::string& writer, const std::string& what) {
    Troubles& t = TheTroubles();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (WriterTrouble& e : t.list)
        if (e.writer == writer) {
            // A repeated failure refreshes the reason but keeps the time the trouble began.
            e.what = what;
            return false;
        }
    t.list.push_back({writer, what, ClockNowUtc()});
    return true;
}

bool WriterRecovered(const std::string& writer) {
    Troubles& t = TheTroubles();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (size_t i = 0; i < t.list.size(); ++i)
        if (t.list[i].writer == writer) {
            t.list.erase(t.list.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    return false;
}

std::vector<WriterTrouble> WritersInTrouble() {
    Troubles& t = TheTroubles();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The copy is made under the lock, so the caller can walk it freely.
    return t.list;
}

bool DiskFullError(int error) { return error == ENOSPC || error == EDQUOT; }

bool NoRoomFor(const std::string& path) {
    std::string at = path;
    struct statvfs fs {};
    // Climbs to the nearest parent that answers, since the file or its directories may not exist
    // yet.
    while (::statvfs(at.c_str(), &fs) != 0) {
        size_t slash = at.rfind('/');
        if (slash == std::string::npos || slash == 0) return false;
        at.resize(slash);
    }
    // Running out of inodes also stops new files, even with blocks free.
    return fs.f_bavail == 0 || fs.f_favail == 0;
}

}  // namespace tremora
