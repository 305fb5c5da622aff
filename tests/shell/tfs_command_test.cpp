/*
 * Runs the TFS writer inside the test process, with temporary files in place of its standard
 * streams, and examines its status, its printed text and the directory it writes to. The tests
 * expect status 0 for a written file, 2 for refused options or input and 1 when the target name is
 * taken. A written file is decoded again, so its header and samples are checked as well as its
 * name.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "core/files.h"
#include "devices/filestream/tfs_format.h"
#include "shell/tfs_command.h"
#include "tests/devices/filestream_fixture.h"

namespace tremora {
namespace {

using filestream_test::ScratchDir;

struct RunResult {
    int status;
    std::string out, err;
};

RunResult RunWriter(const std::vector<std::string>& args, const std::string& input) {
    FILE* in = std::tmpfile();
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    // Writing leaves the position at the end; without the rewind the writer would read no input.
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    RunResult r;
    r.status = RunTfsWriter(args, in, out, err);
    // The pairs hold pointers into r, so appending fills the result itself. Both streams were left
    // at their end by the writer and are rewound before reading; closing a tmpfile also deletes
    // it.
    for (auto [file, text] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
        std::rewind(file);
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, n);
        std::fclose(file);
    }
    std::fclose(in);
    return r;
}

std::vector<uint8_t> ReadAllBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

TEST(TfsWriter, WritesColumnsAsOneFileNamedByItsStartTime) {
    ScratchDir dir;
    // Two seconds at 3 samples per second, two channels; a comment, a blank line and commas.
    std::string input = "# counts\n1 -1\n2, -2\n3\t-3\n\n4 2147483647\n5 -5\r\n6 -6\n";
    RunResult r = RunWriter({"--dir", dir.path(), "-r", "3", "--start=2024-03-01T09:55:00.250Z", "-q", "0"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    // The name is the start time with its milliseconds: 09:55:00.250 on 2024-03-01 becomes
    // 20240301095500_250.
    std::string path = dir.Sub("20240301095500_250.dat");
    EXPECT_EQ(r.out, path + "\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"20240301095500_250.dat"});  // no temporary left

    std::vector<uint8_t> bytes = ReadAllBytes(path);
    TfsHeader h;
    std::vector<TfsSecond> seconds;
    ASSERT_EQ(DecodeTfsFile(bytes.data(), bytes.size(), h, seconds), TfsFileState::Complete);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.rate, 3);
    EXPECT_EQ(h.samples, 6);
    EXPECT_FALSE(h.Synchronised());
    EXPECT_EQ(CompareTime(h.start, MakeTime(2024, 3, 1, 9, 55, 0, 250)), 0);
    ASSERT_EQ(seconds.size(), 2u);
    // Input rows are turned into runs per channel within each second: rows "1 -1", "2 -2", "3 -3"
    // become 1, 2, 3 and then -1, -2, -3. Six rows at rate 3 give the two seconds.
    EXPECT_EQ(seconds[0].samples, (std::vector<int32_t>{1, 2, 3, -1, -2, -3}));
    EXPECT_EQ(seconds[1].samples, (std::vector<int32_t>{4, 5, 6, 2147483647, -5, -6}));
    EXPECT_FALSE(seconds[1].ChannelHasData(1, 3));
}

TEST(TfsWriter, BadInputIsRefusedWithAReasonAndWritesNothing) {
    // "@" stands for the scratch directory.
    struct Case {
        std::vector<std::string> args;
        std::string input, reason;
    };
    const Case cases[] = {
        {{"-r", "2"}, "1 2\n3\n", "line 2: 1 columns, expected 2"},
        {{"-r", "2"}, "1 2\n3 x4\n", "line 2: \"x4\" is not a whole number"},
        {{"-r", "2"}, "1\n2147483648\n", "line 2: \"2147483648\" is not a whole number"},
        {{"-r", "2"}, "1\n2\n3\n", "3 samples per channel are not a whole number of seconds at 2"},
        {{"-r", "2"}, "# nothing\n\n", "no samples on standard input"},
        {{"-r", "2", "-c", "3"}, "1 2\n3 4\n", "line 1: 2 columns, expected 3"},
        {{"-r", "0"}, "1\n", "--rate: \"0\" is not 1 to 9999"},
        {{"-c", "65"}, "1\n", "--channels: \"65\" is not 1 to 64"},
        {{"-q", "x"}, "1\n", "--quality: \"x\" is not a digit"},
        {{"-s", "yesterday"}, "1\n", "--start: \"yesterday\" is not"},
        {{"-r", "1", "-o", "@/InProcess.dat"}, "1\n", "InProcess.dat: the device reads only names"},
        {{"-r", "1", "-o", "@/20240301095500.txt"}, "1\n", "20240301095500.txt: the device reads only names that begin with YYYYMMDDhhmmss and end in .dat"},
        {{"--frequency", "3"}, "1\n", "unknown option --frequency"},
        {{"-r"}, "1\n", "option -r needs a value"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case, so the check for emptiness sees only what this run
        // left.
        ScratchDir dir;
        std::vector<std::string> args = {"-d", dir.path(), "-s", "2024-03-01T10:00:00Z"};
        // Taken by value because "@" is replaced in the copy: "@/InProcess.dat" becomes that name
        // inside the scratch directory. The case's options follow the defaults, so a second -s
        // comes after the valid one.
        for (std::string a : c.args) {
            if (a[0] == '@') a = dir.path() + a.substr(1);
            args.push_back(a);
        }
        RunResult r = RunWriter(args, c.input);
        EXPECT_EQ(r.status, 2) << c.reason;
        // A substring search, as some reasons, such as the one for "yesterday", give only the
        // beginning of the message.
        EXPECT_NE(r.err.find("tremora-tfs: " + c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(dir.Names().empty()) << c.reason;
    }
}

// Both runs share one start time and therefore one file name, while their samples differ, 1
// against 2, so an overwrite would show in the bytes. The final count also rules out a leftover
// temporary file.
TEST(TfsWriter, NeverReplacesAFileAlreadyThere) {
    ScratchDir dir;
    std::vector<std::string> args = {"-d", dir.path(), "-r", "1", "-s", "2024-03-01T10:00:00Z"};
    ASSERT_EQ(RunWriter(args, "1\n").status, 0);
    std::vector<uint8_t> first = ReadAllBytes(dir.Sub("20240301100000_000.dat"));
    RunResult r = RunWriter(args, "2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAllBytes(dir.Sub("20240301100000_000.dat")), first);
    EXPECT_EQ(dir.Names().size(), 1u);
}

}  // namespace
}  // namespace tremora
