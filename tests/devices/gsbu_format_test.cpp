// The GSBU decoder on byte strings built by the simulator's encoder.
#include "devices/gsbu/gsbu_format.h"

#include <gtest/gtest.h>

#include <random>

#include "digitizer/gsbu_encoder.h"

namespace tremora {
namespace {

using digitizer::GsbuPacketBytes;
using digitizer::GsbuPacketContent;

// The defaults of GsbuPacketContent supply the converter code and the quality. Tests that need
// others set them on the returned struct before encoding.
GsbuPacketContent Content(int channels, int rate, bool crc, int second = 0) {
    GsbuPacketContent c;
    c.time = MakeTime(2026, 12, 18, 21, 30, second, 0);
    c.crc = crc;
    c.channels.resize(channels);
    // The low byte of each word is zero, so a 16-bit model reads the number back exactly: sample 7
    // of the first channel at second 0 is 1007 << 8 and decodes to 1007.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < rate; ++i) c.channels[ch].push_back(((ch + 1) * 1000 + i + second) << 8);
    return c;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Feeds the stream in the given chunk sizes; returns the seconds of the good
// packets and the checks of every packet taken.
struct Taken {
    // The seconds come from packets that passed their check, so this list can be shorter than
    // checks, which also holds the refused ones.
    std::vector<int> seconds;
    std::vector<GsbuCheck> checks;
};
Taken Feed(const std::string& stream, size_t length, bool crc, const std::vector<size_t>& chunks) {
    GsbuFramer framer;
    StartGsbuFramer(framer, length);
    Taken taken;
    size_t at = 0, k = 0;
    while (at < stream.size()) {
        size_t n = std::min(chunks[k++ % chunks.size()], stream.size() - at);
        GsbuAppend(framer, reinterpret_cast<const uint8_t*>(stream.data() + at), n);
        at += n;
        while (GsbuPacketReady(framer)) {
            GsbuCheckResult r = CheckGsbuPacket(GsbuPacket(framer), length, crc, *FindGsbuModel("GBV-316"));
            if (!GsbuKeepPacket(framer, r.result == GsbuCheck::Ok)) continue;
            r = CheckGsbuPacket(GsbuPacket(framer), length, crc, *FindGsbuModel("GBV-316"));
            taken.checks.push_back(r.result);
            if (r.result == GsbuCheck::Ok) taken.seconds.push_back(GsbuPacketTime(GsbuPacket(framer)).second);
            GsbuDropPacket(framer);
        }
    }
    return taken;
}

// The length is 59 bytes, three for each sample of each channel, and then two for the checksum or
// four for the CRC. One channel at 100 gives 59 + 300 + 2 = 361, three give 59 + 900 + 4 = 963
// with the CRC. The encoder has to agree with the decoder on this.
TEST(GsbuFormat, PacketLengthsFollowChannelsRateAndCheck) {
    EXPECT_EQ(GsbuPacketLength(1, 100, false), 361u);
    EXPECT_EQ(GsbuPacketLength(3, 100, true), 963u);
    EXPECT_EQ(GsbuPacketLength(3, 250, false), 59u + 2250u + 2u);
    EXPECT_EQ(GsbuPacketBytes(Content(1, 100, false)).size(), 361u);
    EXPECT_EQ(GsbuPacketBytes(Content(3, 100, true)).size(), 963u);
}

TEST(GsbuFormat, StreamsAreFramedWhateverTheirChunking) {
    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "CRC-32" : "checksum");
        const size_t length = GsbuPacketLength(3, 25, crc);
        std::string good1 = GsbuPacketBytes(Content(3, 25, crc, 1));
        std::string good2 = GsbuPacketBytes(Content(3, 25, crc, 2));
        std::string good3 = GsbuPacketBytes(Content(3, 25, crc, 3));
        std::string bad = good2;
        bad[100] = static_cast<char>(bad[100] ^ 1);
        // The same flipped bit is reported under the name of the check in use, so the expected
        // result changes with the loop variable.
        const GsbuCheck badCheck = crc ? GsbuCheck::BadCrc : GsbuCheck::BadChecksum;
        struct Case {
            const char* what;
            std::string stream;
            std::vector<size_t> chunks;
            std::vector<int> seconds;
            size_t packets;
        };
        // Lengths are 286 bytes with the checksum and 288 with the CRC. Since the sizes repeat,
        // the cut case with the checksum reads 143, 286 and 143 bytes, so the second read ends one
        // packet and begins the next.
        const std::vector<Case> cases = {
            {"whole packets", good1 + good2 + good3, {length}, {1, 2, 3}, 3},
            {"leading noise with a lone G", "\x01G\x7FGGx" + good1 + good2, {length}, {1, 2}, 2},
            {"sync split across two reads", "noise" + good1, {4, 1, length}, {1}, 1},
            {"a packet cut in the middle", good1 + good2, {length / 2, length}, {1, 2}, 2},
            {"a bad packet between good ones", good1 + bad + good3, {length}, {1, 3}, 3},
            {"byte by byte", good1 + good2, {1}, {1, 2}, 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Taken taken = Feed(c.stream, length, crc, c.chunks);
            EXPECT_EQ(taken.seconds, c.seconds);
            EXPECT_EQ(taken.checks.size(), c.packets);
            // The damaged packet is the second of three, so its result is at index 1. The good one
            // after it proves that framing goes on behind a failed check.
            if (std::string(c.what).find("bad") != std::string::npos) EXPECT_EQ(taken.checks[1], badCheck);
        }
        // The fixed seed gives the same stream and chunks on each run, so a failure can be
        // repeated.
        std::mt19937 random(7);
        std::string stream;
        std::vector<int> expected;
        for (int s = 0; s < 40; ++s) {
            // Up to two bytes of noise stand before a packet. They contain no G and so cannot be
            // taken for the start of one.
            stream += std::string(random() % 3, 'x') + GsbuPacketBytes(Content(3, 25, crc, s));
            expected.push_back(s);
        }
        std::vector<size_t> chunks;
        // Sizes run from 1 to length + 40, so a read may hold a fraction of a packet or the end of
        // one together with the start of the next.
        for (int k = 0; k < 200; ++k) chunks.push_back(1 + random() % (length + 40));
        EXPECT_EQ(Feed(stream, length, crc, chunks).seconds, expected) << "random chunking";
    }
}

TEST(GsbuFormat, ChecksReportWhatDiffers) {
    const GsbuModel& gbv = *FindGsbuModel("GBV-316");
    GsbuPacketContent content = Content(3, 25, false);
    std::vector<uint8_t> p = Bytes(GsbuPacketBytes(content));
    GsbuCheckResult ok = CheckGsbuPacket(p.data(), p.size(), false, gbv);
    EXPECT_EQ(ok.result, GsbuCheck::Ok);
    // The last byte belongs to the stored checksum and not to the summed data. The computed value
    // therefore stays the same, while the received one differs in its lowest bit, which also shows
    // that the low byte is sent last.
    p.back() ^= 0x01;
    GsbuCheckResult bad = CheckGsbuPacket(p.data(), p.size(), false, gbv);
    EXPECT_EQ(bad.result, GsbuCheck::BadChecksum);
    EXPECT_EQ(bad.computed, ok.computed);
    EXPECT_EQ(bad.received, ok.computed ^ 1u);

    // The CRC register is sent as it stands, without the final complement.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the well-known CRC-32 of these nine digits with the final complement; undoing
    // it gives 0x340BC6D9.
    EXPECT_EQ(GsbuCrc32(digits, 9), ~0xCBF43926u);

    // The code need not state exactly the model's own resolution: GSR-18 accepts code 2, which
    // stands for 22 bits. A code without a meaning, such as 0 or 9, is refused with 0 indicated
    // bits.
    struct Case {
        const char* model;
        uint8_t code;
        GsbuCheck result;
        int indicated;
    } cases[] = {
        {"GBV-316", 1, GsbuCheck::Ok, 16},         {"GSR-24", 3, GsbuCheck::Ok, 24},
        {"GSR-24", 1, GsbuCheck::BadConverter, 16}, {"GBD-318", 4, GsbuCheck::Ok, 18},
        {"GSR-18", 2, GsbuCheck::Ok, 22},          {"GSR-18", 9, GsbuCheck::BadConverter, 0},
        {"GBV-116", 0, GsbuCheck::BadConverter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        content.converterCode = c.code;
        content.crc = true;
        // The packet is encoded again for each code, so its CRC is valid and the converter check
        // alone decides the result.
        std::vector<uint8_t> q = Bytes(GsbuPacketBytes(content));
        GsbuCheckResult r = CheckGsbuPacket(q.data(), q.size(), true, *FindGsbuModel(c.model));
        EXPECT_EQ(r.result, c.result);
        if (c.result == GsbuCheck::BadConverter) {
            EXPECT_EQ(r.indicatedBits, c.indicated);
            EXPECT_EQ(r.expectedBits, FindGsbuModel(c.model)->resolution);
        }
    }
}

TEST(GsbuFormat, SamplesKeepTheModelsResolution) {
    GsbuPacketContent content = Content(3, 25, false);
    // As an int32_t this is positive; the packet carries its low 24 bits, and the decoder extends
    // the sign from the top one.
    content.channels[0][0] = 0x800000;   // most negative 24-bit value
    content.channels[1][0] = 0x7FFFFF;
    content.channels[2][3] = -256;       // -1 at 16 bits
    content.channels[0][24] = 0x000100;  // 1 at 16 bits
    std::vector<uint8_t> p = Bytes(GsbuPacketBytes(content));
    const GsbuModel& gsr24 = *FindGsbuModel("GSR-24");
    const GsbuModel& gbv = *FindGsbuModel("GBV-316");
    // The last two numbers are the sample index and then the channel. The same three bytes are
    // read at the resolution of the model: 0x800000 is -8388608 at 24 bits, and without its low
    // eight bits -32768 at 16.
    EXPECT_EQ(GsbuSample(p.data(), 3, 0, 0, gsr24), -8388608);
    EXPECT_EQ(GsbuSample(p.data(), 3, 0, 0, gbv), -32768);
    EXPECT_EQ(GsbuSample(p.data(), 3, 0, 1, gsr24), 8388607);
    EXPECT_EQ(GsbuSample(p.data(), 3, 0, 1, gbv), 32767);
    EXPECT_EQ(GsbuSample(p.data(), 3, 3, 2, gbv), -1);
    EXPECT_EQ(GsbuSample(p.data(), 3, 24, 0, gbv), 1);
    // At 18 bits the six lowest bits fall away, so 0x100 becomes 4 where the 16-bit model reads 1.
    EXPECT_EQ(GsbuSample(p.data(), 3, 24, 0, *FindGsbuModel("GBD-318")), 4);
    EXPECT_EQ(GsbuSample(p.data(), 3, 5, 1, gbv), 2005);

    GsbuPacketContent one = Content(1, 25, false);
    std::vector<uint8_t> q = Bytes(GsbuPacketBytes(one));
    // With a single channel the samples follow each other directly, so the channel count has to
    // enter the position of a sample.
    EXPECT_EQ(GsbuSample(q.data(), 1, 7, 0, gbv), 1007);
}

TEST(GsbuFormat, TimeQualityAndFilterDelay) {
    GsbuPacketContent content = Content(1, 25, false);
    content.time = MakeTime(2031, 2, 9, 23, 59, 58, 987);
    // The two bytes differ, so a decoder that swapped them would return 0x3412.
    content.filterDelayMs = 0x1234;
    content.qualityCode = 6;
    std::vector<uint8_t> p = Bytes(GsbuPacketBytes(content));
    TimeStamp t = GsbuPacketTime(p.data());
    EXPECT_EQ(CompareTime(t, MakeTime(2031, 2, 9, 23, 59, 58, 987)), 0);
    EXPECT_EQ(t.millisecond, 987);
    EXPECT_EQ(GsbuFilterDelay(p.data()), 0x1234);
    EXPECT_EQ(GsbuQualityCode(p.data()), 6);

    struct Case {
        uint8_t code, quality;
        bool fix;
    } cases[] = {{7, 2, true}, {4, 1, false}, {5, 1, false}, {6, 1, false}, {0, 3, false}, {3, 3, false}, {8, 3, false}};
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, so the test fails if
        // GsbuTimeQuality leaves it untouched.
        bool fix = !c.fix;
        EXPECT_EQ(GsbuTimeQuality(c.code, fix), c.quality) << int(c.code);
        EXPECT_EQ(fix, c.fix) << int(c.code);
    }
}

TEST(GsbuFormat, ABufferThatWouldOverflowIsEmptiedFirst) {
    GsbuFramer framer;
    StartGsbuFramer(framer, 10000);  // longer than the buffer: never complete
    std::vector<uint8_t> chunk(4000, 'x');
    // The chunk opens like a packet, so the framer has a reason to keep its bytes instead of
    // skipping them as noise.
    chunk[0] = 'G';
    chunk[1] = 'B';
    EXPECT_EQ(GsbuAppend(framer, chunk.data(), chunk.size()), 0u);
    EXPECT_FALSE(GsbuPacketReady(framer));
    EXPECT_EQ(GsbuAppend(framer, chunk.data(), chunk.size()), 0u);
    // The buffer holds 8000 bytes and a third chunk would make 12000. That total is returned in
    // place of 0, the old bytes are dropped, and the new chunk alone remains.
    EXPECT_EQ(GsbuAppend(framer, chunk.data(), chunk.size()), 12000u);
    EXPECT_EQ(framer.buffer.size(), 4000u);
}

}  // namespace
}  // namespace tremora
