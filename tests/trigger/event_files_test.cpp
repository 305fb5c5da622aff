/*
 * Checks the names, header records and S-file lines of an event as fixed-column text built from
 * times, stations and channel counts. File creation is tested in temporary directories: a name
 * that is taken gets a letter, and an event is written under a hidden name before it is published.
 * The header and S-file tests need no files, since those functions return strings. Columns are
 * counted from zero.
 */
#include "trigger/event_files.h"

#include "core/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

// Both ends are included, so 30 to 32 gives three characters.
std::string Columns(const std::string& line, size_t from, size_t to) { return line.substr(from, to - from + 1); }

TEST(EventFileNames, NamesFromTheFileStart) {
    TimeStamp t = MakeTime(2003, 1, 15, 12, 30, 45, 120);
    // The network code is filled to five characters with underscores, then come one more
    // underscore and the number in three digits: "XYZ" and 3 give "XYZ__" + "_" + "003". Blanks
    // inside the code become underscores too, which keeps the length at 29. The milliseconds are
    // dropped.
    EXPECT_EQ(EventFileName(t, "XYZ", 3), "2003-01-15-1230-45S.XYZ___003");
    EXPECT_EQ(EventFileName(t, "ABCDE", 12), "2003-01-15-1230-45S.ABCDE_012");
    EXPECT_EQ(EventFileName(t, "A B", 1), "2003-01-15-1230-45S.A_B___001");
    EXPECT_EQ(EventFileName(t, "XYZ", 3).size(), 29u);
    EXPECT_EQ(SFileName(t), "15-1230-45L.S200301");
    EXPECT_EQ(SFileName(t).size(), 19u);
}

TEST(EventFileNames, AnExistingNameGetsTheNextLetter) {
    test::TempDir dir;
    std::string path;
    ASSERT_TRUE(CreateNewEventFile(dir.path(), "15-1230-45L.S200301", path));
    EXPECT_EQ(path, dir.Sub("15-1230-45L.S200301"));
    test::WriteTextFile(path, "first");
    ASSERT_TRUE(CreateNewEventFile(dir.path(), "15-1230-45L.S200301", path));
    EXPECT_EQ(path, dir.Sub("15-1230-45L.S200301A"));
    EXPECT_EQ(test::ReadTextFile(dir.Sub("15-1230-45L.S200301")), "first");
    // Each call leaves a file behind, so the loop uses up B to Z. With the plain name and A that
    // makes 27 names, and the next call has none left and fails.
    for (char c = 'B'; c <= 'Z'; ++c) ASSERT_TRUE(CreateNewEventFile(dir.path(), "15-1230-45L.S200301", path));
    EXPECT_EQ(path, dir.Sub("15-1230-45L.S200301Z"));
    EXPECT_FALSE(CreateNewEventFile(dir.path(), "15-1230-45L.S200301", path));
    EXPECT_FALSE(CreateNewEventFile(dir.Sub("missing"), "x", path));
}

TEST(EventFileNames, AWrittenFileIsPublishedUnderTheNextFreeName) {
    test::TempDir dir;
    std::string temporary, path;
    ASSERT_TRUE(CreateTemporaryEventFile(dir.path(), temporary));
    test::WriteTextFile(temporary, "half an event");
    // While it is being written the event has no name yet: a crash leaves no
    // truncated event file, only the hidden temporary one.
    EXPECT_FALSE(PathExists(dir.Sub("15-1230-45L.S200301")));
    EXPECT_EQ(temporary.substr(temporary.rfind('/') + 1, 1), ".");
    test::WriteTextFile(dir.Sub("15-1230-45L.S200301"), "first");
    // The plain name was taken while the event was being written, so the free name is looked for
    // at publishing time. The older file keeps its contents.
    ASSERT_TRUE(PublishEventFile(temporary, dir.path(), "15-1230-45L.S200301", path));
    EXPECT_EQ(path, dir.Sub("15-1230-45L.S200301A"));
    EXPECT_EQ(test::ReadTextFile(path), "half an event");
    EXPECT_EQ(test::ReadTextFile(dir.Sub("15-1230-45L.S200301")), "first");
    EXPECT_FALSE(PathExists(temporary));
    EXPECT_FALSE(CreateTemporaryEventFile(dir.Sub("missing"), temporary));
}

TEST(EventFileHeaders, MainHeaderColumns) {
    std::vector<ChannelSpan> spans(4);
    const char* stations[] = {"ABCDE", "XY", "ST3", "ST4"};
    for (int i = 0; i < 4; ++i) {
        spans[i].station = stations[i];
        spans[i].component = "S  Z";
        spans[i].offset = 0.5 * i;
        spans[i].duration = 30;
    }
    std::vector<const ChannelSpan*> channels;
    // These pointers go into the spans vector, which must not grow after this point.
    for (const ChannelSpan& s : spans) channels.push_back(&s);
    std::vector<std::string> records =
        EventMainHeader("Test network", MakeTime(2003, 1, 15, 12, 30, 45, 120), 31.5, channels);
    // Two leading records and two for the four channels would make 4; blank records fill the
    // header up to its minimum of 12.
    ASSERT_EQ(records.size(), 12u);
    for (const std::string& r : records) EXPECT_EQ(r.size(), 80u);
    const std::string& first = records[0];
    EXPECT_EQ(Columns(first, 0, 29), " Test network                 ");
    EXPECT_EQ(Columns(first, 30, 32), " 4 ");
    // The year is counted from 1900, so 2003 gives 103. The next field is the day of the year,
    // which for 15 January equals the day of the month.
    EXPECT_EQ(Columns(first, 33, 35), "103");
    EXPECT_EQ(Columns(first, 37, 39), " 15");
    EXPECT_EQ(Columns(first, 41, 42), " 1");
    EXPECT_EQ(Columns(first, 44, 45), "15");
    EXPECT_EQ(Columns(first, 47, 48), "12");
    EXPECT_EQ(Columns(first, 50, 51), "30");
    EXPECT_EQ(Columns(first, 53, 58), "45.120");
    EXPECT_EQ(Columns(first, 60, 68), "   31.500");
    EXPECT_EQ(records[1], std::string(80, ' '));
    // Three entries of 26 columns per record: station, component, fifth station
    // character, offset, duration.
    EXPECT_EQ(Columns(records[2], 1, 26), "ABCDS  ZE   0.00    30.00 ");
    EXPECT_EQ(Columns(records[2], 27, 52), "XY  S  Z    0.50    30.00 ");
    EXPECT_EQ(Columns(records[2], 53, 78), "ST3 S  Z    1.00    30.00 ");
    // A record holds three entries, so the fourth channel opens the next one.
    EXPECT_EQ(Columns(records[3], 1, 26), "ST4 S  Z    1.50    30.00 ");
    EXPECT_EQ(records[4], std::string(80, ' '));

    // Thirty channels need ten records of three, and 2 + 10 = 12 is just the minimum. With 120
    // channels it is 2 + 40 = 42, so the header grows.
    std::vector<const ChannelSpan*> many(30, &spans[1]);
    records = EventMainHeader("N", MakeTime(2003, 1, 15), 1, many);
    EXPECT_EQ(records.size(), 12u);
    EXPECT_EQ(Columns(records[0], 30, 32), "30 ");
    std::vector<const ChannelSpan*> more(120, &spans[1]);
    records = EventMainHeader("N", MakeTime(2003, 1, 15), 1, more);
    EXPECT_EQ(records.size(), 42u);
    // Smaller counts are set right in two columns with a blank behind them, as in " 4 " and "30 ";
    // three digits take that blank as well.
    EXPECT_EQ(Columns(records[0], 30, 32), "120");
}

TEST(EventFileHeaders, ChannelHeaderColumns) {
    ChannelSpan c;
    c.station = "ABCDE";
    c.component = "BH Z";
    c.firstTime = MakeTime(2003, 1, 15, 12, 30, 45, 120);
    c.memoryInfo.sampleRate = 250;
    c.samples = 30000;
    std::string h = EventChannelHeader(c);
    ASSERT_EQ(h.size(), 1040u);
    // Station and component stand together here. The main header splits a station of five
    // characters and puts the fifth behind the component.
    EXPECT_EQ(Columns(h, 0, 8), "ABCDEBH Z");
    EXPECT_EQ(Columns(h, 9, 11), "103");
    EXPECT_EQ(Columns(h, 13, 15), " 15");
    EXPECT_EQ(Columns(h, 17, 18), " 1");
    EXPECT_EQ(Columns(h, 20, 21), "15");
    EXPECT_EQ(Columns(h, 23, 24), "12");
    EXPECT_EQ(Columns(h, 26, 28), "30 ");
    EXPECT_EQ(Columns(h, 29, 34), "45.120");
    EXPECT_EQ(Columns(h, 36, 42), " 250.00");
    EXPECT_EQ(Columns(h, 44, 49), " 30000");
    EXPECT_EQ(h[76], '4');
    EXPECT_EQ(h.find_first_not_of(' ', 77), std::string::npos);
}

TEST(EventFileSFile, LinesInTheirColumns) {
    SFileContent s;
    s.fileStart = MakeTime(2003, 1, 15, 12, 30, 45, 120);
    s.setNumber = 2;
    s.networkCode = "XYZ";
    s.eventFileName = "2003-01-15-1230-45S.XYZ___003";
    s.writtenAt = MakeTime(2003, 1, 15, 12, 32, 7);
    s.phases.push_back({"ABC", "S  Z", MakeTime(2003, 1, 15, 12, 30, 45, 120), MakeTime(2003, 1, 15, 12, 31, 5)});
    s.phases.push_back({"ABCDE", "HH Z", MakeTime(2003, 1, 15, 12, 30, 5, 0), MakeTime(2003, 1, 15, 12, 30, 6)});
    std::vector<std::string> lines = SFileLines(s);
    ASSERT_EQ(lines.size(), 7u);
    for (const std::string& l : lines) EXPECT_EQ(l.size(), 80u);
    EXPECT_EQ(lines[0], " 2003  115 1230 45.1 L2                      XYZ                               1");
    EXPECT_EQ(lines[1], " 2003-01-15-1230-45S.XYZ___003                                                 6");
    // The first time is when the file was written, 12:32, while the ID is made from the file
    // start, 12:30:45.
    EXPECT_EQ(lines[2], " ACTION:NEW 03-01-15 12:32 OP:TREM STATUS:               ID:20030115123045     I");
    EXPECT_EQ(lines[3], " STAT SP IPHASW D HRMM SECON CODA AMPLIT PERI AZIMU VELO SNR AR TRES W  DIS CAZ7");
    // The coda is the phase's duration in whole seconds, cut and not rounded: from 12:30:45.120 to
    // 12:31:05 is 19.88 s, which gives 19. The seconds of the phase time fill five characters, so
    // 45.120 becomes 45.12 and 5 becomes 5.000.
    EXPECT_EQ(lines[4], " ABC  SZ IP       1230 45.12   19" + std::string(47, ' '));
    // "HH Z" has no phase code of its own and comes back unchanged, so just its first two
    // characters fit in the column.
    EXPECT_EQ(lines[5], " ABCDEHH IP       1230 5.000    1" + std::string(47, ' '));
    EXPECT_EQ(lines[6], std::string(80, ' '));

    s.manual = true;
    // The M takes the column that held the set number, so "L2" becomes "LM".
    EXPECT_EQ(SFileLines(s)[0][22], 'M');
}

TEST(EventFileSFile, PhaseCodes) {
    struct Case {
        const char* component;
        const char* phase;
    } cases[] = {{"S  Z", "SZ"}, {"AH N", "AN"}, {"LV E", "VE"}, {"SV T", "ST"}, {"BH Z", "BZ"},
                 {"HH Z", "HH Z"}, {"S Z", "S Z"}, {"", ""}};
    // The code is not simply the first and last letter: "LV E" gives "VE". The last three
    // components are not recognised and come back as they are, among them "S Z", which has one
    // blank where "S  Z" has two.
    for (const Case& c : cases) EXPECT_EQ(ComponentToPhaseCode(c.component), c.phase) << c.component;
}

}  // namespace
}  // namespace tremora
