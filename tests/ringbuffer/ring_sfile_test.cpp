#include "ringbuffer/ring_sfile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/settings.h"
#include "tests/ringbuffer/ring_test_util.h"
#include "tests/support/log_capture.h"

namespace tremora {
namespace {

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
    ASSERT_EQ(text.size(), 4u * 82);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(text.substr(i * 82 + 80, 2), "\r\n");
    std::string l1 = text.substr(0, 80), l6 = text.substr(82, 80), li = text.substr(164, 80);
    EXPECT_EQ(l1.substr(0, 23), " 2003  115 1230  5.5 LM");
    EXPECT_EQ(l1.substr(45, 3), "TES");
    EXPECT_EQ(l1[79], '1');
    EXPECT_EQ(l6.substr(0, 1 + 21 + finalName.size()), " /data/ring/Channel01/" + finalName);
    EXPECT_EQ(l6[79], '6');
    EXPECT_EQ(li.substr(0, 11), " ACTION:NEW");
    EXPECT_EQ(li.substr(27, 15), "OP:TREM STATUS:");
    EXPECT_EQ(li.substr(57, 17), "ID:20030115123005");
    EXPECT_EQ(li[79], 'I');
    EXPECT_EQ(text.substr(246, 80), std::string(80, ' '));

    // February goes into a new month directory; a long ring path is cut at column 78.
    RingFileInfo february = InfoAt(MakeTime(2003, 2, 1, 0, 0, 0));
    std::string longDir = "/" + std::string(90, 'd');
    ASSERT_EQ(WriteRingSFile(longDir, 1, RingFileFinalName(february), february, "Channel01 ringbuffer"), 1);
    std::string feb = FileText(dir.Sub("Rea/Ch001/2003/02/01-0000-00L.S200302"));
    ASSERT_EQ(feb.size(), 4u * 82);
    EXPECT_EQ(feb.substr(82 + 1, 78), longDir.substr(0, 78));
    EXPECT_EQ(feb[82 + 79], '6');
}

TEST(RingSFile, NeverOverwritesAndSkipsFilesWithoutTime) {
    TempDir dir;
    Settings().rngBufSFileDir = dir.path();
    test::LogCapture log;
    RingFileInfo info = InfoAt(MakeTime(2003, 1, 15, 12, 30, 45));
    ASSERT_EQ(WriteRingSFile("/r", 1, "first", info, "Channel01 ringbuffer"), 1);
    std::string path = dir.Sub("Ch001/2003/01/15-1230-45L.S200301");
    std::string before = FileText(path);
    EXPECT_EQ(WriteRingSFile("/r", 1, "second", info, "Channel01 ringbuffer"), 0);
    EXPECT_EQ(FileText(path), before);
    EXPECT_EQ(log.Count("Channel01 ringbuffer: Unable to create S-File '" + path + "'.", 3), 1);

    log.Clear();
    EXPECT_EQ(WriteRingSFile("/r", 1, "none", InfoAt(TimeStamp{}), "Channel01 ringbuffer"), 0);
    EXPECT_TRUE(log.Lines().empty());

    Settings().rngBufSFileDir = dir.Sub("Ch001/2003/01/15-1230-45L.S200301/below");  // under a file
    EXPECT_EQ(WriteRingSFile("/r", 1, "x", info, "Channel01 ringbuffer"), 0);
    EXPECT_EQ(log.Count("Channel01 ringbuffer: Unable to create directory for s-files.", 3), 1);
}

}  // namespace
}  // namespace tremora
