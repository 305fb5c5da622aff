// The CMG-DM24 decoder on blocks and frames built by the simulator's encoder.
#include "devices/dm24/dm24_format.h"

#include <gtest/gtest.h>

#include "core/byteorder.h"
#include "digitizer/dm24_encoder.h"

namespace tremora {
namespace {

using digitizer::Dm24DataBlock;
using digitizer::Dm24DataContent;

// Checks the decoder, the checksum, the time code and the fix rules as plain calls, with no thread
// or line involved. Content goes through the encoder, Bytes turns the resulting string into
// unsigned bytes, and the decoded fields are compared with what was put in. Some header bytes and
// Base36 texts are also given as fixed values, so an error made alike on both sides does not
// cancel out there.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Dm24Format, Base36AndTheTimeCode) {
    EXPECT_EQ(Base36(0), "000000");
    EXPECT_EQ(Base36(35), "00000Z");
    EXPECT_EQ(Base36(36), "000010");
    EXPECT_EQ(Base36(0xFFFFFFFFu), "Z141Z3");  // "1Z141Z3" needs seven digits: the top one is lost
    EXPECT_EQ(Base36(digitizer::Base36Value("T001Z2")), "T001Z2");
    EXPECT_EQ(CompareTime(Dm24Time(0), MakeTime(1989, 11, 17)), 0);
    // The days since 1989-11-17 start at bit 17, with the seconds of the day below: day 1 and 3661
    // = 3600 + 60 + 1 give 01:01:01 on the 18th.
    EXPECT_EQ(CompareTime(Dm24Time((1u << 17) | 3661), MakeTime(1989, 11, 18, 1, 1, 1)), 0);
    const TimeStamp t = MakeTime(2026, 12, 18, 23, 59, 59);
    EXPECT_EQ(CompareTime(Dm24Time(digitizer::Dm24TimeCode(t)), t), 0);
    // A seconds field beyond the day does not make an hour 24.
    EXPECT_EQ(CompareTime(Dm24Time(86400), MakeTime(1989, 11, 18)), 0);
}

TEST(Dm24Format, TheThreeCompressionsDecodeTheSameSamples) {
    Dm24DataContent c;
    c.streamId = "T001N2";
    c.time = MakeTime(2026, 12, 18, 21, 0, 10);
    c.rate = 20;
    c.before = 1000;
    // The steps are 13 up and 78 down, and the first one from before is -40, so each difference
    // fits a signed byte and the three codes can all carry it.
    for (int i = 0; i < 40; ++i) c.samples.push_back(1000 + (i % 7) * 13 - 40);
    for (int code : {4, 2, 1}) {
        SCOPED_TRACE(code);
        c.compression = code;
        std::vector<uint8_t> block = Bytes(Dm24DataBlock(c));
        // The code is the number of samples in a record: 40 samples make 10, 20 or 40 records.
        EXPECT_EQ(block[15], 40 / code) << "records";
        Dm24Block d;
        ASSERT_TRUE(DecodeDm24Block(block.data(), block.size(), d));
        EXPECT_EQ(d.systemId, "SYS001");
        EXPECT_EQ(d.serial, "T001");
        EXPECT_EQ(d.tail, "N2");
        EXPECT_EQ(CompareTime(d.time, c.time), 0);
        EXPECT_EQ(d.rate, 20);
        EXPECT_FALSE(d.status);
        EXPECT_EQ(d.samples, c.samples);
        EXPECT_EQ(d.seconds, 2);
    }
    // Large steps need whole 32-bit differences.
    c.samples = {-2000000000, 2000000000, 0, 7};
    // Zero leaves the choice to the encoder, which is expected to pick code 1. The step of
    // 4000000000 exceeds a signed 32-bit number and comes back right only modulo 2^32.
    c.compression = 0;
    std::vector<uint8_t> block = Bytes(Dm24DataBlock(c));
    EXPECT_EQ(block[14], 1);
    Dm24Block d;
    ASSERT_TRUE(DecodeDm24Block(block.data(), block.size(), d));
    EXPECT_EQ(d.samples, c.samples);
    // Four samples at rate 20 are less than one second, and the count is in whole seconds.
    EXPECT_EQ(d.seconds, 0);
}

TEST(Dm24Format, StatusBlocksAndDamagedBlocks) {
    std::vector<uint8_t> status = Bytes(digitizer::Dm24StatusBlock("SYS001", "T00100", MakeTime(2026, 12, 18),
                                                                    "GPS: Clock sync'd to GPS"));
    Dm24Block d;
    ASSERT_TRUE(DecodeDm24Block(status.data(), status.size(), d));
    EXPECT_TRUE(d.status);
    EXPECT_EQ(d.text, "GPS: Clock sync'd to GPS");

    Dm24DataContent c;
    c.streamId = "T001Z2";
    c.samples = {1, 2, 3, 4};
    std::vector<uint8_t> block = Bytes(Dm24DataBlock(c));
    std::vector<uint8_t> cut(block.begin(), block.end() - 1);
    EXPECT_FALSE(DecodeDm24Block(cut.data(), cut.size(), d)) << "records beyond the block";
    block[14] = 3;
    EXPECT_FALSE(DecodeDm24Block(block.data(), block.size(), d)) << "compression code 3";
    // Byte 15 holds the record count, so a block of 15 bytes ends before it and must be refused.
    EXPECT_FALSE(DecodeDm24Block(block.data(), 15, d));
}

TEST(Dm24Format, FrameChecksumCoversTheFrameHeadAndTheBlock) {
    Dm24DataContent c;
    c.streamId = "T001Z2";
    c.samples = {5, -5, 5, -5};
    std::vector<uint8_t> frame = Bytes(digitizer::Dm24Frame(Dm24DataBlock(c)));
    // The length covers the block alone; the 4-byte head and the 2-byte checksum come on top.
    const size_t n = BigEndian16(frame[2], frame[3]);
    ASSERT_EQ(frame.size(), 4 + n + 2);
    EXPECT_EQ(frame[0], 'G');
    EXPECT_EQ(Dm24Checksum(frame.data(), frame.data() + 4, n), BigEndian16(frame[4 + n], frame[5 + n]));
    frame[10] ^= 0x10;
    EXPECT_NE(Dm24Checksum(frame.data(), frame.data() + 4, n), BigEndian16(frame[4 + n], frame[5 + n]));
}

TEST(Dm24Format, StatusTextsTurnTheFixOnAndOff) {
    // In the table posted is true only where the fix changes, so a repeated state announces
    // nothing. No FIX and Elev: win over pwm= in the same text.
    struct Case {
        bool fix;
        const char* text;
        bool after, posted;
    } cases[] = {
        {false, "GPS: Clock sync'd to GPS", true, true},
        {false, "pwm=2047", true, true},
        {false, "pwm=2047 No FIX SV#'s", false, false},
        {false, "pwm=2047 Elev: 30", false, false},
        {false, "something else", false, false},
        {true, "No FIX SV#'s", false, true},
        {true, "Elev: 45 Az: 120", false, true},
        {true, "Clock sync'd to GPS", true, false},
        {true, "something else", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Dm24FixChange change = Dm24StatusFix(c.fix, c.text);
        EXPECT_EQ(change.fix, c.after);
        EXPECT_EQ(change.posted, c.posted);
    }
}

}  // namespace
}  // namespace tremora
