// The PS2400 decoder on byte strings built by the simulator's encoder.
#include "devices/ps2400/ps2400_format.h"

#include <gtest/gtest.h>

#include <random>

#include "digitizer/ps2400_encoder.h"
#include "tests/devices/frame_feed.h"

namespace tremora::test {
namespace {

using digitizer::Ps2400PacketBytes;
using digitizer::Ps2400PacketContent;
using digitizer::Ps2400RmcSentence;

// Checks the PS2400 decoder against packets whose content is known: sizes, sample values, the GPS
// state and the framing of a byte stream. Content describes a packet, the encoder turns it into
// bytes, and the decoder's answers are compared with the description. The number n goes into both
// markers, the sentence's seconds and the samples, so a decoded packet can be told from its
// neighbours. Content is changed before encoding where a good packet is wanted; a damaged one is
// made by changing its bytes afterwards.
Ps2400PacketContent Content(int n, int rate = 25, int bytes = 3) {
    Ps2400PacketContent p;
    p.bytesPerSample = bytes;
    p.markerA = p.markerB = static_cast<uint32_t>(n);
    p.sentence = Ps2400RmcSentence(MakeTime(2026, 12, 18, 21, 30, n % 60), true);
    p.channels.resize(3);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < rate; ++k) p.channels[c].push_back((k % 2 ? -1 : 1) * (10000 * (c + 1) + 100 * n + k));
    return p;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Ps2400Format, SizesAndSamplesOfThreeAndFourBytes) {
    // Both sizes leave 212 bytes beside the samples of the three channels: 887 - 75 * 3 * 3 and
    // 3212 - 250 * 3 * 4.
    EXPECT_EQ(Ps2400PacketSize(75, 3), 887u);
    EXPECT_EQ(Ps2400PacketSize(250, 4), 3212u);
    for (int bytes : {3, 4}) {
        SCOPED_TRACE(bytes);
        Ps2400PacketContent content = Content(7, 75, bytes);
        // The ends of the signed 24-bit and 32-bit ranges, where a wrong sign extension or a lost
        // byte would show. One sits early in the first channel, the other is the last sample of
        // the last channel.
        content.channels[0][3] = bytes == 3 ? -8388608 : INT32_MIN;
        content.channels[2][74] = bytes == 3 ? 8388607 : INT32_MAX;
        const std::string p = Ps2400PacketBytes(content);
        ASSERT_EQ(p.size(), Ps2400PacketSize(75, bytes));
        EXPECT_TRUE(Ps2400PacketGood(Bytes(p), p.size()));
        // Ps2400Sample counts channels from 1 but samples from 0; the content's channels start at
        // 0, hence c - 1.
        for (int c = 1; c <= 3; ++c)
            for (int k = 0; k < 75; ++k)
                ASSERT_EQ(Ps2400Sample(Bytes(p), bytes, k, c), content.channels[c - 1][k]) << c << " " << k;
    }
}

// Marker B at 0xFFFFFFFF gives NoGpsTime even when marker A equals it. Otherwise Dating needs
// equal markers and a readable date. The literal sentences carry 235958 and 090231, that is
// 23:59:58 on 9 February 2031.
TEST(Ps2400Format, TheMarkersAndTheSentenceGiveTheGpsState) {
    struct Case {
        const char* what;
        uint32_t a, b;
        std::string sentence;
        Ps2400Gps state;
    } cases[] = {
        {"equal markers, readable sentence", 5, 5, Ps2400RmcSentence(MakeTime(2031, 2, 9, 23, 59, 58), true),
         Ps2400Gps::Dating},
        {"a sentence without fix still dates", 5, 5, Ps2400RmcSentence(MakeTime(2031, 2, 9, 23, 59, 58), false),
         Ps2400Gps::Dating},
        {"a bad sentence checksum is not tested", 5, 5, "$GPRMC,235958,A,,,,,,,090231,,*00\r\n", Ps2400Gps::Dating},
        {"markers differ", 5, 6, Ps2400RmcSentence(MakeTime(2031, 2, 9, 23, 59, 58), true), Ps2400Gps::NotDating},
        {"an unreadable date", 5, 5, "$GPRMC,235958,A,,,,,,,0902xx,,*00\r\n", Ps2400Gps::NotDating},
        {"no time there", 5, 5, "", Ps2400Gps::NotDating},
        {"no GPS time", 0xFFFFFFFF, 0xFFFFFFFF, "", Ps2400Gps::NoGpsTime},
        {"no GPS time, other marker A", 3, 0xFFFFFFFF, "", Ps2400Gps::NoGpsTime},
    };
    for (const Case& c : cases) {
        Ps2400PacketContent content = Content(1);
        content.markerA = c.a;
        content.markerB = c.b;
        content.sentence = c.sentence;
        const std::string p = Ps2400PacketBytes(content);
        TimeStamp time;
        EXPECT_EQ(Ps2400GpsState(Bytes(p), time), c.state) << c.what;
        // The decoded time is compared for Dating alone; the other states put no demand on it.
        if (c.state == Ps2400Gps::Dating) EXPECT_EQ(CompareTime(time, MakeTime(2031, 2, 9, 23, 59, 58)), 0) << c.what;
    }
}

TEST(Ps2400Format, StreamsAreFramedWhateverTheirChunking) {
    const size_t size = Ps2400PacketSize(25, 3);
    auto check = [size](const uint8_t* p) { return Ps2400PacketGood(p, size); };
    // Reduces a stream to the markers of its frames, with -1 for a frame that fails the check, so
    // one vector states order, losses and bad frames. Byte 40 reads back n, which stays below 30
    // here and so fits one byte.
    auto feed = [&](const std::string& stream, const std::vector<size_t>& chunks) {
        std::vector<int> markers;
        for (const FoundFrame& f : FeedFrames(stream, Ps2400Sync(), size, check, chunks))
            markers.push_back(f.good ? static_cast<int>(Bytes(f.bytes)[40]) : -1);
        return markers;
    };
    const std::string p1 = Ps2400PacketBytes(Content(1)), p2 = Ps2400PacketBytes(Content(2)),
                      p3 = Ps2400PacketBytes(Content(3));
    std::string bad2 = p2;
    // One flipped bit and an unchanged length: the packet keeps its place in the stream and must
    // come out as -1 instead of vanishing.
    bad2[300] = static_cast<char>(bad2[300] ^ 4);
    // Leading garbage expects no -1, since bytes before the first packet are skipped without a
    // report. Its length 6 is spelled out because the literal holds a zero byte, at which the
    // plain string constructor would stop.
    struct Case {
        const char* what;
        std::string stream;
        std::vector<size_t> chunks;
        std::vector<int> markers;
    } cases[] = {
        {"whole packets", p1 + p2 + p3, {size}, {1, 2, 3}},
        {"leading garbage", std::string("MO\0MOD", 6) + p1 + p2, {size}, {1, 2}},
        {"a packet cut across two reads", p1 + p2, {100, size}, {1, 2}},
        {"a bad checksum between good packets", p1 + bad2 + p3, {size}, {1, -1, 3}},
        {"byte by byte", p1 + p2, {1}, {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(feed(c.stream, c.chunks), c.markers) << c.what;
    std::mt19937 random(5);
    std::string stream;
    std::vector<int> expected;
    for (int n = 0; n < 30; ++n) {
        stream += Ps2400PacketBytes(Content(n));
        expected.push_back(n);
    }
    std::vector<size_t> chunks;
    // Lengths run from 1 to 700: the 1 + rules out an empty chunk, and a read may end inside a
    // packet or reach into the next one.
    for (int k = 0; k < 100; ++k) chunks.push_back(1 + random() % 700);
    EXPECT_EQ(feed(stream, chunks), expected) << "random chunking";
}

}  // namespace
}  // namespace tremora::test
