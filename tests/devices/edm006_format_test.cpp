// The EDM006 decoder on byte strings built by the simulator's encoder.
#include "devices/edm006/edm006_format.h"

#include <gtest/gtest.h>

#include <random>

#include "digitizer/edm006_encoder.h"
#include "tests/devices/frame_feed.h"

namespace tremora::test {
namespace {

// Sample k of channel c of packet n; negative and full-scale values included.
int32_t Value(int n, int c, int k) {
    // The two ends of the signed 24-bit range sit at fixed positions; sample 0 stays an ordinary
    // value, which Numbers relies on.
    if (k == 7) return -8388608;
    if (k == 8) return 8388607;
    return (k % 2 ? -1 : 1) * (100000 * c + 1000 * n + k);
}

// Masks each sample to 24 bits, so a negative value goes to the encoder as its two's complement,
// -1 as 0xFFFFFF for example. The decoder has to restore the sign.
std::string Packet(int n, int channels = 3) {
    std::vector<std::vector<int32_t>> samples(channels);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < 225 / channels; ++k) samples[c].push_back(Value(n, c + 1, k) & 0xFFFFFF);
    return digitizer::Edm006PacketBytes(samples);
}

// The packet number each frame carries (from sample 0 of channel 1), -1 for a bad one.
std::vector<int> Numbers(const std::vector<FoundFrame>& frames) {
    std::vector<int> n;
    // Sample 0 of channel 1 is 100000 + 1000 * n, so the remainder by 100000 divided by 1000 gives
    // n back; this works for packet numbers 0 to 99.
    for (const FoundFrame& f : frames)
        n.push_back(f.good ? Edm006Sample(reinterpret_cast<const uint8_t*>(f.bytes.data()), 3, 0, 1) % 100000 / 1000
                           : -1);
    return n;
}

// Chunks are the sizes of successive reads, and a size of 0 stands for a pause in the stream.
std::vector<int> Feed(const std::string& stream, const std::vector<size_t>& chunks) {
    return Numbers(FeedFrames(stream, Edm006Sync(), kEdm006PacketSize, Edm006PacketGood, chunks));
}

TEST(Edm006Format, SamplesOfOneAndThreeChannels) {
    const std::string three = Packet(4);
    ASSERT_EQ(three.size(), 768u);
    const auto* p = reinterpret_cast<const uint8_t*>(three.data());
    EXPECT_TRUE(Edm006PacketGood(p));
    for (int c = 1; c <= 3; ++c)
        for (int k = 0; k < 75; ++k) ASSERT_EQ(Edm006Sample(p, 3, k, c), Value(4, c, k)) << c << " " << k;
    const std::string one = Packet(5, 1);
    const auto* q = reinterpret_cast<const uint8_t*>(one.data());
    for (int k = 0; k < 225; ++k) ASSERT_EQ(Edm006Sample(q, 1, k, 1), Value(5, 1, k)) << k;
}

TEST(Edm006Format, EveryFixedFieldIsChecked) {
    const std::string good = Packet(1);
    // One flipped bit in one fixed byte must be enough for a refusal, so each offset starts from a
    // fresh good packet.
    for (size_t at : {0u, 1u, 2u, 3u, 30u, 31u, 32u, 33u, 34u, 35u, 36u, 37u, 38u, 87u, 88u, 89u, 90u}) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        EXPECT_FALSE(Edm006PacketGood(reinterpret_cast<const uint8_t*>(bad.data()))) << at;
    }
    std::string unchecked = good;
    // These offsets lie next to or near the checked ranges, apart from the last byte 767; damaging
    // all of them together must not matter.
    for (size_t at : {4u, 29u, 39u, 86u, 91u, 92u, 93u, 767u}) unchecked[at] = static_cast<char>(unchecked[at] ^ 0x40);
    EXPECT_TRUE(Edm006PacketGood(reinterpret_cast<const uint8_t*>(unchecked.data())));
}

TEST(Edm006Format, StreamsAreFramedWhateverTheirChunking) {
    const std::string p1 = Packet(1), p2 = Packet(2), p3 = Packet(3);
    std::string bad2 = p2;
    bad2[31] = 0x23;
    std::string badSync = p2;
    badSync[1] = 'X';
    struct Case {
        const char* what;
        std::string stream;
        std::vector<size_t> chunks;
        std::vector<int> numbers;
    };
    // A -1 is expected where a good packet came before, as the next 768 bytes are then taken as a
    // packet, damaged or not. Without one the search goes on to the next good packet. The garbage
    // string is given its length of 8 because it contains a NUL.
    const std::vector<Case> cases = {
        {"whole packets", p1 + p2 + p3, {768}, {1, 2, 3}},
        {"leading garbage with a false start", std::string("xxMOD\0yy", 8) + p1 + p2, {768}, {1, 2}},
        {"a packet cut across two reads", p1 + p2, {500, 768}, {1, 2}},
        {"a bad check between good packets", p1 + bad2 + p3, {768}, {1, -1, 3}},
        {"a damaged marker after a good packet is still a packet", p1 + badSync + p3, {768}, {1, -1, 3}},
        {"a bad packet before any good one is searched past", bad2 + p3, {768}, {3}},
        {"a cut packet is dropped at the pause", p1 + p2.substr(0, 700) + p3, {768, 700, 0, 768}, {1, 3}},
        {"byte by byte", p1 + p2, {1}, {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(Feed(c.stream, c.chunks), c.numbers) << c.what;

    std::mt19937 random(11);
    std::string stream;
    std::vector<int> expected;
    for (int n = 0; n < 30; ++n) {
        stream += Packet(n);
        expected.push_back(n);
    }
    std::vector<size_t> chunks;
    // Sizes run from 1 to 1000, about 500 on average, so 100 of them cover roughly 50000 bytes,
    // more than the 30 * 768 = 23040 in the stream.
    for (int k = 0; k < 100; ++k) chunks.push_back(1 + random() % 1000);
    EXPECT_EQ(Feed(stream, chunks), expected) << "random chunking";
}

}  // namespace
}  // namespace tremora::test
