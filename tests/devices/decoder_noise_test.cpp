// Every decoder on bytes that are mostly noise and damaged frames: nothing
// crashes, reads outside what it was given, or takes noise for a good frame.
#include <gtest/gtest.h>

#include <random>

#include "devices/dm24/dm24_format.h"
#include "devices/gsbu/gsbu_format.h"
#include "devices/k2/k2_format.h"
#include "digitizer/dm24_encoder.h"
#include "digitizer/gsbu_encoder.h"
#include "digitizer/k2_encoder.h"

namespace tremora {
namespace {

// Good frames with some of their bytes changed, between runs of random bytes.
std::string Noise(std::mt19937& random, const std::string& frame, size_t bytes) {
    // Each round adds a copy of the frame with up to three bytes overwritten, then 0 to 599 random
    // bytes. About one copy in four is left unchanged, which is why the tests can expect some good
    // frames. The size is checked between rounds only, so the result can be longer than asked.
    std::string out;
    while (out.size() < bytes) {
        std::string f = frame;
        for (int k = random() % 4; k > 0; --k) f[random() % f.size()] = static_cast<char>(random());
        out += f;
        for (int k = random() % 600; k > 0; --k) out += static_cast<char>(random());
    }
    return out;
}

TEST(DecoderNoise, GsbuPacketsFromNoise) {
    // A fixed seed, with the generator's output used directly, gives the same stream on every run
    // and platform.
    std::mt19937 random(11);
    digitizer::GsbuPacketContent p;
    p.time = MakeTime(2026, 12, 18, 21, 0, 0);
    p.channels.assign(3, std::vector<int32_t>(100, 77 << 8));
    const std::string stream = Noise(random, digitizer::GsbuPacketBytes(p), 1 << 20);
    // Has to agree with the three channels of 100 samples filled in above, since the framer is
    // told this length in advance.
    const size_t length = GsbuPacketLength(3, 100, false);
    GsbuFramer framer;
    StartGsbuFramer(framer, length);
    size_t good = 0;
    int64_t sum = 0;
    for (size_t at = 0; at < stream.size();) {
        // Pieces of 1 to length bytes, cut to what is left, so packets arrive split at arbitrary
        // places.
        size_t n = std::min<size_t>(1 + random() % length, stream.size() - at);
        GsbuAppend(framer, reinterpret_cast<const uint8_t*>(stream.data() + at), n);
        at += n;
        while (GsbuPacketReady(framer)) {
            const uint8_t* packet = GsbuPacket(framer);
            if (CheckGsbuPacket(packet, length, false, *FindGsbuModel("GBV-316")).result == GsbuCheck::Ok) {
                ++good;
                // Reads from accepted packets only. The sum is checked at the end, so these reads
                // have a visible result.
                sum += GsbuPacketTime(packet).year + GsbuSample(packet, 3, 99, 2, *FindGsbuModel("GBV-316"));
            }
            // Good and bad packets are both dropped; otherwise the loop would meet the same one
            // again.
            GsbuDropPacket(framer);
        }
    }
    EXPECT_GT(good, 0u);
    EXPECT_NE(sum, 0);
}

TEST(DecoderNoise, Dm24BlocksOfAnyLength) {
    std::mt19937 random(12);
    digitizer::Dm24DataContent c;
    c.streamId = "T001Z2";
    c.samples.assign(100, 5);
    const std::string block = digitizer::Dm24DataBlock(c);
    Dm24Block d;
    size_t decoded = 0;
    for (int k = 0; k < 20000; ++k) {
        // The length runs from 0 to the whole block, as the modulus is one more than its size. An
        // empty piece skips the damage loop, whose index would otherwise be taken modulo zero.
        std::string b = block.substr(0, random() % (block.size() + 1));
        for (int m = random() % 4; m > 0 && !b.empty(); --m) b[random() % b.size()] = static_cast<char>(random());
        decoded += DecodeDm24Block(reinterpret_cast<const uint8_t*>(b.data()), b.size(), d);
        // Checked after failed decodes as well, because d is reused from round to round.
        EXPECT_LE(d.samples.size(), 4u * 255);
    }
    EXPECT_GT(decoded, 0u);
}

TEST(DecoderNoise, K2FramesFromNoise) {
    std::mt19937 random(13);
    // The lowest 24-bit value, -2^23, which comes out right only if the sign is extended.
    std::vector<int32_t> samples(100, -8388608);
    const std::string stream =
        Noise(random, digitizer::K2Frame(kK2DataFrame, digitizer::K2DataPayload(1, 5, 0, samples)), 1 << 20);
    K2Framer framer;
    StartK2Framer(framer);
    size_t frames = 0, good = 0;
    for (unsigned char byte : stream) {
        if (!K2Take(framer, byte)) continue;
        ++frames;
        EXPECT_LE(framer.frame.size(), kK2MaxFrame);
        const uint8_t* payload;
        size_t size;
        K2Data data;
        // The order matters: payload and size are set by K2Payload, and data by DecodeK2Data, so
        // each later test runs only after the earlier ones have succeeded.
        if (K2HeaderGood(framer.frame) && K2Payload(framer.frame, payload, size) && DecodeK2Data(payload, size, data) &&
            K2PayloadGood(framer.frame) && data.samplesGood)
            good += data.samples[0] == -8388608;
    }
    // Some complete frames must fail the checks, which shows that the damage reached them.
    EXPECT_GT(frames, good);
    EXPECT_GT(good, 0u);
}

}  // namespace
}  // namespace tremora
