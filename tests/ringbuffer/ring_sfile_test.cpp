/*
 * Checks the small text file that announces a finished ring file to the analysis package.
 * WriteRingSFile takes the ring file's information, builds a channel, year and month directory
 * below Settings().rngBufSFileDir and writes four fixed-width lines there, one of them leading
 * back to the ring file. The settings are shared by the whole process, so each test sets the
 * directory before it writes.
 */
#include "ringbuffer/ring_sfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "core/settings.h"
#include "tests/ringbuffer/ring_test_util.h"
#include "tests/support/log_capture.h"

namespace tremora {
namespace {

// A finished file of ten minutes in which only the start varies, since the start decides the
// directory and the name of the S-file.
RingFileInfo InfoAt(const TimeStamp& start) {
    RingFileInfo info;
    info.number = 17;
    info.start = start;
    info.duration = 600;
    info.timeQuality = 2;
    std::strcpy(info.station, "XYZ");
    std::strcpy(info.component, "S  Z");
    return info;
}

TEST(RingSFile, FourLinesOfEightyColumnsInTheChannelYearMonthTree) {
    TempDir dir;
    Settings().rngBufSFileDir = dir.Sub("Rea");  // missing: the whole tree is made
    Settings().networkCode = "TESTX";
    RingFileInfo info = InfoAt(MakeTime(2003, 1, 15, 12, 30, 5, 500));
    std::string finalName = RingFileFinalName(info);
    ASSERT_EQ(WriteRingSFile("/data/ring/Channel01", 1, finalName, info, "Channel01 ringbuffer"), 1);
    EXPECT_EQ(RingSFileName(info.start), "15-1230-05L.S200301");
    std::string text = FileText(dir.Sub("Rea/Ch001/2003/01/15-1230-05L.S200301"));
    // Four lines of 80 columns plus CR and LF, 82 bytes each, so line i begins at i * 82.
    ASSERT_EQ(text.size(), 4u * 82);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(text.substr(i * 82 + 80, 2), "\r\n");
    std::string l1 = text.substr(0, 80), l6 = text.substr(82, 80), li = text.substr(164, 80);
    // Month and day stand side by side, which is why January 15 reads "115". The 5500 ms past the
    // minute appear as 5.5 seconds.
    EXPECT_EQ(l1.substr(0, 23), " 2003  115 1230  5.5 LM");
    // The network code has three columns here, so TESTX is cut to TES.
    EXPECT_EQ(l1.substr(45, 3), "TES");
    EXPECT_EQ(l1[79], '1');
    // One leading blank, then the 21 characters of the directory with its slash, then the ring
    // file's name.
    EXPECT_EQ(l6.substr(0, 1 + 21 + finalName.size()), " /data/ring/Channel01/" + finalName);
    EXPECT_EQ(l6[79], '6');
    EXPECT_EQ(li.substr(0, 11), " ACTION:NEW");
    EXPECT_EQ(li.substr(27, 15), "OP:TREM STATUS:");
    EXPECT_EQ(li.substr(57, 17), "ID:20030115123005");
    EXPECT_EQ(li[79], 'I');
    EXPECT_EQ(text.substr(246, 80), std::string(80, ' '));

    // February goes into a new month directory.
    RingFileInfo february = InfoAt(MakeTime(2003, 2, 1, 0, 0, 0));
    ASSERT_EQ(WriteRingSFile("/r", 1, RingFileFinalName(february), february, "Channel01 ringbuffer"), 1);
    EXPECT_EQ(FileText(dir.Sub("Rea/Ch001/2003/02/01-0000-00L.S200302")).size(), 4u * 82);
}

// The type-6 line must lead to the ring file: the analysis package opens an
// absolute path as it is and looks a bare name up in the ring directory.
TEST(RingSFile, TypeSixLineNamesAFileThatExists) {
    TempDir dir;
    Settings().rngBufSFileDir = dir.Sub("Rea");
    RingFileInfo info = InfoAt(MakeTime(2003, 1, 15, 12, 30, 5));
    const std::string finalName = RingFileFinalName(info);
    const std::string shortDir = dir.Sub("C01");
    const std::string longDir = dir.Sub("home/observer/Tremora/Ringbuffers/Channel01");
    // The line has 80 columns, less the leading blank and the type character, which leaves 78.
    // These checks make sure that the temporary directory really puts one path below that limit
    // and the other above it.
    ASSERT_LE(shortDir.size() + 1 + finalName.size(), 78u);
    ASSERT_GT(longDir.size() + 1 + finalName.size(), 78u);
    struct Case {
        std::string ringDir;
        bool fullPath;
    } cases[] = {{shortDir, true}, {longDir, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ringDir);
        ASSERT_TRUE(CreateDirectoryTree(c.ringDir));
        PutFile(JoinPath(c.ringDir, finalName), "ring data");
        ASSERT_EQ(WriteRingSFile(c.ringDir, 1, finalName, info, "Channel01 ringbuffer"), 1);
        // Both cases have the same start and so the same S-file. It is removed after reading
        // because WriteRingSFile refuses a file that already exists.
        std::string sfile = dir.Sub("Rea/Ch001/2003/01/15-1230-05L.S200301");
        std::string line = FileText(sfile).substr(82, 80);
        ::unlink(sfile.c_str());
        EXPECT_EQ(line[0], ' ');
        EXPECT_EQ(line[79], '6');
        std::string named = line.substr(1, 78);
        named.erase(named.find_last_not_of(' ') + 1);
        EXPECT_EQ(named, c.fullPath ? JoinPath(c.ringDir, finalName) : finalName);
        // FileSize gives -1 for a missing file, so this follows the link the way the reader does
        // and proves that it ends at a real file.
        EXPECT_GE(FileSize(named[0] == '/' ? named : JoinPath(c.ringDir, named)), 0);
    }

    // The cut-over lies exactly at the line's end.
    std::string name(42, 'R');
    for (size_t length : {77u, 78u, 79u, 120u}) {
        // Two slashes and the 42-character name leave length - 44 letters for the directory. For
        // 78 that is 34, and the full path just fits; at 79 the bare name is used.
        std::string ringDir = "/" + std::string(length - name.size() - 2, 'd');
        EXPECT_EQ(RingSFileLink(ringDir, name), length <= 78 ? ringDir + "/" + name : name) << length;
    }
}

TEST(RingSFile, NeverOverwritesAndSkipsFilesWithoutTime) {
    TempDir dir;
    Settings().rngBufSFileDir = dir.path();
    test::LogCapture log;
    RingFileInfo info = InfoAt(MakeTime(2003, 1, 15, 12, 30, 45));
    ASSERT_EQ(WriteRingSFile("/r", 1, "first", info, "Channel01 ringbuffer"), 1);
    std::string path = dir.Sub("Ch001/2003/01/15-1230-45L.S200301");
    std::string before = FileText(path);
    // The same start second leads to the same path. The second call must fail and leave the first
    // content, since another S-file may already have been worked on.
    EXPECT_EQ(WriteRingSFile("/r", 1, "second", info, "Channel01 ringbuffer"), 0);
    EXPECT_EQ(FileText(path), before);
    EXPECT_EQ(log.Count("Channel01 ringbuffer: Unable to create S-File '" + path + "'.", kLogError), 1);

    log.Clear();
    // Without a start time there is neither directory nor name to build. This is not treated as an
    // error, so the log stays empty.
    EXPECT_EQ(WriteRingSFile("/r", 1, "none", InfoAt(TimeStamp{}), "Channel01 ringbuffer"), 0);
    EXPECT_TRUE(log.Lines().empty());

    // A directory cannot be made below a regular file, whatever rights the test runs with.
    Settings().rngBufSFileDir = dir.Sub("Ch001/2003/01/15-1230-45L.S200301/below");  // under a file
    EXPECT_EQ(WriteRingSFile("/r", 1, "x", info, "Channel01 ringbuffer"), 0);
    EXPECT_EQ(log.Count("Channel01 ringbuffer: Unable to create directory for s-files.", kLogError), 1);
}

}  // namespace
}  // namespace tremora
