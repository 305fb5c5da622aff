// The K2 driver end to end: frames from the simulator's encoder through a
// pseudo-terminal into the device thread and its reader, and the requests
// the station writes back, on simulated time.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "devices/k2/k2.h"
#include "devices/k2/k2_format.h"
#include "digitizer/k2_encoder.h"
#include "digitizer/simulator.h"
#include "tests/devices/serial_device_fixture.h"
#include "timesync/time_sync_status.h"

namespace tremora::test {
namespace {

using digitizer::K2Frame;

// Two seconds before a full minute, so that the third block is stamped 21:30:00 and the test can
// watch what happens as the minute turns.
const TimeStamp kFirst = MakeTime(2026, 12, 18, 21, 29, 58);
const std::string kName = "K2 at COM5";
// The length is given because the requests contain zero bytes, at which a string made from the
// pointer alone would end.
const std::string kType1(reinterpret_cast<const char*>(kK2Type1Request), kK2RequestSize);
const std::string kType3(reinterpret_cast<const char*>(kK2Type3Request), kK2RequestSize);

TimeStamp At(int s) {
    TimeStamp t = kFirst;
    AddSeconds(t, s);
    return t;
}
// The value tells channel, second and sample apart: channel 0, second 1, sample 1 gives -2 * (1000
// + 10 + 1) = -2022. It is always even, because the frames carry half of each value and an odd one
// could not come back.
int32_t Value(int c, int s, int i) { return 2 * (1000 * (c + 1) + 10 * s + i) * (i % 2 ? -1 : 1); }

// One frame holds one second of one channel, 100 samples. The start is turned into whole seconds
// and s is added, so a test can move the recorder's clock by passing another start.
std::string Data(int c, int s, const TimeStamp& first = kFirst) {
    std::vector<int32_t> samples;
    for (int i = 0; i < 100; ++i) samples.push_back(Value(c, s, i));
    const uint32_t seconds = digitizer::K2Seconds(TimeStampToMicros(first) / 1000000 + s);
    return K2Frame(kK2DataFrame, digitizer::K2DataPayload(c, seconds, 0, samples));
}
std::string Second(int s, int channels = 4) {
    std::string bytes;
    for (int c = 0; c < channels; ++c) bytes += Data(c, s);
    return bytes;
}
std::string Status(uint8_t bits) { return K2Frame(kK2StatusFrame, digitizer::K2StatusPayload(bits)); }

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one byte after each hit, so overlapping matches would count as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<uint8_t> Record(const K2Config& c) {
    std::vector<uint8_t> record(kK2CnfSize);
    EncodeK2Cnf(c, record.data());
    return record;
}

K2Config Config() {
    K2Config c;
    c.port = "COM5";
    return c;
}

class K2DeviceTest : public SerialDeviceTest {
protected:
    K2DeviceTest() { clockSpeed = 5; }
    // Everything the station wrote so far.
    std::string Written() {
        // Reading takes the bytes off the line, so they are gathered in the member. A test that
        // wants only later output has to call this once and then clear it.
        written += PtyReceive(line, 100000, 200);
        return written;
    }
    std::string written;
};

TEST_F(K2DeviceTest, DataFramesBecomeBlocksClosedByTheNextSecond) {
    K2Config config = Config();
    config.timeCorrection = -0.5;
    Start(kName, Record(config));
    EXPECT_EQ(PtyReceive(line, kK2RequestSize, 3000), kType1) << "the first thing the station says";

    // Channel 2's frame before the first channel-0 frame is ignored.
    Send(Data(1, 0) + Status(0x00) + Second(0));
    // Second 1: channel 2 missing, a channel the device does not have.
    Send(Data(0, 1) + Data(2, 1) + Data(5, 1) + Data(3, 1));
    // A block is closed by the channel-0 frame of the following second, so Data(0, 3) is needed to
    // bring out second 2 as the third block.
    Send(Second(2) + Data(0, 3));
    ASSERT_TRUE(consumer.UntilBlocks(3));
    // The block stamped 21:30:00 is at 21:29:59.5 once corrected: no request
    // after it; the one stamped 21:30:01 is at second 0 and brings one. (The
    // test is quick about it: a second without frames is a silence.)
    EXPECT_EQ(Occurrences(PtyReceive(line, 100000, 5), kType1), 0u);
    // This closes second 3, which has nothing but its channel-0 frame. It is the fourth block, and
    // the loop below checks only the first three.
    Send(Data(0, 4));
    ASSERT_TRUE(consumer.UntilBlocks(4));
    EXPECT_EQ(Occurrences(PtyReceive(line, 100000, 50), kType1), 1u);
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const Received& r = consumer.blocks[s];
        ASSERT_EQ(r.headers.size(), 4u);
        TimeStamp expected = At(s);
        SubtractSeconds(expected, 0.5);
        for (int c = 0; c < 4; ++c) {
            const SampleBlock& h = r.headers[c];
            EXPECT_EQ(CompareTime(h.time, expected), 0);
            EXPECT_EQ(h.timeQuality, kTimeQualitySynchronised);
            EXPECT_EQ(h.discontinuity, s == 0 ? 1u : 0u);
            // The missing channel still gets its header and 100 samples, marked as a gap and
            // filled with zeros; its neighbours keep their data.
            const bool gap = s == 1 && c == 1;
            EXPECT_EQ(h.gap, gap ? 1u : 0u) << c;
            for (int i = 0; i < 100; ++i) ASSERT_EQ(r.samples[c][i], gap ? 0 : Value(c, s, i)) << c << " " << i;
        }
    }
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 1u);
    ASSERT_TRUE(log.WaitFor(kName + ": Satellite fix OK.", 5));
    EXPECT_EQ(log.Count(kName + ": Satellite fix OK.", kLogInformation), 1);
}

TEST_F(K2DeviceTest, FramesFailingTheirChecksAreBadBlocksAndLeaveAGap) {
    Start(kName, Record(Config()));
    std::string badHeader = Data(0, 0);
    badHeader[3] = '\x01';
    std::string badPayload = Data(2, 1);
    // The new byte always differs from the old one, and neither 0x10 nor 0x11 is a frame mark
    // (0xC0) or an escape byte (0x5C), so the frame keeps its length and fails only its payload
    // check.
    badPayload[30] = static_cast<char>(badPayload[30] == 0x10 ? 0x11 : 0x10);
    // The frame with the bad header is an extra one, followed by a complete second 0, so it costs
    // no data. The bad payload stands in for channel index 2 of second 1 and leaves that gap.
    Send(badHeader + Second(0) + Data(0, 1) + Data(1, 1) + badPayload + Data(3, 1) + Data(0, 2));
    ASSERT_TRUE(consumer.UntilBlocks(2));
    ASSERT_TRUE(consumer.Until([&] { return consumer.Count(TM_BAD_BLOCK) == 2; }));
    EXPECT_EQ(consumer.blocks[1].headers[2].gap, 1u);
    EXPECT_EQ(consumer.blocks[1].headers[1].gap, 0u);
    EXPECT_EQ(log.Count(kName + ": Received a bad block from device.", kLogWarning), 2);
}

TEST_F(K2DeviceTest, TypeThreeRequestsGoOutEveryThreeSecondsWhileAcquiring) {
    ThreadId device = Start(kName, Record(Config()));
    consumer.For(10000);
    const size_t requests = Occurrences(Written(), kType3);
    // Ten seconds hold about three requests at one every three seconds. One more or less is
    // allowed for, since the wait need not begin with a request.
    EXPECT_GE(requests, 2u);
    EXPECT_LE(requests, 4u);
    MessageRecord reply;
    SyncRequest(device, TM_STOP, reply);
    // Requests written before the stop are read off the line and thrown away, so whatever turns up
    // in the next seven seconds, more than two periods, was sent after it.
    Written();
    written.clear();
    consumer.For(7000);
    EXPECT_EQ(Written(), "");
}

TEST_F(K2DeviceTest, ASilenceDropsTheBlockInAssemblyAndTheNextStartsAnew) {
    Start(kName, Record(Config()));
    Send(Second(0) + Second(1));
    // Two seconds were sent but only one block can come: second 1 is complete, yet no frame of
    // second 2 has closed it.
    ASSERT_TRUE(consumer.UntilBlocks(1));
    consumer.For(3000);
    EXPECT_EQ(consumer.Count(TM_COMM_LOST), 1u);
    EXPECT_EQ(log.Count(kName + ": Not receiving data.", kLogWarning), 1);
    Send(Second(5) + Second(6) + Data(0, 7));
    ASSERT_TRUE(consumer.UntilBlocks(3));
    // The extra wait gives a leftover block of second 1 time to show up as a fourth one.
    consumer.For(500);
    ASSERT_EQ(consumer.blocks.size(), 3u) << "second 1 was being assembled when the line fell silent";
    EXPECT_EQ(CompareTime(consumer.blocks[1].headers[0].time, At(5)), 0);
    EXPECT_EQ(consumer.blocks[1].headers[0].discontinuity, 1u);
    EXPECT_EQ(consumer.blocks[2].headers[0].discontinuity, 0u);
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 2u);
}

TEST_F(K2DeviceTest, ARecorderClockBefore2000IsReportedAndRecorded) {
    Start(kName, Record(Config()));
    const TimeStamp old = MakeTime(1995, 6, 1, 12, 0, 0);
    // The second frame only closes the block of the first. The wrong date is logged once for the
    // two frames, and the block is delivered with its 1995 time unchanged.
    Send(Data(0, 0, old) + Data(0, 1, old));
    ASSERT_TRUE(consumer.UntilBlocks(1));
    EXPECT_EQ(log.Count(kName + ": Device clock is incorrect!", kLogError), 1);
    EXPECT_EQ(consumer.blocks[0].headers[0].time.year, 1995);
}

TEST_F(K2DeviceTest, AsTimeSourceTheRecorderSetsTheClockFromItsTimeFrames) {
    K2Config config = Config();
    config.synchronize = 1;
    ThreadId device = Start(kName, Record(config));
    EXPECT_EQ(TimeSourceThread(), device);
    EXPECT_EQ(log.Count(kName + ": Synchronizing system clock.", kLogInformation), 1);
    Send(Second(0) + Status(0x00));
    ASSERT_TRUE(log.WaitFor(": Satellite fix OK.", 5));
    consumer.For(200);
    EXPECT_EQ(GetSyncStatus(device), kSyncFixOk);

    // A time frame 30 s ahead of the station: the clock is set to it + 0.7 s.
    const int64_t ahead = ClockNowMicros() / 1000000 + 30;
    Send(K2Frame(kK2TimeFrame, digitizer::K2TimePayload(digitizer::K2Seconds(ahead))));
    consumer.For(300);
    // The clock runs on during the 300 ms wait, hence the half second of tolerance. A clock that
    // had not been set would be about 30 s off.
    EXPECT_LT(std::abs(double(ClockNowMicros() - (ahead * 1000000 + 700000))) / 1e6, 0.5);

    // 0x12 is a status without a fix, while the earlier 0x00 counted as one, so this is a change
    // and gets logged and passed on.
    Send(Status(0x12));
    ASSERT_TRUE(log.WaitFor(": Satellite fix lost.", 5));
    consumer.For(200);
    EXPECT_EQ(GetSyncStatus(device), kSyncNoFix);
    ASSERT_FALSE(consumer.syncStatus.empty());
    EXPECT_EQ(consumer.syncStatus.back(), kSyncNoFix);
}

TEST_F(K2DeviceTest, TheSimulatorsSineArrivesBitExact) {
    Start(kName, Record(Config()));
    // A pseudo-terminal takes no line time, so on a loaded machine a second's
    // frames can come just after the reader's one-second limit: that play
    // shows a silence and is played again.
    std::string heard;
    // The messages are read in order: a lost line before the fourth data block spoils the play, as
    // do fewer than four blocks. A loss after the fourth does not matter, since the player stops
    // sending at some point anyway.
    auto silentBeforeFourBlocks = [&] {
        size_t data = 0;
        for (uint32_t m : consumer.messages) {
            if (m == TM_COMM_LOST) return true;
            if (m == TM_DATA && ++data == 4) return false;
        }
        return true;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Whatever is still on its way from the play before gets time to arrive, and is then
        // cleared out of both lists, so that blocks and messages describe the same play.
        consumer.For(300);
        consumer.blocks.clear();
        consumer.messages.clear();
        digitizer::Player player;
        player.fd = line.master;
        player.options.protocol = "k2";
        player.options.channels = 4;
        player.options.amplitude = 100000;
        // Five seconds for four blocks, as the last second played has no follower to close it.
        player.options.seconds = 5;
        std::thread playing([&] { digitizer::RunPlayer(player); });
        const bool got = consumer.UntilBlocks(4);
        // The thread uses the player by reference, so it must have ended before the player goes
        // out of scope and before its received bytes are read.
        player.stop = true;
        playing.join();
        heard += player.received;
        if (got && !silentBeforeFourBlocks()) break;
    }
    // The loop may also end after three spoiled plays, so the result is tested again before blocks
    // are indexed.
    ASSERT_GE(consumer.blocks.size(), 4u);
    ASSERT_FALSE(silentBeforeFourBlocks());
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(consumer.blocks[k].samples[c][i],
                          2 * digitizer::DigitizerSineSample(c, k * 100 + i, 100, 100000))
                    << k << " " << c << " " << i;
    EXPECT_NE(heard.find(kType1), std::string::npos) << "the simulator heard the station";
}

}  // namespace
}  // namespace tremora::test
