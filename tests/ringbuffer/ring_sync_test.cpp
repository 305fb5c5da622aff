// The station's one ring sync: it takes the watched files to the disk once per
// interval, tells a ring whose file could not be synced, and ends its thread
// with its last member.
#include "ringbuffer/ring_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

template <typename Done>
bool WaitUntil(Done done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(RingSync, SyncsEveryMemberAndReportsAFailedSyncToItsRingOnly) {
    test::TempDir dir;
    int file = ::open(dir.Sub("ring").c_str(), O_RDWR | O_CREAT, 0644);
    int status = ::open(dir.Sub("status").c_str(), O_RDWR | O_CREAT, 0644);
    int pipeEnds[2];
    ASSERT_TRUE(file >= 0 && status >= 0 && ::pipe(pipeEnds) == 0);
    {
        RingSyncMember good(1), bad(1);
        ASSERT_EQ(::write(file, "x", 1), 1);
        good.Watch(file, status);
        bad.Watch(pipeEnds[1], -1);  // a pipe cannot be synced
        ::close(pipeEnds[1]);        // the member keeps its own descriptor
        ASSERT_TRUE(WaitUntil([&] { return bad.TakeFailure(); }));
        EXPECT_FALSE(bad.TakeFailure()) << "reported once";
        const uint64_t passes = RingSyncPasses();
        ASSERT_TRUE(WaitUntil([&] { return RingSyncPasses() > passes + 2; }));
        EXPECT_FALSE(good.TakeFailure());
        // Forgotten files are no longer synced: the pipe fails no more.
        bad.Forget();
        bad.Watch(-1, -1);
        const uint64_t later = RingSyncPasses();
        ASSERT_TRUE(WaitUntil([&] { return RingSyncPasses() > later + 2; }));
        EXPECT_FALSE(bad.TakeFailure());
    }
    // The last member took the thread with it.
    const uint64_t ended = RingSyncPasses();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(RingSyncPasses(), ended);
    ::close(file);
    ::close(status);
    ::close(pipeEnds[0]);
}

// A ring closes its finished file and at once opens it again under its lock to
// correct the header: nothing of the sync may still hold the file then, not
// even while it syncs the file system.
TEST(RingSync, AForgottenFileIsAtOnceFreeForItsRingsLock) {
    test::TempDir dir;
    const std::string path = dir.Sub("ring");
    int file = OpenExclusive(path, OpenMode::CreateReadWrite);
    ASSERT_GE(file, 0);
    RingSyncMember sync(1);
    std::vector<char> bytes(64 * 1024, 'x');
    int refused = 0;
    const uint64_t first = RingSyncPasses();
    for (int i = 0; i < 400 || RingSyncPasses() < first + 20; ++i) {
        ASSERT_EQ(::pwrite(file, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        sync.Watch(file, -1);
        std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 100));
        sync.Forget();
        CloseFile(file);
        file = OpenExclusive(path, OpenMode::ReadWrite);
        if (file < 0) {
            ++refused;
            ASSERT_TRUE(WaitUntil([&] { return (file = OpenExclusive(path, OpenMode::ReadWrite)) >= 0; }));
        }
    }
    CloseFile(file);
    EXPECT_EQ(refused, 0) << "the sync held the file's lock after it was forgotten";
}

}  // namespace
}  // namespace tremora
