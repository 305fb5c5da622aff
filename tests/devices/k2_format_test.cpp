// The K2 decoder on byte strings built by the simulator's encoder.
#include "devices/k2/k2_format.h"

#include <gtest/gtest.h>

#include <random>

#include "digitizer/k2_encoder.h"

namespace tremora {
namespace {

using digitizer::K2DataPayload;
using digitizer::K2Frame;

// Ramp(10) runs 10, 4, 30, -8 and so on, swinging wider with each sample. The steps are even,
// because a code holds half of a value or difference.
std::vector<int32_t> Ramp(int32_t first) {
    std::vector<int32_t> s;
    for (int i = 0; i < 100; ++i) s.push_back(first + 2 * i * (i % 2 ? -3 : 5));
    return s;
}

// The frames completed when the stream is fed in the given chunk sizes.
std::vector<std::vector<uint8_t>> Feed(const std::string& stream, const std::vector<size_t>& chunks) {
    K2Framer framer;
    StartK2Framer(framer);
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0, k = 0;
    while (at < stream.size()) {
        // The chunk sizes are used in turn and start over when the list is used up; the last chunk
        // is cut to what is left of the stream.
        size_t n = std::min(chunks[k++ % chunks.size()], stream.size() - at);
        // Each finished frame is copied out at once, because the framer goes on to use the same
        // buffer for the next one.
        for (size_t i = 0; i < n; ++i)
            if (K2Take(framer, static_cast<uint8_t>(stream[at + i]))) frames.push_back(framer.frame);
        at += n;
    }
    return frames;
}

TEST(K2Format, FramesAreFoundAndUnescapedWhateverTheChunking) {
    // -8388608 is sent as C0 00 00 and 0x5C bytes appear in the seconds: both travel escaped.
    std::vector<int32_t> samples = Ramp(-8388608);
    std::string data = K2Frame(0x8A, K2DataPayload(2, 0x5C5C5CC0, 0xC05C, samples));
    std::string status = K2Frame(0x81, digitizer::K2StatusPayload(0x12));
    // These two make sure that the stream really contains both escape pairs. Without them the test
    // could pass with no unescaping done, and the cut after an escape byte would have no place to
    // fall.
    ASSERT_NE(data.find("\x5C\xDD"), std::string::npos);
    ASSERT_NE(data.find("\x5C\xDC"), std::string::npos);
    struct Case {
        const char* what;
        std::string stream;
        std::vector<size_t> chunks;
        size_t frames;
    } cases[] = {
        {"whole", data + status, {4096}, 2},
        {"leading noise", std::string("\x01\x5C\xDD\xC0\xC0", 5) + data, {4096}, 1},
        {"byte by byte", data + status + data, {1}, 3},
        {"cut after an escape byte", data, {data.find("\x5C\xDD") + 1, 4096}, 1},
        {"random pieces", data + status + data + status, {3, 17, 1, 250, 2}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> frames = Feed(c.stream, c.chunks);
        ASSERT_EQ(frames.size(), c.frames);
        for (const std::vector<uint8_t>& f : frames) {
            EXPECT_TRUE(K2HeaderGood(f));
            EXPECT_TRUE(K2PayloadGood(f));
        }
        const std::vector<uint8_t>& f = frames[0];
        if (K2FrameType(f) != 0x8A) continue;
        const uint8_t* payload;
        size_t size;
        ASSERT_TRUE(K2Payload(f, payload, size));
        K2Data d;
        ASSERT_TRUE(DecodeK2Data(payload, size, d));
        EXPECT_EQ(d.channel, 2);
        EXPECT_EQ(d.seconds, 0x5C5C5CC0u);
        EXPECT_EQ(d.milliseconds, 0xC05C);
        EXPECT_TRUE(d.samplesGood);
        EXPECT_EQ(std::vector<int32_t>(d.samples, d.samples + 100), samples);
    }
    std::mt19937 random(3);
    std::string stream;
    // Up to three stray bytes stand before each frame. They must neither count as a frame nor
    // spoil the one behind them, so exactly 30 come out.
    for (int k = 0; k < 30; ++k) stream += std::string(random() % 4, '\x07') + data;
    std::vector<size_t> chunks;
    for (int k = 0; k < 100; ++k) chunks.push_back(1 + random() % 300);
    EXPECT_EQ(Feed(stream, chunks).size(), 30u);
}

TEST(K2Format, DamagedFramesFailTheirChecksAndLongOnesAreDropped) {
    std::string data = K2Frame(0x8A, K2DataPayload(0, 1000, 0, Ramp(10)));
    std::string header = data, payload = data;
    header[4] = static_cast<char>(header[4] + 1);
    // The byte is sure to change, and neither value is a frame mark or an escape byte, so the
    // frame still ends where it did.
    payload[40] = static_cast<char>(payload[40] == 0x10 ? 0x11 : 0x10);
    std::vector<std::vector<uint8_t>> frames = Feed(header + payload, {4096});
    // The framer hands over damaged frames as well; judging them is left to the two checks. Each
    // covers its own part, as the second frame shows with a good header and a bad payload.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(K2HeaderGood(frames[0]));
    EXPECT_TRUE(K2HeaderGood(frames[1]));
    EXPECT_FALSE(K2PayloadGood(frames[1]));

    // The long frame has 3100 bytes of content. The framer has to give it up and still find the
    // good frame that follows.
    std::string longFrame = "\xC0\x8A" + std::string(3100, '\x01') + "\xC0\xC0";
    EXPECT_EQ(Feed(longFrame + data, {4096}).size(), 1u) << "a frame past 3072 bytes is dropped";
}

TEST(K2Format, CompressedCodes) {
    // A set top bit marks a three-byte code with a 23-bit signed value, a clear one a two-byte
    // code with a 15-bit signed difference; both are doubled. 0xC00000 holds -4194304 and gives
    // -8388608. 0x7FFF holds -1 and lowers by 2, so the sample after 2 is 0.
    struct Case {
        std::vector<uint8_t> codes;
        int count;      // codes in the bytes; 2-byte zero differences make up the 100
        int32_t value;  // of the last code's sample
    } cases[] = {
        {{0xC0, 0x00, 0x00}, 1, -8388608},
        {{0xFF, 0xFF, 0xFF}, 1, -2},
        {{0x80, 0x00, 0x01}, 1, 2},
        {{0x80, 0x00, 0x01, 0x7F, 0xFF}, 2, 0},        // lowers by 2
        {{0x80, 0x00, 0x01, 0x3F, 0xFF}, 2, 32768},    // raises by 32766
        {{0x80, 0x00, 0x01, 0x40, 0x00}, 2, -32766},   // lowers by 32768
    };
    for (const Case& c : cases) {
        // The codes start at byte 16. The payload is filled up with two-byte zeros, differences of
        // nothing, so sample 99 must still equal the last value coded.
        std::vector<uint8_t> p(16, 0);
        p.insert(p.end(), c.codes.begin(), c.codes.end());
        p.resize(p.size() + 2 * size_t(100 - c.count), 0);
        K2Data d;
        ASSERT_TRUE(DecodeK2Data(p.data(), p.size(), d));
        EXPECT_TRUE(d.samplesGood);
        EXPECT_EQ(d.samples[c.count - 1], c.value);
        EXPECT_EQ(d.samples[99], c.value);
    }
    // The 199 code bytes are one three-byte code, marked by the 0x80, and 98 two-byte ones.
    // Decoding still returns true; only samplesGood tells that one of the 100 samples is lacking.
    std::vector<uint8_t> shortPayload(16 + 3 + 2 * 98, 0);
    shortPayload[16] = 0x80;
    K2Data d;
    ASSERT_TRUE(DecodeK2Data(shortPayload.data(), shortPayload.size(), d));
    EXPECT_FALSE(d.samplesGood) << "99 codes only";
}

TEST(K2Format, StatusBitsTimesAndRequests) {
    // With bit 0x10 clear the quality is 2, whatever the others say (0xEF). With it set, the low
    // three bits decide: 4 and 7 give 3, 2 gives 1, and 0 and 3 give 0. The bits above 0x10 play
    // no part in 0xFA.
    struct Case {
        uint8_t bits, quality;
    } cases[] = {{0x00, 2}, {0xEF, 2}, {0x14, 3}, {0x17, 3}, {0x13, 0}, {0x10, 0}, {0x12, 1}, {0xFA, 1}};
    for (const Case& c : cases) EXPECT_EQ(K2StatusQuality(c.bits), c.quality) << int(c.bits);
    // Recorder seconds count from the start of 1980, and the second argument adds milliseconds.
    // The next line goes through K2Seconds, which turns Unix seconds into that count.
    EXPECT_EQ(CompareTime(K2Time(0, 250), MakeTime(1980, 1, 1, 0, 0, 0, 250)), 0);
    EXPECT_EQ(CompareTime(K2Time(digitizer::K2Seconds(1797635400), 0), MakeTime(2026, 12, 18, 23, 10, 0)), 0);
    // Both lengths are spelled out because the requests contain zero bytes; without them the
    // comparison would stop at the third byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kK2Type1Request), kK2RequestSize),
              std::string("\xC0\x01\x00\x00\x01\x00\x00\x00\x00\x02\x00\x00\xC0\xC0", 14));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kK2Type3Request), kK2RequestSize),
              std::string("\xC0\x03\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\xC0\xC0", 14));
}

}  // namespace
}  // namespace tremora
