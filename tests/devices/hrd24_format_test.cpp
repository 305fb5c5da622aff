// The HRD24 decoder and sample queues on byte strings built by the
// simulator's encoder.
#include "devices/hrd24/hrd24_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "devices/hrd24/hrd24_fifo.h"
#include "digitizer/hrd24_encoder.h"
#include "platform/clock.h"
#include "tests/devices/frame_feed.h"

namespace tremora::test {
namespace {

using digitizer::Hrd24DataPacket;
using digitizer::Hrd24PacketHead;

// The pointer borrows the string's own storage, so it holds only while that string lives and is
// not changed.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Differences of every width: small steps, then ever larger ones.
std::vector<int32_t> Samples(size_t n, int seed) {
    // With seed 1 the first values are -2, -4, -5, -5, -4, as the steps start at -3 and rise by
    // one. From k % 20 = 8 the steps are in the thousands (2680 at k = 8), and from 14 they are
    // 3000000 either way.
    std::vector<int32_t> s;
    int32_t v = seed;
    for (size_t k = 0; k < n; ++k) {
        // Large steps alternate, so that the values stay within 24 bits.
        const int32_t step = k % 20 < 8 ? int32_t(k % 7) - 3 : k % 20 < 14 ? 3000 - int32_t(k) * 40 : k % 2 ? 3000000 : -3000000;
        // Every fortieth value flips its sign instead of stepping. At k = 39 the value stands near
        // -3000000, so the flip makes a difference of almost 6000000, wider than any step.
        v = (k % 40 == 39) ? -v : v + step;
        s.push_back(v);
    }
    return s;
}

TEST(Hrd24Format, SizesCrcAndTheHead) {
    // A bundle takes 17 bytes and the rest of a packet 25, so 7 * 17 + 25 = 144 and 27 * 17 + 25 =
    // 484.
    EXPECT_EQ(Hrd24PacketSize(7), 144u);
    EXPECT_EQ(Hrd24PacketSize(27), 484u);
    // The digits 1 to 9 are the customary check input for a CRC. 0x2189 belongs to the CRC-16 with
    // polynomial 0x1021, bits reflected, and a start value of zero.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Hrd24Crc(digits, 9), 0x2189);
    Hrd24PacketHead head;
    head.seconds = 1797629400;  // 2026-12-18 21:30:00
    // The fraction counts ten-thousandths of a second: 2500 must come back as the 250000
    // microseconds that end the expected time.
    head.fraction = 2500;
    // Four different bytes, so that a swapped or lost byte shows.
    head.sequence = 0xDEADBEEF;
    head.channel = 5;
    size_t taken = 0;
    const std::string p = Hrd24DataPacket(head, 7, Samples(10, 1), 0, 0, taken);
    ASSERT_EQ(p.size(), 144u);
    EXPECT_TRUE(Hrd24PacketGood(Bytes(p), p.size()));
    EXPECT_EQ(Hrd24PacketType(Bytes(p)), kHrd24DataPacket);
    EXPECT_EQ(TimeStampToMicros(Hrd24PacketTime(Bytes(p))), 1797629400250000);
    EXPECT_EQ(Hrd24Sequence(Bytes(p)), 0xDEADBEEFu);
    EXPECT_EQ(Hrd24Channel(Bytes(p)), 5);
    // One flipped bit is tried in each of the two sync bytes, in the head, among the bundles and
    // in the packet's last byte; the check has to notice every one.
    for (size_t at : {size_t(0), size_t(1), size_t(10), size_t(100), size_t(143)}) {
        std::string bad = p;
        bad[at] = static_cast<char>(bad[at] ^ 0x08);
        EXPECT_FALSE(Hrd24PacketGood(Bytes(bad), bad.size())) << at;
    }
}

TEST(Hrd24Format, BundlesOfEveryWidthSumUpToTheSamples) {
    // Codes 1, 2, 3, 0: four 8-bit, two 16-bit and one 32-bit difference.
    std::string p(144, '\0');
    p[0] = static_cast<char>(0xAA);
    p[1] = static_cast<char>(0xBB);
    p[20] = 100;  // first sample value
    // 0x6C is 01 10 11 00 in bits, one code for each four-byte word, highest bits first. The words
    // give +1, -1, +2, -2, then 0x0010 and 0xFFF0 (+16, -16), then 0x00010000 (+65536), low byte
    // first. From the start value 100 this makes 101, 100, 102, 100, 116, 100, 65636. The last
    // word has code 0 and adds no sample.
    const uint8_t bundle[17] = {0x6C, 1, 0xFF, 2, 0xFE, 0x10, 0x00, 0xF0, 0xFF, 0x00, 0x00, 0x01, 0x00};
    std::copy(bundle, bundle + 17, p.begin() + 23);
    std::vector<int32_t> samples;
    Hrd24Samples(Bytes(p), 1, samples);
    EXPECT_EQ(samples, (std::vector<int32_t>{101, 100, 102, 100, 116, 100, 65636}));

    const std::vector<int32_t> all = Samples(400, -77);
    for (int bundles : {1, 7, 27}) {
        SCOPED_TRACE(bundles);
        size_t at = 0;
        std::vector<int32_t> decoded;
        while (at < all.size()) {
            // Each packet starts where the last one stopped, and the encoder is given the sample
            // before it, as the first difference is taken from that one; at the very start it is
            // 0.
            size_t taken = 0;
            const std::string packet =
                Hrd24DataPacket(Hrd24PacketHead{}, bundles, all, at, at == 0 ? 0 : all[at - 1], taken);
            // A packet that took nothing would leave the position unchanged and the loop would
            // never end.
            ASSERT_GT(taken, 0u);
            std::vector<int32_t> part;
            Hrd24Samples(Bytes(packet), bundles, part);
            ASSERT_EQ(part.size(), taken);
            decoded.insert(decoded.end(), part.begin(), part.end());
            at += taken;
        }
        EXPECT_EQ(decoded, all);
    }
}

TEST(Hrd24Format, TheFirstStatusBundleGivesTheGpsState) {
    struct Case {
        uint8_t state;
        Hrd24Gps gps;
    } cases[] = {{0, Hrd24Gps::Fix},   {1, Hrd24Gps::Fix},   {2, Hrd24Gps::NoFix},    {3, Hrd24Gps::NoFix},
                 {4, Hrd24Gps::NoFix}, {5, Hrd24Gps::Unknown}, {200, Hrd24Gps::Unknown}};
    for (const Case& c : cases) {
        // States 0 and 1 count as a fix and 2 to 4 as none; anything above, here 5 and 200, must
        // come out as unknown rather than as a lost fix.
        const std::string p = digitizer::Hrd24StatusPacket(Hrd24PacketHead{2}, 7, c.state);
        EXPECT_EQ(Hrd24GpsState(Bytes(p), 7), c.gps) << int(c.state);
    }
    const std::string filler = digitizer::Hrd24FillerPacket(Hrd24PacketHead{9}, 7);
    EXPECT_EQ(Hrd24GpsState(Bytes(filler), 7), Hrd24Gps::Unknown);
    EXPECT_EQ(Hrd24PacketType(Bytes(filler)), kHrd24FillerPacket);
}

TEST(Hrd24Format, StreamsAreFramedWhateverTheirChunking) {
    const size_t size = Hrd24PacketSize(7);
    auto check = [size](const uint8_t* p) { return Hrd24PacketGood(p, size); };
    // The sequence number also seeds the samples, so packets differ in content. How many of the 50
    // samples fitted does not matter here, since only sequence numbers are compared.
    auto packet = [](uint32_t sequence) {
        Hrd24PacketHead head;
        head.sequence = sequence;
        size_t taken;
        return Hrd24DataPacket(head, 7, Samples(50, int(sequence)), 0, 0, taken);
    };
    auto feed = [&](const std::string& stream, const std::vector<size_t>& chunks) {
        std::vector<int> sequences;
        for (const FoundFrame& f : FeedFrames(stream, Hrd24Sync(), size, check, chunks))
            sequences.push_back(f.good ? int(Hrd24Sequence(Bytes(f.bytes))) : -1);
        return sequences;
    };
    std::string bad = packet(2);
    // Byte 60 lies among the bundles, which run from byte 23 to 141. The sync bytes stay intact,
    // so the packet is still found but its CRC no longer fits.
    bad[60] = static_cast<char>(bad[60] ^ 1);
    struct Case {
        const char* what;
        std::string stream;
        std::vector<size_t> chunks;
        std::vector<int> sequences;
    } cases[] = {
        {"whole packets", packet(1) + packet(2) + packet(3), {size}, {1, 2, 3}},
        {"leading garbage", "\xAA\xAA\xBB\x00" + packet(1) + packet(2), {size}, {1, 2}},
        {"a packet cut across two reads", packet(1) + packet(2), {70, size}, {1, 2}},
        {"a bad CRC between good packets", packet(1) + bad + packet(3), {size}, {1, -1, 3}},
        {"byte by byte", packet(1) + packet(2), {1}, {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(feed(c.stream, c.chunks), c.sequences) << c.what;
    std::mt19937 random(9);
    std::string stream;
    std::vector<int> expected;
    for (int n = 0; n < 50; ++n) {
        stream += packet(uint32_t(n));
        expected.push_back(n);
    }
    std::vector<size_t> chunks;
    // Reads of 1 to 300 bytes end anywhere in a 144-byte packet and may span more than two. The
    // fixed seed repeats the same cuts on each run.
    for (int k = 0; k < 100; ++k) chunks.push_back(1 + random() % 300);
    EXPECT_EQ(feed(stream, chunks), expected) << "random chunking";
}

TEST(Hrd24Fifo, QueuesKeepTheTimeOfTheReadPositionAndRefuseBreaks) {
    // The results fit five times the larger of two numbers, the samples a second and 16 for each
    // bundle plus one: 5 * 113 = 565 and 5 * 200 = 1000.
    EXPECT_EQ(Hrd24FifoCapacity(7, 50), 565);
    EXPECT_EQ(Hrd24FifoCapacity(1, 200), 1000);
    Hrd24Fifo fifo;
    StartHrd24Fifo(fifo, 2, 10, 1);  // capacity 85
    const TimeStamp t0 = MakeTime(2026, 12, 18, 21, 30, 0);
    auto at = [&](double seconds) { return MicrosToTimeStamp(TimeStampToMicros(t0) + std::llround(seconds * 1e6)); };
    std::vector<int32_t> six = {1, 2, 3, 4, 5, 6}, eight = {7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(PutHrd24Samples(fifo, 0, t0, 999, six), Hrd24Put::Stored) << "after a reset any sequence";
    // At 10 samples a second the six samples last 0.6 s, so the time is right and only the number
    // is wrong. The refusal must leave the queue as it was, for 1000 is accepted next.
    EXPECT_EQ(PutHrd24Samples(fifo, 0, at(0.6), 1001, eight), Hrd24Put::SequenceBreak);
    EXPECT_EQ(PutHrd24Samples(fifo, 0, at(0.6), 1000, eight), Hrd24Put::Stored);
    EXPECT_FALSE(Hrd24FifoAllReady(fifo)) << "channel 2 has nothing yet";
    EXPECT_EQ(PutHrd24Samples(fifo, 1, at(5), 7, std::vector<int32_t>(10, -1)), Hrd24Put::Stored);
    ASSERT_TRUE(Hrd24FifoAllReady(fifo));

    Hrd24Second seconds[kHrd24FifoChannels];
    ASSERT_TRUE(TakeHrd24Seconds(fifo, seconds));
    EXPECT_EQ(CompareTime(seconds[0].time, t0), 0) << "the time belongs to the sample at the read position";
    EXPECT_TRUE(seconds[0].discontinuity);
    // The second joins two packets: all six samples of the first and four of the next. 11 to 14
    // stay queued.
    EXPECT_EQ(seconds[0].samples, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(CompareTime(seconds[1].time, at(5)), 0);
    EXPECT_FALSE(TakeHrd24Seconds(fifo, seconds)) << "four samples are left in channel 1";
    TimeStamp time;
    int32_t out[10];
    bool discontinuity = true;
    // Four samples were left and six come, just one second. The packet's first sample is at 1.4 s
    // and the read position four samples earlier, at 1.4 - 4 / 10 = 1.0 s.
    EXPECT_EQ(PutHrd24Samples(fifo, 0, at(1.4), 1001, six), Hrd24Put::Stored);
    ASSERT_TRUE(GetHrd24Second(fifo, 0, time, out, discontinuity));
    EXPECT_EQ(CompareTime(time, at(1)), 0) << "worked back from the packet's time";
    EXPECT_FALSE(discontinuity);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[9], 6);

    // The queue is empty and 1002 is the next number, so the count alone, one above the capacity
    // of 85, causes the refusal.
    EXPECT_EQ(PutHrd24Samples(fifo, 0, t0, 1002, std::vector<int32_t>(86, 0)), Hrd24Put::NoRoom);
    ResetHrd24Fifo(fifo);
    EXPECT_FALSE(Hrd24FifoAllReady(fifo));
    EXPECT_EQ(PutHrd24Samples(fifo, 0, t0, 5, std::vector<int32_t>(85, 0)), Hrd24Put::Stored) << "a full queue fits";
    EXPECT_EQ(PutHrd24Samples(fifo, 0, t0, 6, six), Hrd24Put::NoRoom);
    EXPECT_EQ(PutHrd24Samples(fifo, 6, t0, 6, six), Hrd24Put::NoRoom) << "no such channel";
}

}  // namespace
}  // namespace tremora::test
