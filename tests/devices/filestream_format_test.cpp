/*
 * Checks the TFS byte layouts in memory, apart from the source that reads them from a directory.
 * Test samples are encoded into a file image, decoded or classified again and compared with the
 * formula that made them, while hand-written headers and names go straight to the parsers. The
 * tables put accepted spellings beside refused ones and so mark the border of what a parser takes.
 * The last test follows a status record from its bytes to the second at which reading resumes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/byteorder.h"
#include "devices/filestream/tfs_format.h"
#include "tests/devices/filestream_fixture.h"

namespace tremora {
namespace {

using filestream_test::TestHeader;
using filestream_test::TestSamples;

// The padding brings a short text up to a full header, so a refusal comes from the fields and not
// from the length. The text is copied unchecked and must not be longer than kTfsHeaderSize.
std::vector<uint8_t> HeaderText(const std::string& text) {
    std::vector<uint8_t> bytes(kTfsHeaderSize, ' ');
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

TEST(FileStreamFormat, EncodedFileDecodesToItsSecondsAcrossMidnight) {
    TfsHeader h = TestHeader(MakeTime(2023, 12, 31, 23, 59, 58, 250), 3, 40, 3, '0');
    std::vector<uint8_t> bytes = EncodeTfsFile(h, TestSamples(h, 7));
    // Three seconds of 3 channels at 40 samples, 4 bytes each, make 1440 bytes after the header.
    // The count in the header is per channel, 3 * 40 = 120, not the 360 values stored.
    ASSERT_EQ(bytes.size(), kTfsHeaderSize + 3u * 3 * 40 * 4);
    // The header is text in fixed columns.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 36), " 3   40     120 20231231235958.250 0");

    TfsHeader back;
    std::vector<TfsSecond> seconds;
    ASSERT_EQ(DecodeTfsFile(bytes.data(), bytes.size(), back, seconds), TfsFileState::Complete);
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(back.rate, 40);
    EXPECT_EQ(back.samples, 120);
    EXPECT_FALSE(back.Synchronised());
    ASSERT_EQ(seconds.size(), 3u);
    // The 250 ms carry through each second, and the third one crosses day, month and year at once.
    const TimeStamp expected[] = {MakeTime(2023, 12, 31, 23, 59, 58, 250), MakeTime(2023, 12, 31, 23, 59, 59, 250),
                                  MakeTime(2024, 1, 1, 0, 0, 0, 250)};
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(CompareTime(seconds[s].time, expected[s]), 0) << s;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ(seconds[s].Channel(c, 40)[i], filestream_test::TestSample(7, s, c, i));
    }
}

TEST(FileStreamFormat, SamplesAreSignedLittleEndianAndNoDataIsMarked) {
    TfsHeader h = TestHeader(MakeTime(2024, 3, 1, 10), 2, 1, 1);
    // One second at rate 1 holds one value per channel, channel 0 first. In two's complement -2 is
    // 0xFFFFFFFE.
    std::vector<uint8_t> bytes = EncodeTfsFile(h, {-2, kTfsNoData});
    EXPECT_EQ(GetLE32(bytes.data() + kTfsHeaderSize), 0xFFFFFFFEu);
    TfsHeader back;
    std::vector<TfsSecond> seconds;
    ASSERT_EQ(DecodeTfsFile(bytes.data(), bytes.size(), back, seconds), TfsFileState::Complete);
    EXPECT_EQ(seconds[0].Channel(0, 1)[0], -2);
    EXPECT_TRUE(seconds[0].ChannelHasData(0, 1));
    EXPECT_FALSE(seconds[0].ChannelHasData(1, 1));
}

TEST(FileStreamFormat, HeaderFieldsReadLikeAtoi) {
    struct Case {
        const char* text;
        bool parses;
        int channels, rate, samples;
    };
    // The limits come from samples / rate in whole seconds: 99 / 100 gives none, and 2621441 / 40
    // gives 65536, one more than a 16-bit count holds.
    const Case cases[] = {
        {" 3  100    6000 20240301100000.000 1", true, 3, 100, 6000},
        {"03|0100|0006000|20240301100000|000|1", true, 3, 100, 6000},  // any separators
        {"3x 100x   6000x 20240301100000.000 1", true, 3, 100, 6000},   // reading stops at a non-digit
        {"+3 +100 +6000   20240301100000.000 1", true, 3, 100, 6000},
        {"   100    6000 20240301100000.000 1", false, 0, 0, 0},   // no channel count
        {" 0  100    6000 20240301100000.000 1", false, 0, 0, 0},  // no channel
        {"-3  100    6000 20240301100000.000 1", false, 0, 0, 0},
        {" 3    0    6000 20240301100000.000 1", false, 0, 0, 0},  // no rate
        {" 3  100      99 20240301100000.000 1", false, 0, 0, 0},  // not one whole second
        {" 3   40 2621441 20240301100000.000 1", false, 0, 0, 0},  // 65536 seconds: more than the status counts
        {" 3  100    6000 20241301100000.000 1", false, 0, 0, 0},  // month 13
        {" 3  100    6000 20230229100000.000 1", false, 0, 0, 0},  // no 29 February in 2023
        {" 3  100    6000 20240301240000.000 1", false, 0, 0, 0},  // hour 24
        {" 3  100    6000 2024030110xx00.000 1", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = HeaderText(c.text);
        TfsHeader h;
        ASSERT_EQ(ParseTfsHeader(bytes.data(), bytes.size(), h), c.parses) << c.text;
        // After a refusal the fields of h are not looked at, so the zeros in those rows are only
        // fillers.
        if (!c.parses) continue;
        EXPECT_EQ(h.channels, c.channels) << c.text;
        EXPECT_EQ(h.rate, c.rate) << c.text;
        EXPECT_EQ(h.samples, c.samples) << c.text;
        EXPECT_EQ(CompareTime(h.start, MakeTime(2024, 3, 1, 10)), 0) << c.text;
    }
}

TEST(FileStreamFormat, ShortFilesAreStillBeingWritten) {
    TfsHeader h = TestHeader(MakeTime(2024, 3, 1, 10), 2, 50, 60);
    std::vector<uint8_t> bytes = EncodeTfsFile(h, TestSamples(h, 1));
    const uint64_t full = bytes.size();
    TfsHeader out;
    EXPECT_EQ(ClassifyTfsFile(bytes.data(), bytes.size(), full, out), TfsFileState::Complete);
    // A second here takes 2 * 50 * 4 = 400 bytes, so 399 surplus bytes do not make another one.
    EXPECT_EQ(ClassifyTfsFile(bytes.data(), bytes.size(), full + 399, out), TfsFileState::Complete);  // a part second
    EXPECT_EQ(ClassifyTfsFile(bytes.data(), bytes.size(), full - 1, out), TfsFileState::BeingWritten);
    EXPECT_EQ(ClassifyTfsFile(bytes.data(), kTfsHeaderSize - 1, kTfsHeaderSize - 1, out), TfsFileState::BeingWritten);
    // The padded text is one header long while the size passed is 100000, so the file counts as
    // long enough to be judged and fails on its header instead of passing for unfinished.
    std::vector<uint8_t> bad = HeaderText("garbage");
    EXPECT_EQ(ClassifyTfsFile(bad.data(), bad.size(), 100000, out), TfsFileState::BadHeader);
}

TEST(FileStreamFormat, FileNamesBeginWithTheFirstSampleTime) {
    struct Case {
        const char* name;
        bool parses;
        TimeStamp time;
    };
    // Either '_' or '.' may stand before the milliseconds, which are 0 when absent. The refused
    // names have no leading digits, 13 digits instead of 14, 31 February and minute 60.
    const Case cases[] = {
        {"20240301095500_250.dat", true, MakeTime(2024, 3, 1, 9, 55, 0, 250)},
        {"20240301095500.250-station.dat", true, MakeTime(2024, 3, 1, 9, 55, 0, 250)},
        {"20240301095500.dat", true, MakeTime(2024, 3, 1, 9, 55, 0, 0)},
        {"InProcess.dat", false, {}},
        {"2024030109550.dat", false, {}},
        {"20240231095500_000.dat", false, {}},
        {"20240301096000_000.dat", false, {}},
    };
    for (const Case& c : cases) {
        TimeStamp t;
        ASSERT_EQ(ParseTfsFileNameTime(c.name, t), c.parses) << c.name;
        if (c.parses) {
            EXPECT_EQ(CompareTime(t, c.time), 0) << c.name;
        }
    }
    // Single-digit fields and 42 ms need zero padding in the name; without it the digits would
    // shift and another time would be read back.
    TimeStamp t;
    ASSERT_TRUE(ParseTfsFileNameTime(TfsFileName(MakeTime(2024, 3, 1, 9, 5, 7, 42)), t));
    EXPECT_EQ(CompareTime(t, MakeTime(2024, 3, 1, 9, 5, 7, 42)), 0);
}

TEST(FileStreamFormat, StatusFileLayoutAndResumePoint) {
    TfsStatus status;
    status.secondsRemaining = 30;
    status.lastDelivered = MakeTime(2024, 3, 1, 10, 0, 29);
    uint8_t bytes[kTfsStatusSize];
    EncodeTfsStatus(status, bytes);
    EXPECT_EQ(GetLE16(bytes), 30);
    EXPECT_EQ(GetLE16(bytes + 2), 2024);   // year
    EXPECT_EQ(GetLE16(bytes + 14), 29);    // second
    TfsStatus back = DecodeTfsStatus(bytes);
    EXPECT_EQ(back.secondsRemaining, 30);
    EXPECT_EQ(CompareTime(back.lastDelivered, status.lastDelivered), 0);

    TfsHeader h = TestHeader(MakeTime(2024, 3, 1, 10), 3, 100, 60);
    uint32_t next;
    TimeStamp nextTime;
    // With 30 of 60 seconds remaining, 60 - 30 = 30 is the index of the next one. Its data starts
    // 30 * 3 * 100 * 4 = 36000 bytes after the header.
    ASSERT_TRUE(TfsResumePoint(h, back, next, nextTime));
    EXPECT_EQ(next, 30u);
    EXPECT_EQ(CompareTime(nextTime, MakeTime(2024, 3, 1, 10, 0, 30)), 0);
    EXPECT_EQ(h.SecondOffset(next), kTfsHeaderSize + 30u * 3 * 100 * 4);
    // With 0 remaining there is nothing to resume, and 61 is more than the 60 seconds the header
    // gives.
    for (uint16_t remaining : {0, 61}) {
        back.secondsRemaining = remaining;
        EXPECT_FALSE(TfsResumePoint(h, back, next, nextTime)) << remaining;
    }
}

}  // namespace
}  // namespace tremora
