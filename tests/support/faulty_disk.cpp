/*
 * Drives system tools through the shell to build the disk in layers, noting in members which
 * layers succeeded so that the destructor can take them down in reverse. Fail and Heal work on the
 * tmpfs underneath, Fill and Unfill on the mounted file system. A command that fails during
 * construction ends it early and leaves ok() false.
 */
#include "tests/support/faulty_disk.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tremora::test {
namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The exit status is ignored, so a failed command shows as empty output. Trimming the newline lets
// the result be spliced into later commands.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

std::string FaultyDisk::Unavailable() {
    if (::geteuid() != 0) return "needs root (a loop device, mount, fsfreeze): skipped";
    if (!std::filesystem::exists("/dev/loop-control")) return "no loop devices (/dev/loop-control): skipped";
    for (const char* tool : {"losetup", "mkfs.ext4", "fsfreeze", "mount", "umount"})
        if (!Run(std::string("command -v ") + tool)) return std::string("no ") + tool + ": skipped";
    return "";
}

FaultyDisk::FaultyDisk(unsigned megabytes) {
    std::filesystem::create_directories(dir_.Sub("store"));
    std::filesystem::create_directories(mount());
    // The backing file is four times the tmpfs: ext4 writes little at first,
    // and each block it writes later takes room in the tmpfs.
    tmpfs_ = Run("mount -t tmpfs -o size=" + std::to_string(megabytes) + "m tmpfs " + dir_.Sub("store"));
    if (!tmpfs_) return;
    std::string backing = dir_.Sub("store/backing");
    // truncate sets the size without allocating blocks: by default a 256 MB file on a 64 MB tmpfs.
    if (!Run("truncate -s " + std::to_string(megabytes * 4) + "M " + backing)) return;
    // -f picks a free loop device and --show prints its name, which the later commands need.
    loop_ = Output("losetup -f --show " + backing);
    if (loop_.empty()) return;
    // Journal and inode tables written now, so that only file data can fail.
    if (!Run("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " + loop_)) return;
    mounted_ = Run("mount " + loop_ + " " + mount());
}

FaultyDisk::~FaultyDisk() {
    // A frozen file system would hold up the unmount, and the unmount may still have data to
    // write, so thawing and freeing space come first.
    Thaw();
    Heal();
    if (mounted_ && !Run("umount " + mount())) Run("umount -l " + mount());
    if (!loop_.empty()) Run("losetup -d " + loop_);
    if (tmpfs_ && !Run("umount " + dir_.Sub("store"))) Run("umount -l " + dir_.Sub("store"));
}

// dd runs until the tmpfs is full, so its failing exit status is expected and ignored.
void FaultyDisk::Fail() { Run("dd if=/dev/zero of=" + dir_.Sub("store/filler") + " bs=1M"); }

// Removing an absent filler is no error, so this may be called without a preceding Fail.
void FaultyDisk::Heal() { std::filesystem::remove(dir_.Sub("store/filler")); }

void FaultyDisk::Fill() {
    // New fillers only: rewriting one would free its blocks for a moment.
    const std::string filler = mount() + "/.filler" + std::to_string(++fillers_);
    // fallocate claims the reported free space at once; dd then uses up what remains in 4k blocks.
    Run("fallocate -l $(df --output=avail -B1 " + mount() + " | tail -1) " + filler);
    Run("dd if=/dev/zero of=" + filler + ".rest bs=4k");
    Run("sync");
}

void FaultyDisk::Unfill() {
    // Counting down to 0 lets the next Fill start again from number 1.
    for (; fillers_ > 0; --fillers_) {
        std::filesystem::remove(mount() + "/.filler" + std::to_string(fillers_));
        std::filesystem::remove(mount() + "/.filler" + std::to_string(fillers_) + ".rest");
    }
    Run("sync");
}

void FaultyDisk::Freeze() {
    // The flag is set only if fsfreeze succeeded, so Thaw never unfreezes what was not frozen
    // here.
    if (!frozen_) frozen_ = Run("fsfreeze -f " + mount());
}

void FaultyDisk::Thaw() {
    if (frozen_) Run("fsfreeze -u " + mount());
    frozen_ = false;
}

bool FaultyDisk::Remount() {
    if (!mounted_) return false;
    // Unmounting writes out dirty pages first, as drop_caches discards only clean ones.
    mounted_ = Run("umount " + mount()) && Run("sh -c 'echo 3 > /proc/sys/vm/drop_caches'") &&
               Run("mount " + loop_ + " " + mount());
    return mounted_;
}

}  // namespace tremora::test
