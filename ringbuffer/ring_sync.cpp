#include "ringbuffer/ring_sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace tremora {

struct RingSyncState {
    std::mutex mutex;  // the descriptors below; held while they are synced
    int fileFd = -1, statusFd = -1;
    dev_t device = 0;      // the file system of the files
    bool regular = false;  // regular files, which their file system's sync takes
    bool written = false;
    uint64_t generation = 0;  // of the newest Watch
    uint64_t taken = 0;       // the generation the running sync covers
    std::atomic<uint64_t> synced{0};
    std::atomic<bool> failed{false};
    uint64_t periodMs = 0;

    // With mutex held.
    void SyncLocked() {
        if (!written) return;
        Take();
        Settle();
    }
    void Take() {
        written = false;
        taken = generation;
    }
    // The file's own sync reports a write-back error that happened before
    // the file system's sync began, which that sync does not; after it the
    // file has nothing left to write and this costs no journal commit.
    void Settle() {
        if (fileFd < 0 && statusFd < 0) return;  // forgotten: its ring syncs them itself
        if ((fileFd >= 0 && ::fdatasync(fileFd) != 0) || (statusFd >= 0 && ::fdatasync(statusFd) != 0))
            failed.store(true, std::memory_order_release);
        else
            synced.store(taken, std::memory_order_release);
    }
    void CloseLocked() {
        if (fileFd >= 0) ::close(fileFd);
        if (statusFd >= 0) ::close(statusFd);
        fileFd = statusFd = -1;
    }
};

namespace {

std::atomic<uint64_t> g_passes{0};

// One pass over the members: each file system that holds written ring files
// is synced as a whole, which writes and commits them in one go (one syncfs
// instead of two fdatasyncs per ring). Each member's files are then synced
// by themselves, which is all the work when the file system's sync failed
// and tells the ring whose file failed; anything but a regular file is
// always synced by itself.
void SyncPass(const std::vector<std::shared_ptr<RingSyncState>>& members) {
    std::map<dev_t, std::vector<RingSyncState*>> written;
    for (const auto& m : members) {
        std::lock_guard<std::mutex> lock(m->mutex);
        if (!m->written || (m->fileFd < 0 && m->statusFd < 0)) continue;
        if (!m->regular) {
            m->SyncLocked();
            continue;
        }
        m->Take();  // a write from now on is for the next pass
        written[m->device].push_back(m.get());
    }
    for (auto& [device, group] : written) {
        // The file system is synced through a descriptor of its own, so that
        // no ring waits for the disk to go on writing: a file opened anew,
        // not a duplicate, which would share the ring's lock on its file and
        // keep it from reopening the file under that lock meanwhile.
        int fd = -1;
        for (RingSyncState* m : group) {
            std::lock_guard<std::mutex> lock(m->mutex);
            int watched = m->fileFd >= 0 ? m->fileFd : m->statusFd;
            if (watched < 0) continue;  // forgotten meanwhile
            fd = ::open(("/proc/self/fd/" + std::to_string(watched)).c_str(), O_RDONLY | O_CLOEXEC);
            break;
        }
        const bool synced = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0) ::close(fd);
        for (RingSyncState* m : group) {
            std::lock_guard<std::mutex> lock(m->mutex);
            if (!synced) {
                // what was written meanwhile is taken as well
                m->Take();
            }
            m->Settle();
        }
    }
}

// The station's members and the thread that syncs them, which runs while
// there is a member.
struct Syncer {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<RingSyncState>> members;
    std::thread thread;
    bool running = false;     // the thread is (still) to run
    uint64_t generation = 0;  // a thread told to end never runs on beside its successor

    void Loop(uint64_t mine) {
        std::unique_lock<std::mutex> lock(mutex);
        while (running && generation == mine) {
            uint64_t period = 0;
            for (const auto& m : members) period = period ? std::min(period, m->periodMs) : m->periodMs;
            changed.wait_until(lock, ClockDeadline(static_cast<uint32_t>(std::min<uint64_t>(period, 86400000))));
            if (!running || generation != mine) break;
            std::vector<std::shared_ptr<RingSyncState>> now = members;
            lock.unlock();
            SyncPass(now);
            g_passes.fetch_add(1, std::memory_order_relaxed);
            lock.lock();
        }
    }
};

Syncer& TheSyncer() {
    static Syncer* syncer = new Syncer;  // lives until the process ends
    return *syncer;
}

}  // namespace

RingSyncMember::RingSyncMember(uint64_t periodMs) : state_(std::make_shared<RingSyncState>()) {
    state_->periodMs = std::max<uint64_t>(periodMs, 1);
    Syncer& s = TheSyncer();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.members.push_back(state_);
        if (!s.running) {
            s.running = true;
            uint64_t generation = ++s.generation;
            s.thread = std::thread([&s, generation] {
                ::pthread_setname_np(::pthread_self(), "Ring sync");
                s.Loop(generation);
            });
        }
        s.changed.notify_all();
    }
}

RingSyncMember::~RingSyncMember() {
    Forget();
    Syncer& s = TheSyncer();
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.members.erase(std::remove(s.members.begin(), s.members.end(), state_), s.members.end());
        if (s.members.empty() && s.running) {
            s.running = false;
            ended = std::move(s.thread);
        }
        s.changed.notify_all();
    }
    if (ended.joinable()) ended.join();
}

uint64_t RingSyncMember::Watch(int fileFd, int statusFd) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->fileFd < 0 && fileFd >= 0) {
        state_->fileFd = ::dup(fileFd);
        struct stat st {};
        if (state_->fileFd >= 0 && ::fstat(state_->fileFd, &st) == 0) {
            state_->device = st.st_dev;
            state_->regular = S_ISREG(st.st_mode);
        }
    }
    if (state_->statusFd < 0 && statusFd >= 0) state_->statusFd = ::dup(statusFd);
    state_->written = true;
    return ++state_->generation;
}

uint64_t RingSyncMember::SyncedGeneration() const { return state_->synced.load(std::memory_order_acquire); }

void RingSyncMember::Forget() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->CloseLocked();
    state_->written = false;
}

bool RingSyncMember::TakeFailure() {
    if (!state_->failed.load(std::memory_order_acquire)) return false;
    return state_->failed.exchange(false, std::memory_order_acq_rel);
}

uint64_t RingSyncPasses() { return g_passes.load(std::memory_order_relaxed); }

}  // namespace tremora
