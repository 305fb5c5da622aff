/*
 * Checks how a configured command line becomes an argument list and how the command is then
 * started. The splitting tests work on strings alone. The others write a small shell script into a
 * temporary directory, start it through StartCommand and read back the files it leaves there.
 * Since the command runs on its own, the tests wait for its last file to appear before they read
 * any of them.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/program_runner.h"

namespace tremora {
namespace {

using Words = std::vector<std::string>;

TEST(SplitParameters, BlanksQuotesAndPlaceholders) {
    struct Case {
        const char* parameters;
        Words expected;
    };
    const std::string s = "/data/Rea/TST/2024/01/15-1230-45L.S202401";
    const std::string e = "/data/events/2024-01-15-1230-45.TST_003";
    // Quotes group characters without ending a word, so x"y z"w is the one word "xy zw", and ""
    // gives an empty word where blanks alone give none. A placeholder is also replaced inside a
    // longer word or inside quotes. An unclosed quote runs to the end of the text.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"%1 %2", {s, e}},
        {"%2 %1", {e, s}},
        {"-s%1 --event=%2", {"-s" + s, "--event=" + e}},
        {"  a\tb   c  ", {"a", "b", "c"}},
        {"\"two words\" three", {"two words", "three"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\" empty", {"", "empty"}},
        {"\"%1\"", {s}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"%1 %1 %2 %2", {s, "%1", e, "%2"}},  // only the first of each
        {"100% %3 %", {"100%", "%3", "%"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitParameters(c.parameters, s, e), c.expected) << c.parameters;
}

// The values hold blanks, quotes and a %2 of their own. Two words must come out, with that %2
// still in the first: the line is split by its own blanks, and inserted text is not looked at
// again.
TEST(SplitParameters, ReplacementsAreNeitherSplitNorSearchedAgain) {
    EXPECT_EQ(SplitParameters("%1 %2", "/my events/%2 \"odd\".S", "/ev/x; rm -rf ~"),
              (Words{"/my events/%2 \"odd\".S", "/ev/x; rm -rf ~"}));
}

// A command in a directory whose name has a blank; it writes each argument it
// was given, NUL-terminated, next to itself, and its process group.
class EventCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/tremora-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::filesystem::create_directory(dir + "/event tools");
        command = dir + "/event tools/record args";
        std::ofstream script(command);
        // The files are written under .tmp names and then renamed, so a file that exists under its
        // final name is complete. args is renamed last: once it is there, pgid is too. The sed
        // cuts the stat line after the process name, which may itself hold blanks; the third field
        // that remains is the process group.
        script << "#!/bin/sh\n"
               << "out=\"$(dirname \"$0\")\"\n"
               << "sed 's/.*) //' /proc/$$/stat | cut -d' ' -f3 > \"$out/pgid.tmp\"\n"
               << "printf '%s\\0' \"$@\" > \"$out/args.tmp\"\n"
               << "mv \"$out/pgid.tmp\" \"$out/pgid\"\n"
               << "mv \"$out/args.tmp\" \"$out/args\"\n";
        // Closing writes out the buffered text, and Linux refuses to execute a file that is still
        // open for writing.
        script.close();
        ::chmod(command.c_str(), 0755);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Gives up after 500 tries of 10 ms, about 5 s.
    bool WaitForFile(const std::string& path) {
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(path)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Splits at the NUL bytes, so blanks and line ends inside an argument survive and an empty
    // argument counts as a word.
    Words RecordedArguments() {
        std::ifstream in(dir + "/event tools/args", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        Words words;
        std::string text = all.str(), word;
        for (char c : text) {
            if (c == 0) {
                words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return words;
    }

    std::string dir, command;
};

TEST_F(EventCommand, RunsWithoutAShellInItsOwnProcessGroupAndIsReaped) {
    const std::string sFile = dir + "/S files/15-1230-45L.S202401";
    const std::string eventFile = dir + "/events/$(touch pwned) `x`;*";
    SpawnResult r = StartCommand(command, "--sfile \"%1\" %2 'quoted'", sFile, eventFile);
    ASSERT_TRUE(r.started) << r.reason;
    ASSERT_TRUE(WaitForFile(dir + "/event tools/args"));
    // Single quotes mean nothing to the splitter, so 'quoted' arrives with them. The blank in the
    // S file's path and the shell characters in the event file's name arrive unchanged as well.
    EXPECT_EQ(RecordedArguments(), (Words{"--sfile", sFile, eventFile, "'quoted'"}));
    EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
    std::ifstream pgid(dir + "/event tools/pgid");
    int group = 0;
    pgid >> group;
    // A group number equal to its own process id means the command leads a new group.
    EXPECT_EQ(group, r.pid);

    // Reaped: the process entry goes away instead of staying a zombie.
    const std::string entry = "/proc/" + std::to_string(r.pid);
    for (int i = 0; i < 500 && std::filesystem::exists(entry); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(EventCommand, KeepsTheStationsDescriptorsToItself) {
    // Without close-on-exec a descriptor passes to a started program unless the starter prevents
    // it, which is what is tested here.
    int fd = ::open((dir + "/held").c_str(), O_CREAT | O_RDWR, 0600);  // no close-on-exec
    ASSERT_GE(fd, 0);
    // Rewriting the file keeps the execute permission given in SetUp. The new script lists the
    // shell's own descriptors and ends by creating args, so the same wait serves.
    std::ofstream script(command);
    script << "#!/bin/sh\nls /proc/$$/fd > \"$(dirname \"$0\")/fds.tmp\"\n"
           << "mv \"$(dirname \"$0\")/fds.tmp\" \"$(dirname \"$0\")/args\"\n";
    script.close();
    SpawnResult r = StartCommand(command, "", "", "");
    ASSERT_TRUE(r.started) << r.reason;
    ASSERT_TRUE(WaitForFile(dir + "/event tools/args"));
    std::ifstream in(dir + "/event tools/args");
    std::string line;
    std::vector<int> fds;
    while (std::getline(in, line)) fds.push_back(std::stoi(line));
    // Descriptors 0 to 2 would prove nothing, as a command may have those anyway. An empty list
    // would let the count below pass without a check.
    ASSERT_GT(fd, 2);
    EXPECT_FALSE(fds.empty());
    EXPECT_EQ(std::count(fds.begin(), fds.end(), fd), 0);
    ::close(fd);
}

TEST_F(EventCommand, ACommandThatCannotStartIsReported) {
    if (!test::SpawnReportsExecFailure()) GTEST_SKIP() << "this system's posix_spawn does not report exec failures";
    struct Case {
        std::string command;
        int error;
    };
    std::string plain = dir + "/plain file";
    // The temporary stream closes at the end of the statement. A file made this way has no execute
    // permission, hence EACCES below.
    std::ofstream(plain) << "not a program\n";
    const Case cases[] = {
        {dir + "/no such command", ENOENT},
        {"tremora-no-such-command-on-path", ENOENT},
        {dir, EACCES},   // a directory
        {plain, EACCES}, // not executable
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        SpawnResult r = StartCommand(c.command, "%1", "a", "b");
        EXPECT_FALSE(r.started) << c.command;
        EXPECT_EQ(r.error, c.error) << c.command;
        EXPECT_FALSE(r.reason.empty()) << c.command;
    }
}

}  // namespace
}  // namespace tremora
