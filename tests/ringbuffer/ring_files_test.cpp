/*
 * Checks the on-disk side of the ring buffer without running its recording thread: the
 * fixed-layout configuration and status records, the geometry derived from the block size, the
 * editor form, the file names, the length-framed record writer, the file header and the creation
 * of a ring. The tests build on one another's ground: a geometry gives the file size that the
 * creation preallocates, and the header written through a RecordFile is later patched and read
 * back at fixed byte offsets. Those offsets are spelled out as numbers here, so a layout change
 * shows up even when encoder and decoder change together.
 */
#include "ringbuffer/ring_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "core/byteorder.h"
#include "core/messages.h"
#include "platform/files.h"
#include "ringbuffer/record_file.h"
#include "ringbuffer/ring_create.h"
#include "ringbuffer/ring_editor.h"
#include "tests/ringbuffer/ring_test_util.h"

namespace tremora {
namespace {

// Pins the byte layout, not just the round trip. The values use the bytes 0x01 to 0x15 once each,
// so a swapped field or byte order cannot go unnoticed. The fields follow each other without
// padding, low byte first: days at 0, fileCount at 2, fileSize at 6, blocksPerFile at 10,
// samplesPerFile at 14, fileMinutes at 18 and bytesPerSample at 20, which makes 21 bytes.
TEST(RingBufferRecords, ConfigAndStatusFieldsStandAtTheirOffsets) {
    RingBufferConfig c;
    c.days = 0x0102;
    c.fileCount = 0x03040506;
    c.fileSize = 0x0708090A;
    c.blocksPerFile = 0x0B0C0D0E;
    c.samplesPerFile = 0x0F101112;
    c.fileMinutes = 0x1314;
    c.bytesPerSample = 0x15;
    uint8_t bytes[kRingBufferConfigSize];
    EncodeRingBufferConfig(c, bytes);
    const uint8_t expected[] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0A, 0x09, 0x08, 0x07, 0x0E,
                                0x0D, 0x0C, 0x0B, 0x12, 0x11, 0x10, 0x0F, 0x14, 0x13, 0x15};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));
    RingBufferConfig back = DecodeRingBufferConfig(bytes);
    EXPECT_EQ(back.days, c.days);
    EXPECT_EQ(back.fileCount, c.fileCount);
    EXPECT_EQ(back.fileSize, c.fileSize);
    EXPECT_EQ(back.blocksPerFile, c.blocksPerFile);
    EXPECT_EQ(back.samplesPerFile, c.samplesPerFile);
    EXPECT_EQ(back.fileMinutes, c.fileMinutes);
    EXPECT_EQ(back.bytesPerSample, c.bytesPerSample);

    // The same scheme for the status: lastFile at 0, bytesInFile at 4 and sampleRate at 8, 10
    // bytes in total.
    RingBufferStatus s{0x01020304, 0x05060708, 0x090A};
    uint8_t status[kRingBufferStatusSize];
    EncodeRingBufferStatus(s, status);
    const uint8_t expectedStatus[] = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0A, 0x09};
    EXPECT_EQ(0, std::memcmp(status, expectedStatus, sizeof expectedStatus));
    RingBufferStatus sBack = DecodeRingBufferStatus(status);
    EXPECT_EQ(sBack.lastFile, s.lastFile);
    EXPECT_EQ(sBack.bytesInFile, s.bytesInFile);
    EXPECT_EQ(sBack.sampleRate, s.sampleRate);
}

TEST(RingBufferRecords, ShortFilesAreNotReadAndStatusIsRewrittenInPlace) {
    TempDir dir;
    RingBufferConfig c;
    // One byte less than the 21-byte configuration record, so the nearest possible short file is
    // refused too.
    PutFile(dir.Sub("RingBuffer.cnf"), std::string(20, '\x07'));
    EXPECT_FALSE(ReadRingBufferConfig(dir.path(), c));
    RingBufferStatus s;
    PutFile(dir.Sub("RingBuffer.sts"), "abc");
    EXPECT_FALSE(ReadRingBufferStatus(dir.Sub("RingBuffer.sts"), s));

    // A longer leftover is cut to the record; the record itself reads back.
    PutFile(dir.Sub("RingBuffer.sts"), std::string(30, 'x'));
    ASSERT_TRUE(WriteRingBufferStatus(dir.Sub("RingBuffer.sts"), RingBufferStatus{7, 4000, 100}));
    EXPECT_EQ(FileSize(dir.Sub("RingBuffer.sts")), 10);
    ASSERT_TRUE(ReadRingBufferStatus(dir.Sub("RingBuffer.sts"), s));
    EXPECT_EQ(s.lastFile, 7u);
    EXPECT_EQ(s.bytesInFile, 4000u);
    EXPECT_EQ(s.sampleRate, 100);
}

// Follows the geometry from the block size to the texts of the editor. In the first row 10 minutes
// hold 600000 / 1000 = 600 blocks, so 600 * 100 = 60000 samples, and 60000 * 4 + 2112 = 242112
// bytes per file. The 2112 bytes are the 2104-byte header plus the two length fields around the
// sample record. One day needs 1440 / 10 = 144 files.
TEST(RingGeometry, DerivedValuesAndTheEditorsProperties) {
    struct Case {
        uint16_t blockMs, samplesPerBlock, days, fileMinutes;
        uint8_t bytes;
        uint32_t blocksPerFile, samplesPerFile, fileSize, fileCount;
        const char *sizeText, *countText, *totalText;
    } cases[] = {
        {1000, 100, 1, 10, 4, 600, 60000, 242112, 144, "236.4 KB", "144", "33.2 MB"},
        {1000, 100, 1, 7, 4, 420, 42000, 170112, 205, "166.1 KB", "205", "33.3 MB"},
        {1000, 100, 6, 1, 2, 60, 6000, 14112, 8640, "13.8 KB", "8640", "116.3 MB"},
        {300, 30, 1, 10, 4, 2000, 60000, 242112, 144, "236.4 KB", "144", "33.2 MB"},
    };
    for (const Case& k : cases) {
        RingBufferConfig c;
        c.days = k.days;
        c.fileMinutes = k.fileMinutes;
        c.bytesPerSample = k.bytes;
        ComputeRingGeometry(k.blockMs, k.samplesPerBlock, c);
        EXPECT_EQ(c.blocksPerFile, k.blocksPerFile);
        EXPECT_EQ(c.samplesPerFile, k.samplesPerFile);
        EXPECT_EQ(c.fileSize, k.fileSize);
        EXPECT_EQ(c.fileCount, k.fileCount);
        Form form = RingBufferEditorForm(c, 3, k.blockMs, k.samplesPerBlock);
        EXPECT_EQ(form.Value("fileSize"), k.sizeText);
        EXPECT_EQ(form.Value("fileCount"), k.countText);
        EXPECT_EQ(form.Value("totalSize"), k.totalText);
    }
}

TEST(RingEditor, RefusesMoreThan9999FilesAndFollowsTheChoices) {
    RingBufferConfig c;
    ComputeRingGeometry(1000, 100, c);
    Form form = RingBufferEditorForm(c, 2, 1000, 100);
    EXPECT_EQ(form.title, " Ringbuffer configuration");
    EXPECT_EQ(form.Value("heading"), "Ringbuffer settings for channel 2");
    EXPECT_EQ(form.Value("fileMinutes"), "10");
    EXPECT_EQ(form.Find("days")->choices.size(), 365u);
    EXPECT_EQ(form.Find("fileMinutes")->choices.size(), 60u);

    std::string error;
    // Applying the words succeeds although 7 * 1440 / 1 = 10080 files are too many. The limit is
    // checked by Accept, so a form may pass through an invalid state while its fields change one
    // after the other.
    ASSERT_TRUE(ApplyAssignments(form, {"fileMinutes=1", "days=7"}, error)) << error;
    EXPECT_EQ(form.Value("fileCount"), "10080");
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.caption, "Invalid configuration:");
    EXPECT_EQ(refusal.message, "Total number of files in buffer exceeds system limit of 9999 files.");

    // fileMinutes keeps the 1 set before, so the count falls to 6 * 1440 = 8640 and the same form
    // is now accepted.
    ASSERT_TRUE(ApplyAssignments(form, {"days=6", "bytesPerSample=2"}, error));
    EXPECT_TRUE(form.Accept(refusal));
    RingBufferConfig taken;
    TakeRingEditorChoices(form, 1000, 100, taken);
    EXPECT_EQ(taken.days, 6);
    EXPECT_EQ(taken.fileMinutes, 1);
    EXPECT_EQ(taken.bytesPerSample, 2);
    EXPECT_EQ(taken.fileCount, 8640u);

    // 1000 samples per second in hour-long files do not fit the header's six digits.
    Form fast = RingBufferEditorForm(c, 1, 1000, 1000);
    // One hour holds 3600 blocks of 1000 samples, 3600000 in all, which has seven digits.
    ASSERT_TRUE(ApplyAssignments(fast, {"fileMinutes=60"}, error));
    EXPECT_FALSE(fast.Accept(refusal));
}

// A ring file carries its number in front through its whole life: the bare number while fresh, a
// zero-filled tail while in use, and time, length, quality, station and component once finished.
// Look-up therefore goes by the number alone. Blanks in the component and the padding of a station
// shorter than five characters become underscores, so the finished name keeps a fixed width.
TEST(RingFileNames, ThreeStatesAndLookUpByNumber) {
    RingFileInfo info;
    info.number = 17;
    info.start = MakeTime(2003, 1, 15, 12, 30, 45, 120);
    info.duration = 600;
    info.timeQuality = 2;
    std::strcpy(info.station, "XYZ");
    std::strcpy(info.component, "S  Z");
    EXPECT_EQ(RingFileFinalName(info), "R00017-2003-01-15-1230-45-000600-2-XYZ__-S__Z");
    std::strcpy(info.station, "ABCDE");
    EXPECT_EQ(RingFileFinalName(info), "R00017-2003-01-15-1230-45-000600-2-ABCDE-S__Z");
    // A slash left in the station code would turn the file name into a path.
    std::strcpy(info.station, "A/B");
    EXPECT_EQ(RingFileFinalName(info).find('/'), std::string::npos);
    EXPECT_EQ(RingFileBaseName(9999), "R09999");
    EXPECT_EQ(RingFileInUseName(17), "R00017-0000-00-00-0000-00-000000-0-00000-0000");

    TempDir dir;
    PutFile(dir.Sub("R00001"), "");
    PutFile(dir.Sub("R00002-0000-00-00-0000-00-000000-0-00000-0000"), "");
    PutFile(dir.Sub("R00003-2003-01-15-1230-45-000600-2-XYZ__-S__Z"), "");
    std::string name;
    ASSERT_TRUE(FindRingFile(dir.path(), 1, name));
    EXPECT_EQ(name, "R00001");
    ASSERT_TRUE(FindRingFile(dir.path(), 2, name));
    EXPECT_EQ(name, "R00002-0000-00-00-0000-00-000000-0-00000-0000");
    ASSERT_TRUE(FindRingFile(dir.path(), 3, name));
    EXPECT_EQ(name, "R00003-2003-01-15-1230-45-000600-2-XYZ__-S__Z");
    EXPECT_FALSE(FindRingFile(dir.path(), 4, name));
    // After the last file the ring goes back to 1, never to 0. The largest 32-bit number must also
    // give 1, where adding one before comparing would overflow to 0.
    EXPECT_EQ(NextRingFile(144, 144), 1u);
    EXPECT_EQ(NextRingFile(0xFFFFFFFFu, 144), 1u);
    EXPECT_EQ(NextRingFile(5, 144), 6u);
}

uint32_t LE32At(const std::vector<uint8_t>& b, size_t offset) { return GetLE32(b.data() + offset); }

// A record is its data between two equal 4-byte lengths. Appending has to raise the leading
// length, put the new data where the trailing length stood and write that length again behind it.
// After 400 + 400 + 200 bytes the file has 4 + 1000 + 4 = 1008 bytes.
TEST(RecordFileWriter, GrowingRecordKeepsBothLengthsAndWriteRecordStepsOverIt) {
    TempDir dir;
    std::string path = dir.Sub("f");
    PutFile(path, "");
    RecordFile file;
    EXPECT_EQ(file.WriteRecord(3, "abc"), 0);  // nothing open
    ASSERT_EQ(file.Open(path), 1);
    std::vector<uint8_t> piece(400, 0x11);
    ASSERT_EQ(file.AppendToRecord(400, piece.data()), 1);
    ASSERT_EQ(file.AppendToRecord(400, piece.data()), 1);
    ASSERT_EQ(file.AppendToRecord(200, piece.data()), 1);
    std::vector<uint8_t> b = FileBytes(path);
    ASSERT_EQ(b.size(), 1008u);
    EXPECT_EQ(LE32At(b, 0), 1000u);
    EXPECT_EQ(LE32At(b, 1004), 1000u);
    ASSERT_EQ(file.AppendToRecord(4, "WXYZ"), 1);  // overwrites the trailing field
    b = FileBytes(path);
    ASSERT_EQ(b.size(), 1012u);
    EXPECT_EQ(std::string(b.begin() + 1004, b.begin() + 1008), "WXYZ");
    EXPECT_EQ(LE32At(b, 0), 1004u);
    EXPECT_EQ(LE32At(b, 1008), 1004u);
    // The new record starts behind the grown one at 1012 and adds 4 + 3 + 4 = 11 bytes, which
    // makes 1023. Starting at the old trailing length would damage the record before it.
    ASSERT_EQ(file.WriteRecord(3, "abc"), 1);
    b = FileBytes(path);
    ASSERT_EQ(b.size(), 1023u);
    EXPECT_EQ(LE32At(b, 1012), 3u);
    EXPECT_EQ(std::string(b.begin() + 1016, b.begin() + 1019), "abc");
    EXPECT_EQ(LE32At(b, 1019), 3u);
    EXPECT_EQ(file.Close(), 1);
    // The second Close finds nothing open and says so with 0.
    EXPECT_EQ(file.Close(), 0);
}

TEST(RecordFileWriter, OpenNeverTruncatesAndShortWritesFail) {
    TempDir dir;
    std::string path = dir.Sub("f");
    EXPECT_EQ(RecordFile().Open(path), 0);  // must exist
    PutFile(path, std::string(100, 'z'));
    RecordFile file;
    ASSERT_EQ(file.Open(path), 1);
    EXPECT_EQ(FileSize(path), 100);
    RecordFile second;
    EXPECT_EQ(second.Open(path), 0);  // held exclusively
    // Arms one failing write, so the append has to report the failure. The faults are switched off
    // afterwards because they are not tied to this file object.
    InjectWriteFaults(1);
    EXPECT_EQ(file.AppendToRecord(4, "abcd"), 0);
    InjectWriteFaults(0);
}

// One station code shorter than the header's four-character field and one longer, combined with
// both sample sizes.
struct HeaderCase {
    const char* station;
    uint8_t bytesPerSample;
};

// Checks the header column by column. It has twelve 80-byte records, each 88 bytes with its two
// lengths, and from 12 * 88 = 1056 a channel record of 1040 bytes. The text of record k thus
// begins at k * 88 + 4 and that of the channel header at 1060. The patch afterwards writes into
// the same columns without moving anything.
TEST(RingFileHeader, FieldsStandInTheirColumnsAndThePatchCorrectsThem) {
    for (HeaderCase hc : {HeaderCase{"XYZ", 4}, HeaderCase{"ABCDE", 2}}) {
        TempDir dir;
        std::string path = dir.Sub("R00001");
        PutFile(path, "");
        RecordFile file;
        ASSERT_EQ(file.Open(path), 1);
        TimeStamp start = MakeTime(2003, 1, 15, 12, 30, 45, 120);
        ASSERT_EQ(WriteRingFileHeader(file, "Test Network", hc.station, "S  Z", start, 2, 600.0, 100, 60000,
                                      hc.bytesPerSample),
                  1);
        file.Close();
        std::string b = FileText(path);
        ASSERT_EQ(b.size(), kRingHeaderBytes);
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(b.data()) + k * 88), 80u);
            EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(b.data()) + k * 88 + 84), 80u);
        }
        EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(b.data()) + 1056), 1040u);
        std::string r1 = b.substr(4, 80), r3 = b.substr(2 * 88 + 4, 80), ch = b.substr(1060, 1040);
        EXPECT_EQ(r1.substr(0, 33), " Test Network" + std::string(19, ' ') + "1");
        // The year is counted from 1900, so 2003 reads 103. The day of the year follows, then
        // month, day, hour, minute, seconds and the window length.
        EXPECT_EQ(r1.substr(33, 36), "103  15  1 15 12 30 45.120   600.000");
        EXPECT_EQ(r1.substr(69), std::string(11, ' '));
        EXPECT_EQ(b.substr(88 + 4, 80), std::string(80, ' '));
        if (std::string(hc.station) == "ABCDE") {
            // Record 3 has room for four characters of the station. The fifth goes behind the
            // component: ABCDE appears as ABCD, the component, then E.
            EXPECT_EQ(r3.substr(0, 26), " ABCDS  ZE   0.00   600.00");
            EXPECT_EQ(ch.substr(0, 9), "ABCDES  Z");
        } else {
            EXPECT_EQ(r3.substr(0, 26), " XYZ S  Z    0.00   600.00");
            EXPECT_EQ(ch.substr(0, 9), "XYZ  S  Z");
        }
        // The 2 between minute and seconds is the time quality passed to WriteRingFileHeader. The
        // sample count fills the six columns from 44 to 49.
        EXPECT_EQ(ch.substr(9, 41), "103  15  1 15 12 30245.120  100.00  60000");
        EXPECT_EQ(ch[76], hc.bytesPerSample == 4 ? '4' : '2');
        EXPECT_EQ(ch.substr(77), std::string(1040 - 77, ' '));

        // Corrects the planned 600 seconds and 60000 samples to what was really recorded. The
        // offsets follow from the records: 4 + 60 = 64, 2 * 88 + 4 + 18 = 198 and 1060 + 44 =
        // 1104.
        ASSERT_EQ(PatchRingFileHeader(path, 1234, 12.34), 1);
        b = FileText(path);
        EXPECT_EQ(b.substr(64, 9), "   12.340");
        EXPECT_EQ(b.substr(198, 8), "   12.34");
        EXPECT_EQ(b.substr(1104, 6), "  1234");
        RingFileInfo info;
        ReadRingFileStart(path, info);
        EXPECT_EQ(info.start.year, 2003);
        EXPECT_EQ(info.start.month, 1);
        EXPECT_EQ(info.start.day, 15);
        EXPECT_EQ(info.start.hour, 12);
        EXPECT_EQ(info.start.minute, 30);
        EXPECT_EQ(info.start.second, 45);
        // Reading the start back drops the fraction of the seconds, so the 120 ms are gone, and
        // the window of 12.34 becomes 12.
        EXPECT_EQ(info.start.millisecond, 0);
        EXPECT_EQ(info.duration, 12u);
    }
}

TEST(RingFileHeader, GarbageAndMissingFilesReadAsNothing) {
    TempDir dir;
    RingFileInfo info;
    // A leftover value shows that the reader clears the result even when there is no file.
    info.duration = 5;
    ReadRingFileStart(dir.Sub("missing"), info);
    EXPECT_EQ(info.start.year, 0);
    EXPECT_EQ(info.duration, 0u);
    PutFile(dir.Sub("junk"), std::string(88, '\xff'));
    ReadRingFileStart(dir.Sub("junk"), info);
    EXPECT_EQ(PatchRingFileHeader(dir.Sub("missing"), 1, 1.0), 0);

    // Numbers far beyond any integer in the seconds and window columns (only
    // a sanitizer with float-cast-overflow sees the conversion itself).
    std::string record(80, ' ');
    // Year, month and day are filled in correctly, so the test can tell that a bad number clears
    // just its own field and the readable ones survive.
    record.replace(33, 3, "103");
    record.replace(41, 2, " 1");
    record.replace(44, 2, "15");
    record.replace(53, 6, "135e88");
    record.replace(60, 9, "   9e9999");
    // The explicit length of 4 is needed because the length field contains zero bytes, at which a
    // plain C string would end. 0x50 is 80, the length of the record.
    PutFile(dir.Sub("damaged"), std::string("\x50\0\0\0", 4) + record + std::string("\x50\0\0\0", 4));
    ReadRingFileStart(dir.Sub("damaged"), info);
    EXPECT_EQ(info.start.year, 2003);
    EXPECT_EQ(info.start.day, 15);
    EXPECT_EQ(info.start.second, 0);
    EXPECT_EQ(info.duration, 0u);
}

// The result is packed into the front half of the same buffer: sample i is read at 4 * i and
// stored at 2 * i. Working forwards is therefore safe for the samples not yet read. 40000 becomes
// 32767 and -40000 becomes -32768, while the two limits themselves stay as they are.
TEST(ClipTo16Bit, ClipsAndNarrowsInPlace) {
    const int32_t in[] = {40000, -40000, 100000, 32767, -32768, 5, -5};
    const int16_t out[] = {32767, -32768, 32767, 32767, -32768, 5, -5};
    uint8_t bytes[sizeof in];
    for (size_t i = 0; i < 7; ++i) PutLE32(bytes + 4 * i, static_cast<uint32_t>(in[i]));
    ClipTo16Bit(bytes, 7);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(GetLE16s(bytes + 2 * i), out[i]) << i;
}

TEST(CreateRing, PreallocatesEveryFileAndWritesBothRecords) {
    TempDir dir;
    RingBufferStartInfo start;
    start.ringDir = dir.Sub("ring");
    start.channelDir = dir.Sub("channel");
    start.sampleRate = 100;
    CreateDirectoryTree(start.channelDir);
    CreateDirectoryTree(start.ringDir);
    // A leftover whose number lies outside the new ring of 24 files; it has to go with the old
    // buffer.
    PutFile(JoinPath(start.ringDir, "R00099-old"), "x");
    RingBufferConfig c;
    c.fileMinutes = 60;
    ComputeRingGeometry(1000, 100, c);  // 24 files of 1442112 bytes
    std::vector<uint32_t> messages;
    std::string lines;
    RingBufferStatus s;
    ASSERT_EQ(CreateRing(start, c, s,
                         [&](uint32_t m, const ProgressRecord& r) {
                             messages.push_back(m);
                             if (m == kProgressOpen) {
                                 EXPECT_STREQ(r.title, "Creating ringbuffer.");
                                 // 24 files plus two further steps, the same total that the step
                                 // messages must reach below.
                                 EXPECT_EQ(r.range, 26);
                                 EXPECT_EQ(r.step, 1);
                             }
                             if (m == kProgressOpen || m == TM_PROGRESS_TEXT)
                                 lines += std::string(r.line1) + "|" + r.line2 + "|" + r.line3 + "\n";
                         }),
              1);
    EXPECT_EQ(lines, " |Removing existing buffer...| \n |Creating new ringbuffer...|Please wait... \n");
    size_t steps = 0;
    for (uint32_t m : messages) steps += m == TM_PROGRESS_STEP;
    EXPECT_EQ(steps, 26u);
    EXPECT_EQ(messages.back(), TM_PROGRESS_CLOSE);
    EXPECT_FALSE(PathExists(JoinPath(start.ringDir, "R00099-old")));
    // The size alone would also be right for a file with holes. Claiming the blocks now means a
    // full disk shows at creation and not in the middle of a recording.
    for (uint32_t n = 1; n <= 24; ++n) {
        std::string path = JoinPath(start.ringDir, RingFileBaseName(n));
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_size, 1442112);
        EXPECT_GE(static_cast<long long>(st.st_blocks) * 512, 1442112LL);  // claimed, not sparse
    }
    RingBufferStatus read;
    ASSERT_TRUE(ReadRingBufferStatus(JoinPath(start.ringDir, "RingBuffer.sts"), read));
    EXPECT_EQ(read.lastFile, 0u);
    EXPECT_EQ(read.bytesInFile, 0u);
    EXPECT_EQ(read.sampleRate, 100);
    RingBufferConfig cnf;
    ASSERT_TRUE(ReadRingBufferConfig(start.channelDir, cnf));
    EXPECT_EQ(cnf.fileCount, 24u);
    EXPECT_EQ(cnf.fileSize, 1442112u);
}

// Creating a ring empties its directory first, so a ring directory equal to the channel's would
// cost the channel its configuration. The trailing slash makes the two strings differ although
// they name one directory. An empty ring directory is refused as well. The progress callback may
// be null.
TEST(CreateRing, RefusesADirectoryItMustNotEmpty) {
    TempDir dir;
    PutFile(dir.Sub("Channel.cnf"), "keep");
    RingBufferConfig c;
    ComputeRingGeometry(1000, 100, c);
    RingBufferStatus s;
    RingBufferStartInfo same;
    same.ringDir = dir.path() + "/";
    same.channelDir = dir.path();
    EXPECT_EQ(CreateRing(same, c, s, nullptr), 0);
    RingBufferStartInfo empty;
    empty.channelDir = dir.path();
    EXPECT_EQ(CreateRing(empty, c, s, nullptr), 0);
    EXPECT_EQ(FileText(dir.Sub("Channel.cnf")), "keep");
}

}  // namespace
}  // namespace tremora
