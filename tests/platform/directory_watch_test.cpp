// The file-stream reader's wait: a data file that is written and closed, or
// renamed into the directory, ends it; other names do not; a message posted
// to the waiting thread ends it too (a stop).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/directory_watch.h"
#include "platform/runtime.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

constexpr uint32_t kLong = 20000;  // far longer than an event takes: a time-out is a failure

TEST(DirectoryWatch, ADataFileOrAPostEndsTheWaitAndOtherNamesDoNot) {
    test::TempDir dir;
    const ThreadId self = AdoptCurrentThread();
    DirectoryWatch watch;
    ASSERT_TRUE(OpenDirectoryWatch(watch, dir.path(), ".dat"));

    test::WriteTextFile(dir.Sub("a.tmp"), "x");
    std::rename(dir.Sub("a.tmp").c_str(), dir.Sub("a.DAT").c_str());
    EXPECT_TRUE(WaitDirectoryWatch(watch, kLong));

    std::thread writer([&] { test::WriteTextFile(dir.Sub("b.dat"), "y"); });
    EXPECT_TRUE(WaitDirectoryWatch(watch, kLong));
    writer.join();

    test::WriteTextFile(dir.Sub("c.tmp"), "z");
    test::WriteTextFile(dir.Sub("Tremora.sts"), "s");
    EXPECT_FALSE(WaitDirectoryWatch(watch, 50));

    std::thread poster([self] { PostThreadMessage(self, 0x8001, 0, 0); });
    EXPECT_TRUE(WaitDirectoryWatch(watch, kLong));
    poster.join();
    DiscardQueue();
    CloseDirectoryWatch(watch);
    EXPECT_FALSE(OpenDirectoryWatch(watch, dir.Sub("missing"), ".dat"));
    EXPECT_FALSE(WaitDirectoryWatch(watch, 0));
}

}  // namespace
}  // namespace tremora
