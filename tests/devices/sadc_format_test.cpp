// The SADC protocol's pure parts: commands, packet sizes, the revision answer
// and the samples, decoded from packets the simulator's encoder builds.
#include "devices/sadc/sadc_format.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "digitizer/sadc_encoder.h"

namespace tremora {
namespace {

// The encoder hands its packets over as std::string, while the decoders take uint8_t. Copying byte
// by byte keeps markers such as 0x81 as 0x81 even where char is signed.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(SadcFormat, CommandsAndPacketSizes) {
    // 50 Hz unmarked and 100 Hz on a digitizer marked for 200 Hz share their first four bytes. Of
    // the six bytes compared the two commands differ in the fifth, 0 against 2.
    const SadcCommand start = SadcStartSecondPart(3, 50, false);
    EXPECT_EQ(std::vector<uint8_t>(start.bytes, start.bytes + 6), (std::vector<uint8_t>{0x84, 2, 2, 2, 0, 0}));
    const SadcCommand up = SadcStartSecondPart(4, 100, true);
    EXPECT_EQ(std::vector<uint8_t>(up.bytes, up.bytes + 6), (std::vector<uint8_t>{0x84, 2, 2, 2, 2, 0}));
    // 200 Hz on a digitizer not marked for it: divider 0, the second part is Stop.
    const SadcCommand zero = SadcStartSecondPart(1, 200, false), stop = SadcStopCommand();
    EXPECT_EQ(std::vector<uint8_t>(zero.bytes, zero.bytes + 6), std::vector<uint8_t>(stop.bytes, stop.bytes + 6));
    // The sizes follow from a header of 6 bytes, or 9 with date and time, and from 4 bytes per 16-
    // or 18-bit sample and 5 per 24-bit one: 1*50*4+6 = 206, 4*200*4+9 = 3209, 3*100*5+6 = 1506.
    EXPECT_EQ(SadcPacketLength(1, 50, 16, false), 206u);
    EXPECT_EQ(SadcPacketLength(4, 200, 18, true), 3209u);
    EXPECT_EQ(SadcPacketLength(3, 100, 24, false), 1506u);
    // Only the comparison matters here, not the unit of the two figures. Four channels fit at
    // 38400 baud even at 200 Hz, but at 14400 baud they are too much already at 100 Hz.
    EXPECT_LE(SadcCapacityNeed(4, 200), SadcLineCapacity("38400"));
    EXPECT_GT(SadcCapacityNeed(4, 200), SadcLineCapacity("14400"));
    EXPECT_GT(SadcCapacityNeed(4, 100), SadcLineCapacity("14400"));
}

TEST(SadcFormat, RevisionFromTheDigitsAfterTheLastV) {
    // The rows fix the parsing rules: the last V counts, at most three digits are read ("V1401"
    // gives 140), a V without digits is found with revision 0, and a lower-case v is not a V. In
    // "\x81V1401" the hex escape stops at V, which is no hex digit.
    struct Case {
        std::string answer;
        bool found;
        uint16_t revision;
    } cases[] = {{"SADC V161\r\n", true, 161}, {"VV139", true, 139}, {"\x81V1401", true, 140},
                 {"V", true, 0},               {"v161", false, 0},   {"", false, 0}};
    for (const Case& c : cases) {
        uint16_t revision = 0;
        EXPECT_EQ(ParseSadcRevision(c.answer, revision), c.found) << c.answer;
        // The value is compared where a V was found; for the other rows the test leaves open what
        // the output holds.
        if (c.found) EXPECT_EQ(revision, c.revision) << c.answer;
    }
}

TEST(SadcFormat, SamplesOfEveryResolutionFromTheirSevenBitBytes) {
    // The hand-made 16-bit cases of the protocol's table.
    const uint8_t minusOne[] = {0x81, 0, 0, 0, 0, 0, 0x82, 0x7F, 0x7F, 0x03};
    // Behind the six header bytes comes a marker with its high bit set, then the sample in groups
    // of seven bits, lowest first. 0x7F, 0x7F, 0x01 is 0x7F + (0x7F << 7) + (1 << 14) = 32767;
    // with 0x03 as the last byte all 16 bits are set, which is -1.
    const uint8_t top[] = {0x81, 0, 0, 0, 0, 0, 0x82, 0x7F, 0x7F, 0x01};
    int32_t v = 0;
    DecodeSadcChannel(minusOne, sizeof minusOne, 0, 16, 1, &v);
    EXPECT_EQ(v, -1);
    DecodeSadcChannel(top, sizeof top, 0, 16, 1, &v);
    EXPECT_EQ(v, 32767);

    struct Case {
        unsigned bits;
        int32_t low, high;
    } cases[] = {{16, -32768, 32767}, {18, -131072, 131071}, {24, -8388608, 8388607}};
    for (const Case& c : cases) {
        digitizer::SadcPacketContent p;
        p.bits = c.bits;
        // Both limits of the resolution are there to catch a wrong sign extension, and 127, 128
        // and -129 lie around the step from the first seven-bit group to the second. The two
        // channels differ, so a mix-up between them shows.
        p.channels = {{c.low, -1, 0, 1, c.high, 127, 128, -129}, {c.high, 0x5A5A & c.high, c.low / 3, 7, -7, 0, 255, -256}};
        std::vector<uint8_t> packet = Bytes(digitizer::SadcPacketBytes(p));
        // Two channels of 8 samples take 6+2*8*4 = 70 bytes at 16 and 18 bits and 6+2*8*5 = 86 at
        // 24. A wrong size ends the test here, since decoding such a packet would say little.
        ASSERT_EQ(packet.size(), SadcPacketLength(2, 8, c.bits, false)) << c.bits;
        for (unsigned ch = 0; ch < 2; ++ch) {
            std::vector<int32_t> got(8);
            DecodeSadcChannel(packet.data(), packet.size(), ch, c.bits, 8, got.data());
            EXPECT_EQ(got, p.channels[ch]) << c.bits << " bits, channel " << ch;
        }
    }
}

TEST(SadcFormat, MissingSamplesRepeatTheLastAndTheClockComesFromTheHeader) {
    digitizer::SadcPacketContent p;
    p.dateAndTime = true;
    p.time = MakeTime(2026, 12, 18, 21, 45, 7);
    p.gps = true;
    p.channels = {{10, 20, 30, 40}};
    std::vector<uint8_t> packet = Bytes(digitizer::SadcPacketBytes(p));
    ASSERT_EQ(packet.size(), SadcPacketLength(1, 4, 16, true));
    SadcPacketTime t = DecodeSadcPacketTime(packet.data());
    EXPECT_EQ(CompareTime(t.time, p.time), 0);
    EXPECT_TRUE(t.gps);
    // The third sample's marker destroyed: its bytes are skipped, the rest
    // shift up and the last value fills the end.
    packet[9 + 2 * 4] = 0x00;
    std::vector<int32_t> got(4);
    DecodeSadcChannel(packet.data(), packet.size(), 0, 16, 4, got.data());
    EXPECT_EQ(got, (std::vector<int32_t>{10, 20, 40, 40}));
    // The packet holds one channel, so channel index 3 finds no marker of its own. The buffer
    // still has 10, 20, 40, 40 from the call before, which shows that the zeros are really
    // written.
    DecodeSadcChannel(packet.data(), packet.size(), 3, 16, 4, got.data());
    EXPECT_EQ(got, (std::vector<int32_t>{0, 0, 0, 0})) << "a channel with no samples is 0";
}

// The noise cases are in the decoder noise table; here the packets the line
// damaged, which are taken as they came and are no loss, timed from when
// they were whole even when taken only after the bytes behind them.
TEST(SadcFormat, TheFramerTakesDamagedPacketsAsTheyCame) {
    digitizer::SadcPacketContent p;
    p.channels = {{10, 20, 30, 40}, {-1, -2, -3, -4}};
    const std::string good = digitizer::SadcPacketBytes(p);
    const size_t n = good.size();
    std::string lostMarker = good, startInside = good;
    lostMarker[6 + 4] = 0x00;
    startInside[6 + 4 * 3] = '\x81';
    struct Taken {
        std::string packet;
        bool hunted;
        size_t end;  // where it was whole in the stream
    };
    struct Case {
        const char* what;
        std::string stream;
        std::vector<Taken> taken;
    } cases[] = {
        {"a lost marker", lostMarker + good, {{lostMarker, false, n}, {good, false, 2 * n}}},
        {"a marker turned packet start", startInside + good, {{startInside, false, n}, {good, false, 2 * n}}},
        {"the same before a pause", good + startInside, {{good, false, n}, {startInside, false, 2 * n}}},
        {"noise before a damaged packet", "\x05" + lostMarker, {{lostMarker, true, n + 1}}},
    };
    for (const Case& c : cases)
        for (const size_t read : {size_t(1), size_t(5), c.stream.size()}) {
            SCOPED_TRACE(testing::Message() << c.what << ", reads of " << read);
            SadcFramer framer;
            StartSadcFramer(framer, 2, 4, 16, false);
            std::vector<Taken> taken;
            const auto take = [&] {
                taken.push_back({std::string(reinterpret_cast<const char*>(SadcPacket(framer)), n), framer.hunted,
                                 framer.received.millisecond});
                SadcDropPacket(framer);
            };
            for (size_t at = 0; at < c.stream.size(); at += read) {
                TimeStamp readNumber;
                readNumber.millisecond = static_cast<uint16_t>(at / read);
                SadcAppend(framer, reinterpret_cast<const uint8_t*>(c.stream.data() + at),
                           std::min(read, c.stream.size() - at), readNumber);
                while (SadcPacketReady(framer)) take();
            }
            if (SadcFramerPause(framer)) take();
            ASSERT_EQ(taken.size(), c.taken.size());
            for (size_t k = 0; k < taken.size(); ++k) {
                EXPECT_EQ(taken[k].packet, c.taken[k].packet) << k;
                EXPECT_EQ(taken[k].hunted, c.taken[k].hunted) << k;
                EXPECT_EQ(taken[k].end, (c.taken[k].end - 1) / read) << k << ": the read that made it whole";
            }
        }
}

}  // namespace
}  // namespace tremora
