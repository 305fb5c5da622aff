// The RD3/RD6 decoder on byte strings built by the simulator's encoder.
#include "devices/rd3/rd3_format.h"

#include <gtest/gtest.h>

#include <random>

#include "digitizer/rd3_encoder.h"
#include "tests/devices/frame_feed.h"

namespace tremora::test {
namespace {

using digitizer::Rd3FrameBytes;
using digitizer::Rd3Value;

// Frame n: sample k of channel c has mantissa 1000 c + 10 n + k (odd k negative) and exponent k % 4.
std::string Frame(int n, int channels = 3, int rate = 10) {
    // The loops count channels from 0, so c + 1 gives the channel number that the decoder uses.
    std::vector<std::vector<Rd3Value>> values(channels);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < rate; ++k)
            values[c].push_back({static_cast<int16_t>((k % 2 ? -1 : 1) * (1000 * (c + 1) + 10 * n + k)),
                                 static_cast<uint8_t>(k % 4)});
    return Rd3FrameBytes(values);
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Rd3Format, SizesChecksumAndTheValuesOfEveryChannel) {
    // Both sizes fit 24 bytes plus 7 bytes for three values: 24 + 50 * 7 = 374 and 24 + 100 * 14 =
    // 1424.
    EXPECT_EQ(Rd3FrameSize(3, 50), 374u);
    EXPECT_EQ(Rd3FrameSize(6, 100), 1424u);
    for (int channels : {3, 6}) {
        SCOPED_TRACE(channels);
        const std::string f = Frame(2, channels, 20);
        ASSERT_EQ(f.size(), Rd3FrameSize(channels, 20));
        EXPECT_TRUE(Rd3FrameGood(Bytes(f), f.size()));
        // The frame does not say which base its exponents use. The caller passes it, so the same
        // bytes are read here with both.
        for (int base : {8, 10})
            for (int c = 1; c <= channels; ++c)
                for (int k = 0; k < 20; ++k) {
                    // The 20 is 10 * n for frame 2. Channel 1, sample 3 has mantissa -1023 and
                    // exponent 3, which makes -523776 with base 8 and -1023000 with base 10.
                    int32_t expected = (k % 2 ? -1 : 1) * (1000 * c + 20 + k);
                    for (int e = 0; e < k % 4; ++e) expected *= base;
                    ASSERT_EQ(Rd3Sample(Bytes(f), channels, k, c, base), expected) << c << " " << k;
                }
        // A single flipped bit must be enough to refuse the frame, whether at its start, further
        // in or in its last byte.
        for (size_t at : {size_t(0), size_t(1), size_t(2), size_t(21), size_t(22), f.size() - 1}) {
            std::string bad = f;
            bad[at] = static_cast<char>(bad[at] ^ 0x10);
            EXPECT_FALSE(Rd3FrameGood(Bytes(bad), bad.size())) << at;
        }
    }
    // Mantissa 0xFFFE with exponent 3.
    const std::string f = Rd3FrameBytes({{{-2, 3}}, {{0, 0}}, {{0, 0}}});
    // The mantissa is signed: 0xFFFE counts as -2, not 65534. Format 3 scales it by 10 * 10 * 10,
    // the other formats by 8 * 8 * 8 = 512.
    EXPECT_EQ(Rd3Sample(Bytes(f), 3, 0, 1, Rd3ExponentBase(3)), -2000);
    for (int format : {1, 2, 4}) EXPECT_EQ(Rd3Sample(Bytes(f), 3, 0, 1, Rd3ExponentBase(format)), -1024);
}

TEST(Rd3Format, StreamsAreFramedWhateverTheirChunking) {
    const size_t size = Rd3FrameSize(3, 10);
    auto check = [size](const uint8_t* p) { return Rd3FrameGood(p, size); };
    // Lists the frame numbers found, with -1 for a frame that fails the check. The number is read
    // back from sample 0 of channel 1, whose exponent is 0, so the base does not matter: frame 2
    // holds 1020, and 1020 % 1000 / 10 is 2. This works for numbers below 100.
    auto feed = [&](const std::string& stream, const std::vector<size_t>& chunks) {
        std::vector<int> numbers;
        for (const FoundFrame& f : FeedFrames(stream, Rd3Sync(), size, check, chunks))
            numbers.push_back(f.good ? Rd3Sample(Bytes(f.bytes), 3, 0, 1, 8) % 1000 / 10 : -1);
        return numbers;
    };
    const std::string f1 = Frame(1), f2 = Frame(2), f3 = Frame(3);
    // Two kinds of damage, in the second byte and further inside the frame. Both leave the length
    // alone and must be reported as -1 in the frame's place, with the next frame found intact.
    std::string badSync = f2;
    badSync[1] = 0x17;
    std::string badSum = f2;
    badSum[30] = static_cast<char>(badSum[30] + 1);
    // The garbage ends in 0xAA directly before the first frame, so the search must drop that byte
    // without losing the frame behind it. Skipped garbage gives no -1.
    struct Case {
        const char* what;
        std::string stream;
        std::vector<size_t> chunks;
        std::vector<int> numbers;
    } cases[] = {
        {"whole frames", f1 + f2 + f3, {size}, {1, 2, 3}},
        {"leading garbage with a lone sync byte", "\xAA\x01\xAA" + f1 + f2, {size}, {1, 2}},
        {"a frame cut across two reads", f1 + f2, {7, size}, {1, 2}},
        {"a bad checksum between good frames", f1 + badSum + f3, {size}, {1, -1, 3}},
        {"a bad second byte after a good frame", f1 + badSync + f3, {size}, {1, -1, 3}},
        {"byte by byte", f1 + f2, {1}, {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(feed(c.stream, c.chunks), c.numbers) << c.what;
    // A fixed seed keeps the chunk lengths the same from run to run, so a failure can be repeated.
    std::mt19937 random(3);
    std::string stream;
    std::vector<int> expected;
    for (int n = 0; n < 40; ++n) {
        // The remainder keeps the numbers within the two digits that feed can read back.
        stream += Frame(n % 100);
        expected.push_back(n % 100);
    }
    std::vector<size_t> chunks;
    for (int k = 0; k < 100; ++k) chunks.push_back(1 + random() % 200);
    EXPECT_EQ(feed(stream, chunks), expected) << "random chunking";
}

}  // namespace
}  // namespace tremora::test
