#pragma once
// A disk that can be made to fail, stall and heal, for tests run as root:
// ext4 on a loop device whose sparse backing file lies on a small tmpfs.
// Filling the tmpfs makes every write to a block not yet backed fail with
// EIO; freeing it heals the disk. fsfreeze stalls every write. Remount drops
// the system's cache, so that what is read afterwards is what the disk holds.
//
//   if (std::string why = test::FaultyDisk::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   test::FaultyDisk disk;
//   ... write under disk.mount() ...
//   disk.Fail();  disk.Heal();  disk.Fill();  disk.Unfill();  disk.Freeze();  disk.Thaw();  disk.Remount();
#include <string>

#include "tests/support/temp_dir.h"

namespace tremora::test {

class FaultyDisk {
public:
    // Why such a disk cannot be made here (not root, no loop devices, no
    // tools); empty when it can.
    static std::string Unavailable();

    explicit FaultyDisk(unsigned megabytes = 64);
    ~FaultyDisk();
    FaultyDisk(const FaultyDisk&) = delete;
    FaultyDisk& operator=(const FaultyDisk&) = delete;

    bool ok() const { return mounted_; }
    std::string mount() const { return dir_.Sub("mnt"); }
    void Fail();
    void Heal();
    // Fills the file system itself (writes end with ENOSPC), and empties it again.
    void Fill();
    void Unfill();
    void Freeze();
    void Thaw();
    // Unmount, drop the caches, mount again.
    bool Remount();

private:
    TempDir dir_;
    std::string loop_;
    bool tmpfs_ = false, mounted_ = false, frozen_ = false;
    unsigned fillers_ = 0;
};

}  // namespace tremora::test
