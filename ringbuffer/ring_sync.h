#pragma once
// Ring files are written block by block into the system's cache, which a
// killed program leaves behind but a power cut takes with it. One thread puts
// every ring's open file and its status on the disk together, once per sync
// interval: the file system then commits its journal once per interval for
// the whole station instead of once per ring, and no ring-buffer thread waits
// for the disk while its blocks come in.
//
//   RingSyncMember sync(10000);          // joins the station's sync, every 10 s
//   uint64_t g = sync.Watch(fileFd, statusFd);  // after writing: these files are behind the disk
//   if (sync.SyncedGeneration() >= g) ...;      // what was written before that Watch is on the disk
//   sync.Forget();                       // before closing or replacing either file
//   if (sync.TakeFailure()) ...;         // a sync of them failed: a write error
//
// The member keeps duplicates of the descriptors, so the ring may close its own
// at any time; a file that is finished is synced by its ring, not here.
#include <cstdint>
#include <memory>

namespace tremora {

struct RingSyncState;

class RingSyncMember {
public:
    explicit RingSyncMember(uint64_t periodMs);
    ~RingSyncMember();
    RingSyncMember(const RingSyncMember&) = delete;
    RingSyncMember& operator=(const RingSyncMember&) = delete;

    // Marks the files as written since the last sync; takes duplicates of
    // the descriptors when they are not watched yet (-1: none). Returns the
    // number of this write, which SyncedGeneration reaches once a sync that
    // took it succeeded.
    uint64_t Watch(int fileFd, int statusFd);
    uint64_t SyncedGeneration() const;
    // Stops watching the files (their ring syncs or drops them itself).
    void Forget();
    // True once after a sync of the watched files failed.
    bool TakeFailure();

private:
    std::shared_ptr<RingSyncState> state_;
};

// The number of sync passes made since the process started (for tests).
uint64_t RingSyncPasses();

}  // namespace tremora
