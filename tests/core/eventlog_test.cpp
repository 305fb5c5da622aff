/*
 * Checks the path of a log line: it gets a time prefix, goes whole to Tremora.log and goes
 * shortened to a store that holds the newest lines for the window. Lines arrive either by a direct
 * call to HandleLogLine or through LogPost, which hands them to a headless log thread. That thread
 * is stopped before the store is read.
 */
#include "core/eventlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

TEST(EventLog, PrefixIsTwentyCharacters) {
    EXPECT_EQ(LogTimePrefix(MakeTime(2002, 3, 7, 14, 5, 9)), "07.03.2002,14.05.09 ");
}

TEST(EventLog, StoreKeepsTheNewest500OldestFirst) {
    LogStore store;
    for (int i = 1; i <= 501; ++i) store.Add("line " + std::to_string(i), kLogInformation);
    EXPECT_EQ(store.count, 500);
    EXPECT_STREQ(store.Line(0).text, "line 2");
    EXPECT_STREQ(store.Line(499).text, "line 501");
}

TEST(EventLog, FileGetsWholeLinesWindowGetsTheFirst280) {
    test::TempDir dir;
    EventLog log;
    ASSERT_TRUE(OpenEventLog(log, dir.path()));
    std::atomic<int> sounds{0};
    SetSoundHooks(nullptr, [&] { ++sounds; });
    std::string longText(400, 'x');
    HandleLogLine(log, longText, kLogInformation);
    HandleLogLine(log, "Channel01: warning", kLogWarning);
    EXPECT_EQ(sounds.load(), 0);
    HandleLogLine(log, "Channel01: error", kLogError);
    EXPECT_EQ(sounds.load(), 1);
    std::string file = test::ReadTextFile(dir.Sub("Tremora.log"));
    size_t firstEnd = file.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_EQ(firstEnd, 20u + 400u);
    // The limit of 280 applies to the text alone; the 20 characters of prefix come on top.
    EXPECT_EQ(log.store.Line(0).length, 20 + 280);
    EXPECT_EQ(log.store.Line(1).level, kLogWarning);

    ClearLogWindow(log);  // the window only
    EXPECT_EQ(log.store.count, 0);
    EXPECT_EQ(test::ReadTextFile(dir.Sub("Tremora.log")), file);

    ClearLogFile(log);
    HandleLogLine(log, "Tremora: System started.", kLogInformation);
    std::string after = test::ReadTextFile(dir.Sub("Tremora.log"));
    // Prefix, the 24 characters of the text and the line end: nothing from before the clearing is
    // left.
    EXPECT_EQ(after.size(), 20u + 24u + 2u);
    EXPECT_EQ(after.substr(20), "Tremora: System started.\r\n");
    CloseEventLog(log);
    // The hook refers to the local counter, so it must be gone before the counter is.
    SetSoundHooks(nullptr, nullptr);
}

TEST(EventLog, PostsFromAnyThreadReachTheHeadlessLogInOrder) {
    test::TempDir dir;
    EventLog log;
    ASSERT_TRUE(OpenEventLog(log, dir.path()));
    ThreadId thread = StartHeadlessEventLog(log);
    for (int i = 0; i < 100; ++i) LogPost("Tremora: line " + std::to_string(i), kLogInformation);
    // Stopping has to let the hundred queued lines through first, because the count below expects
    // them all.
    StopHeadlessEventLog(thread);
    LogPost("lost: no log window any more", kLogInformation);
    EXPECT_EQ(log.store.count, 100);
    EXPECT_STREQ(log.store.Line(99).text + 20, "Tremora: line 99");
    CloseEventLog(log);
}

}  // namespace
}  // namespace tremora
