// The SEISAD18: its frame stream's pure parts, and the driver end to end
// over a pseudo-terminal on simulated time against the simulator's encoder.
#include <gtest/gtest.h>

#include "devices/seisad18/seisad18.h"
#include "devices/seisad18/seisad18_format.h"
#include "digitizer/seisad18_encoder.h"
#include "tests/devices/serial_device_fixture.h"

namespace tremora::test {
namespace {

TEST(Seisad18Format, SamplesConfigurationsAndDownload) {
    // A sample is three bytes, high byte first, with zero in the middle of the range: the value is
    // the unsigned number minus 0x800000. So 0x800000 is 0, 0x7FFFFF is -1, 0xFFFFFF is 8388607
    // and 0x000000 is -8388608.
    const uint8_t cases[][3] = {{0x80, 0, 0}, {0x7F, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0, 0, 0}};
    const int32_t values[] = {0, -1, 8388607, -8388608};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Seisad18Sample(cases[i]), values[i]) << i;
    const Seisad18Configuration* c = FindSeisad18Configuration(17);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->baud, 19200u);
    EXPECT_EQ(c->rate, 100u);
    EXPECT_EQ(c->gain, 4u);
    EXPECT_EQ(FindSeisad18Configuration(25), nullptr);
    // A configuration is told to the digitizer by the number of zero bytes sent, its own number
    // plus ten: configuration 5 is 15 zeros.
    EXPECT_EQ(Seisad18ConfigurationDownload(5), std::vector<uint8_t>(15, 0));
    // Whether a configuration may be used depends on the channel count too: with 12 channels 19 is
    // allowed, 22 and 3 are not. Four channels are refused with configuration 1.
    struct Allowed {
        unsigned channels, configuration;
        bool allowed;
    } allowed[] = {{3, 24, true}, {6, 7, false}, {9, 10, true}, {12, 22, false}, {12, 19, true}, {12, 3, false}, {4, 1, false}};
    for (const Allowed& a : allowed)
        EXPECT_EQ(Seisad18ConfigurationAllowed(a.channels, a.configuration), a.allowed) << a.channels << "/" << a.configuration;
}

TEST(Seisad18Format, ASecondChecksAgainstTheCheckBytesOfTheNext) {
    std::vector<std::vector<int32_t>> first(6), second(6);
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 25; ++i) {
            first[c].push_back(c * 1000 - i * 77);
            second[c].push_back(-c * 50 + i);
        }
    // The check bytes of a second travel in the second after it. So the encoder gets the sums of
    // the first second as part of b, while a has none to carry.
    digitizer::Seisad18SecondContent a{first, {}, 0}, b{second, digitizer::Seisad18Sums(first), 0};
    std::string bytes = digitizer::Seisad18SecondBytes(a) + digitizer::Seisad18SecondBytes(b);
    // Two seconds, two groups of three channels, 25 samples and one 12-byte frame per group and
    // sample: 2*2*25*12 = 1200 bytes.
    ASSERT_EQ(bytes.size(), 2u * 2 * 25 * 12);
    Seisad18Second s[2];
    for (int k = 0; k < 2; ++k) {
        // The second must be emptied and given its channels and rate before frames are added. With
        // 6 channels at 25 per second it is complete after 50 frames.
        EmptySeisad18Second(s[k], 6, 25);
        for (size_t f = 0; f < 50; ++f)
            AddSeisad18Frame(s[k], reinterpret_cast<const uint8_t*>(bytes.data()) + (k * 50 + f) * 12);
        EXPECT_TRUE(Seisad18SecondComplete(s[k]));
    }
    for (unsigned g = 0; g < 2; ++g) EXPECT_TRUE(Seisad18GroupChecks(s[0], s[1], g)) << g;
    for (int c = 0; c < 6; ++c)
        for (unsigned i = 0; i < 25; ++i) ASSERT_EQ(Seisad18SecondSample(s[0], c, i), first[c][i]);
    // One flipped bit in the sums kept with the first second no longer matches what the next one
    // carries for group 1. Group 0 has its own sums and still checks, so one bad group does not
    // cost the other.
    s[0].sums[1][2] ^= 1;
    EXPECT_FALSE(Seisad18GroupChecks(s[0], s[1], 1));
    EXPECT_TRUE(Seisad18GroupChecks(s[0], s[1], 0));
    EXPECT_EQ(Seisad18TimeStatus(s[1], 0), 0);
}

// The value tells where a sample came from: second 2, channel 1, sample 3 is -20103. With at most
// 100 samples per second the parts do not run into each other, and the alternating sign exercises
// negative values too.
int32_t Value(int second, int c, int i) { return (i % 2 ? -1 : 1) * (10000 * second + 100 * c + i); }

std::vector<std::vector<int32_t>> Samples(int second, int channels, int rate) {
    std::vector<std::vector<int32_t>> s(channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < rate; ++i) s[c].push_back(Value(second, c, i));
    return s;
}

// Builds second k with the check sums of second k-1, so seconds sent in sequence confirm one
// another. Second 0 carries the sums of a second -1 that is never sent.
std::string Second(int k, int channels, int rate, uint8_t status = 0) {
    digitizer::Seisad18SecondContent s;
    s.channels = Samples(k, channels, rate);
    s.previousSums = digitizer::Seisad18Sums(Samples(k - 1, channels, rate));
    s.timeStatus = status;
    return digitizer::Seisad18SecondBytes(s);
}

// The whole seconds from the framer: their bytes and the time they were recognised.
std::vector<std::pair<std::string, TimeStamp>> FramedSeconds(const std::vector<std::string>& reads, int channels,
                                                             int rate) {
    Seisad18Framer framer;
    StartSeisad18Framer(framer, channels, rate);
    std::vector<std::pair<std::string, TimeStamp>> seconds;
    for (size_t k = 0; k < reads.size(); ++k) {
        Seisad18Append(framer, reinterpret_cast<const uint8_t*>(reads[k].data()), reads[k].size(),
                       MakeTime(2026, 12, 18, 21, 0, static_cast<int>(k)));
        uint8_t frame[kSeisad18FrameSize];
        bool begins;
        TimeStamp time;
        while (Seisad18NextFrame(framer, frame, begins, time)) {
            if (begins) seconds.push_back({"", time});
            seconds.back().first.append(reinterpret_cast<const char*>(frame), sizeof frame);
        }
    }
    if (!seconds.empty() && seconds.back().first.size() < size_t(channels / 3 * rate) * kSeisad18FrameSize)
        seconds.pop_back();
    return seconds;
}

// Noise is passed over, and a second whose check bytes disagree is still
// taken when no second that agrees begins inside it (the other second may be
// the damaged one); each is timed from the read that brought its third 0x55.
TEST(Seisad18Format, TheFramerFindsEachSecondAndTimesItFromItsMark) {
    std::string damaged = Second(1, 3, 25);
    damaged[12 * 4 + 5] ^= 0x10;
    const std::string noiseWithMark = "\x01\x55\x55\x55\x02";
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::vector<std::pair<std::string, int>> seconds;  // and the read of the mark
    } cases[] = {
        {"a damaged second",
         {Second(0, 3, 25), damaged, "\x01\x55\x55\x02", Second(2, 3, 25), Second(3, 3, 25).substr(0, 5)},
         {{Second(0, 3, 25), 0}, {damaged, 1}, {Second(2, 3, 25), 3}}},
        {"noise holding a mark between seconds",
         {Second(0, 3, 25), Second(1, 3, 25), noiseWithMark, Second(2, 3, 25)},
         {{Second(0, 3, 25), 0}, {Second(1, 3, 25), 1}, {Second(2, 3, 25), 3}}},
        {"noise holding a mark before the first second",
         {noiseWithMark, Second(0, 3, 25), Second(1, 3, 25).substr(0, 40)},
         {{Second(0, 3, 25), 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto seconds = FramedSeconds(c.reads, 3, 25);
        ASSERT_EQ(seconds.size(), c.seconds.size());
        for (size_t k = 0; k < seconds.size(); ++k) {
            EXPECT_EQ(seconds[k].first, c.seconds[k].first) << k;
            EXPECT_EQ(seconds[k].second.second, c.seconds[k].second) << k;
        }
    }
}

class Seisad18DeviceTest : public SerialDeviceTest {
protected:
    // Brings the device to the point where it listens for frames. The port must be COM5, the name
    // under which SetUp opened the pseudo-terminal.
    ThreadId StartDigitizer(int channels, int configuration) {
        Seisad18Config c;
        c.channels = static_cast<uint8_t>(channels);
        c.port = "COM5";
        c.configuration = static_cast<uint8_t>(configuration);
        std::vector<uint8_t> record(kSeisad18CnfSize);
        EncodeSeisad18Cnf(c, record.data());
        ThreadId device = Start("SeisAD18 at COM5", record);
        // The configuration goes out before the reader empties the line.
        std::string heard;
        // The download may arrive in pieces, so they are collected until the expected count is
        // there; the limit of 50 rounds keeps a silent device from hanging the test.
        for (int i = 0; i < 50 && heard.size() < size_t(configuration) + 10; ++i) heard += PtyReceive(line, 4096, 100);
        EXPECT_EQ(heard, std::string(size_t(configuration) + 10, '\0'));
        // The reader empties the line after its download. Frames sent without this pause could be
        // thrown away with the old input, and the first second would be missing.
        ClockSleep(200);
        return device;
    }
};

TEST_F(Seisad18DeviceTest, EachSecondIsPublishedOnceTheNextConfirmsItBitExact) {
    StartDigitizer(3, 17);  // 19200 baud, 100 per second, one group
    // The two stray bytes in front put the stream out of step with the 12-byte frames, so the
    // reader has to find the frame start itself. Of second 3 the first 20 frames are enough: they
    // bring the check bytes that release second 2.
    Send("\x01\x02" + Second(0, 3, 100) + Second(1, 3, 100) + Second(2, 3, 100) + Second(3, 3, 100).substr(0, 20 * 12));
    ASSERT_TRUE(consumer.UntilBlocks(3));
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Received& r = consumer.blocks[k];
        ASSERT_EQ(r.headers.size(), 3u);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(r.headers[c].gap, 0u);
            // Only the first block after the start is marked as a discontinuity; the two after it
            // join on without a break.
            EXPECT_EQ(r.headers[c].discontinuity, k == 0 ? 1u : 0u);
            EXPECT_EQ(r.headers[c].timeQuality, kTimeQualitySynchronised);
            EXPECT_EQ(r.headers[c].time.millisecond, 0) << "a synchronised second is stamped on the whole second";
            for (int i = 0; i < 100; ++i) ASSERT_EQ(r.samples[c][i], Value(k, c, i)) << c << " " << i;
        }
    }
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 1u);
    EXPECT_EQ(consumer.Count(TM_BAD_BLOCK), 0u);
}

TEST_F(Seisad18DeviceTest, AGroupWhoseBytesDoNotAddUpBecomesGapBlocks) {
    StartDigitizer(6, 10);  // 19200 baud, 50 per second, two groups
    std::string first = Second(0, 6, 50);
    // Frames are 12 bytes, so this is byte 4 of frame 10. The frame keeps its place in the stream,
    // and the damage shows only when the sums of second 0 are compared with those second 1
    // carries.
    first[12 * 10 + 4] ^= 0x01;  // a sample byte of group 0
    Send(first + Second(1, 6, 50) + Second(2, 6, 50).substr(0, 20 * 12));
    ASSERT_TRUE(consumer.UntilBlocks(2));
    // Keeps consuming for a while after the second block, so that the bad block message, and a
    // wrongly repeated one, would be counted.
    consumer.For(200);
    const Received& bad = consumer.blocks[0];
    // Channels 0 to 2 form the bad group: they get gap blocks full of zeros, while channels 3 to 5
    // of the same second keep their data. The message is sent once for the second, not once per
    // channel.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(bad.headers[c].gap, 1u) << c;
        EXPECT_EQ(bad.samples[c], std::vector<int32_t>(50, 0));
    }
    for (int c = 3; c < 6; ++c) {
        EXPECT_EQ(bad.headers[c].gap, 0u) << c;
        EXPECT_EQ(bad.samples[c][7], Value(0, c, 7));
    }
    EXPECT_EQ(consumer.Count(TM_BAD_BLOCK), 1u);
    EXPECT_EQ(consumer.blocks[1].headers[0].gap, 0u);
    EXPECT_TRUE(log.WaitFor("SeisAD18 at COM5: Received a bad block from device.", 5));
}

TEST_F(Seisad18DeviceTest, SecondMarksInLineNoiseLoseNoSecond) {
    StartDigitizer(3, 4);  // 19200 baud, 25 per second, one group
    // Noise holding the three bytes that begin a second, and noise ending in two of them.
    Send(Second(0, 3, 25) + Second(1, 3, 25) + "\x01\x55\x55\x55\x02\x03" + Second(2, 3, 25) + "\x04\x55\x55" +
         Second(3, 3, 25) + Second(4, 3, 25).substr(0, 20 * 12));
    ASSERT_TRUE(consumer.UntilBlocks(4));
    consumer.For(200);
    ASSERT_EQ(consumer.blocks.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(consumer.blocks[k].headers[c].gap, 0u);
            for (int i = 0; i < 25; ++i) ASSERT_EQ(consumer.blocks[k].samples[c][i], Value(k, c, i)) << c << " " << i;
        }
    }
    EXPECT_EQ(consumer.Count(TM_BAD_BLOCK), 0u);
}

TEST_F(Seisad18DeviceTest, ASilenceIsOneCommLostAndTheConfigurationGoesOutAgain) {
    StartDigitizer(3, 16);
    Send(Second(0, 3, 100) + Second(1, 3, 100) + Second(2, 3, 100).substr(0, 20 * 12));
    ASSERT_TRUE(consumer.UntilBlocks(1));
    // Nothing is sent during these two simulated seconds. The loss must be reported once, however
    // long the silence goes on.
    consumer.For(2000);
    EXPECT_EQ(consumer.Count(TM_COMM_LOST), 1u);
    const std::string heard = PtyReceive(line, 4096, 200);
    // One download of configuration 16 is 16+10 = 26 zeros. More are allowed, since the device may
    // repeat it while the line stays silent.
    EXPECT_GE(heard.size(), 26u);
    EXPECT_EQ(heard.find_first_not_of('\0'), std::string::npos) << "only configuration downloads";
    // After the loss the first second again waits for the next and is a discontinuity.
    const size_t before = consumer.blocks.size();
    Send(Second(5, 3, 100) + Second(6, 3, 100).substr(0, 20 * 12));
    ASSERT_TRUE(consumer.UntilBlocks(before + 1));
    EXPECT_EQ(consumer.blocks.back().headers[0].discontinuity, 1u);
    // The block holds second 5, so the 20 frames of second 2 left from before the silence were not
    // joined with the new ones.
    EXPECT_EQ(consumer.blocks.back().samples[0][3], Value(5, 0, 3));
}

}  // namespace
}  // namespace tremora::test
