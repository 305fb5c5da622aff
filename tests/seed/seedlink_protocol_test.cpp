// The pieces of SeedLink 4.0 that data-centre clients lean on: selector
// patterns over stream ids, ISO times, the "SE" packet header.
#include <gtest/gtest.h>

#include "seed/seedlink_protocol.h"

namespace tremora {
namespace {

TEST(SeedLinkProtocol, Version4SelectorsMatchStreamIdsAndFormats) {
    // The streams differ in location and channel, so a pattern can pick out either one. The empty
    // location of the second tests the forms "_E_H_*" and "--EHN".
    const SeedStreamName hhz{"XX", "ABC", "00", "HHZ"}, ehn{"XX", "ABC", "", "EHN"};
    struct Case {
        std::string pattern;
        bool valid, hhzSelected, ehnSelected;
    };
    const Case cases[] = {
        {"*", true, true, true},
        {"00_H_H_Z", true, true, false},
        {"*_H_H_?", true, true, false},
        {"_E_H_*", true, false, true},       // empty location
        {"*_Z", true, true, false},
        {"*.2D", true, true, true},
        {"*.2", true, true, true},            // the format pattern matches the front of "2D"
        {"*.3", true, false, false},
        {"*_H_H_Z.D", true, true, false},     // a 3.1 type letter as the subformat
        {"*:native", true, true, true},
        {"*:3", false, false, false},         // no conversion here
        {"!*_H_H_Z", true, false, true},
        {"HHZ", true, true, false},           // the 3.1 form
        {"00HHZ.D", true, true, false},
        {"--EHN", true, false, true},
        {"00_H_H_#", false, false, false},
        {"*.", false, false, false},
    };
    for (const Case& c : cases) {
        StreamSelector4 s;
        EXPECT_EQ(ParseSelector4(c.pattern, s), c.valid) << c.pattern;
        // A refused pattern leaves no selector to match with, so its last two columns mean
        // nothing.
        if (!c.valid) continue;
        // The selector stands alone in its list. A lone "!" pattern therefore selects everything
        // except what it matches.
        EXPECT_EQ(StreamSelected4({s}, hhz), c.hhzSelected) << c.pattern;
        EXPECT_EQ(StreamSelected4({s}, ehn), c.ehnSelected) << c.pattern;
    }
    EXPECT_EQ(StreamId4(hhz), "00_H_H_Z");
    EXPECT_EQ(StationId4(hhz), "XX_ABC");
}

TEST(SeedLinkProtocol, Version4TimesAndPacketHeader) {
    const SeedTime noon = SeedTimeFromStamp(MakeTime(2026, 12, 18, 12));
    struct Case {
        std::string text;
        bool valid;
        SeedTime time;
    };
    // Digits beyond the microsecond are cut off, not rounded: .123456789 becomes 123456. A date
    // alone means midnight, 43200000000 microseconds before noon. A zone offset, the comma form
    // and a point without digits are refused.
    const Case cases[] = {
        {"2026-12-18T12:00:00Z", true, noon},
        {"2026-12-18T12:00:00.25Z", true, noon + 250000},
        {"2026-12-18T12:00:00.123456789Z", true, noon + 123456},
        {"2026-12-18T12:00:00", true, noon},
        {"2026-12-18", true, noon - 12 * 3600 * 1000000LL},
        {"2026-12-18T12", true, noon},
        {"2026-13-01T00:00:00Z", false, 0},
        {"2026-12-18T12:00:00+01:00", false, 0},
        {"2026,12,18,12,00,00", false, 0},
        {"2026-12-18T12:00:00.Z", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SeedTime t = 0;
        EXPECT_EQ(ParseSeedLink4Time(c.text, t), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(t, c.time) << c.text;
        }
    }
    EXPECT_EQ(SeedLink4Time(noon + 500000), "2026-12-18T12:00:00.500000Z");
    // The sequence number has eight different bytes, so any mistake in byte order shows.
    std::string p = SeedLink4Packet('2', 'D', 0x0102030405060708ULL, "XX_ABC", std::string(512, 'x'));
    // The header is 17 bytes: "SE", two for the format, four for the length, eight for the
    // sequence and one for the length of the station id. With the id and the payload that makes
    // 535.
    ASSERT_EQ(p.size(), kSeedLink4HeaderLength + 6 + 512);
    EXPECT_EQ(p.substr(0, 4), "SE2D");
    // The explicit count of 4 is needed because a string built from the bare literal would end at
    // its first zero byte.
    EXPECT_EQ(p.substr(4, 4), std::string("\x00\x02\x00\x00", 4));  // 512, little-endian
    EXPECT_EQ(p.substr(8, 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
    EXPECT_EQ(p[16], 6);
    EXPECT_EQ(p.substr(17, 6), "XX_ABC");
}

}  // namespace
}  // namespace tremora
