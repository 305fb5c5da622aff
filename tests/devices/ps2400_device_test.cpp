// The PS2400 driver end to end: packets from the simulator's encoder through a
// pseudo-terminal into the device thread and its reader, on simulated time.
#include <gtest/gtest.h>

#include "devices/ps2400/ps2400.h"
#include "digitizer/ps2400_encoder.h"
#include "digitizer/simulator.h"
#include "tests/devices/serial_device_fixture.h"
#include "timesync/time_sync_status.h"

namespace tremora::test {
namespace {

using digitizer::Ps2400PacketBytes;
using digitizer::Ps2400PacketContent;

// Packet, channel and sample can be read from the value: packet 1, channel 1, sample 1 is -(10000
// + 100 + 1) = -10101. The changing sign tests negative numbers as well.
int32_t Value(int n, int c, int k) { return (k % 2 ? -1 : 1) * (10000 * c + 100 * n + k); }

// Packet n; dated by its sentence at the given time, or without GPS time.
std::string Packet(int n, const TimeStamp* dated, int rate = 75, int bytes = 3) {
    Ps2400PacketContent p;
    p.bytesPerSample = bytes;
    if (dated) {
        // A dated packet has two equal markers and a sentence with the time; an undated one has
        // unequal markers and no sentence.
        p.markerA = p.markerB = static_cast<uint32_t>(n);
        p.sentence = digitizer::Ps2400RmcSentence(*dated, true);
    } else {
        p.markerA = 7;
        p.markerB = 0xFFFFFFFF;
    }
    p.channels.resize(3);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < rate; ++k) p.channels[c].push_back(Value(n, c + 1, k));
    return Ps2400PacketBytes(p);
}

std::vector<uint8_t> Record(const Ps2400Config& c) {
    std::vector<uint8_t> record(kPs2400CnfSize);
    EncodePs2400Cnf(c, record.data());
    return record;
}

Ps2400Config Config() {
    Ps2400Config c;
    c.port = "COM5";
    // Not zero, so that a test can tell whether the correction was applied to a time or left out.
    c.timeCorrection = 0.5;
    return c;
}

class Ps2400DeviceTest : public SerialDeviceTest {
protected:
    // Sends a packet and returns the station clock before and after its block came.
    std::pair<int64_t, int64_t> SendAndWait(const std::string& packet) {
        // One packet makes one block, so waiting for one more than there are now is enough. The
        // two clock readings enclose the moment at which the driver stamped it.
        const int64_t before = ClockNowMicros();
        Send(packet);
        EXPECT_TRUE(consumer.UntilBlocks(consumer.blocks.size() + 1));
        return {before, ClockNowMicros()};
    }
};

TEST_F(Ps2400DeviceTest, GpsDatedPacketsKeepTheSentenceTimeAndOthersTheClock) {
    const std::string name = "PS2400 at COM5";
    Start(name, Record(Config()));
    EXPECT_STREQ(consumer.info->model, "PS2400");
    const TimeStamp t1 = MakeTime(2026, 12, 18, 21, 29, 40), t2 = MakeTime(2026, 12, 18, 21, 29, 41);
    SendAndWait(Packet(1, &t1));
    std::string bad = Packet(2, &t2);
    // Byte 500 lies well inside the 887-byte packet, so the length stays right and only the
    // contents are damaged.
    bad[500] = static_cast<char>(bad[500] + 1);
    SendAndWait(bad);
    const std::pair<int64_t, int64_t> clock = SendAndWait(Packet(3, nullptr));
    const TimeStamp t4 = MakeTime(2026, 12, 18, 21, 29, 43);
    SendAndWait(Packet(4, &t4));

    // Taken only now that all four blocks are in, since the vector may move its contents whenever
    // it grows.
    const Received* b = consumer.blocks.data();
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(CompareTime(b[0].headers[c].time, t1), 0) << "the sentence time, without the correction";
        EXPECT_EQ(b[0].headers[c].timeQuality, kTimeQualitySynchronised);
        EXPECT_EQ(b[0].headers[c].discontinuity, 1u);
        EXPECT_EQ(b[1].headers[c].gap, 1u);
        EXPECT_EQ(CompareTime(b[1].headers[c].time, t1), 0) << "a bad packet repeats the time before it";
        EXPECT_EQ(b[1].headers[c].timeQuality, kTimeQualitySynchronised);
        EXPECT_EQ(b[2].headers[c].gap, 0u);
        EXPECT_EQ(b[2].headers[c].timeQuality, kTimeQualityNoSource);
        for (int k = 0; k < 75; ++k) {
            ASSERT_EQ(b[0].samples[c][k], Value(1, c + 1, k));
            ASSERT_EQ(b[1].samples[c][k], 0);
            ASSERT_EQ(b[2].samples[c][k], Value(3, c + 1, k));
        }
    }
    // 887 bytes at 19200 baud, a second, and the correction.
    const int64_t stamped = TimeStampToMicros(b[2].headers[0].time) + 462000 + 1000000 - 500000;
    // The driver takes the sending time and one second off its clock and adds the correction: 887
    // * 10 / 19200 = 0.462 s, so an undated packet is stamped 0.962 s before its arrival. With
    // that undone, the time must lie between the two readings, give or take 3 ms.
    EXPECT_GE(stamped, clock.first - 3000);
    EXPECT_LE(stamped, clock.second + 3000);
    EXPECT_EQ(CompareTime(b[3].headers[0].time, t4), 0);

    EXPECT_EQ(consumer.Count(TM_BAD_BLOCK), 1u);
    EXPECT_EQ(log.Count(name + ": Received a bad block from device.", 2), 1);
    ASSERT_TRUE(log.WaitFor(name + ": Satellite fix OK.", 5, 2));
    EXPECT_EQ(log.Count(name + ": Satellite fix lost, using system clock for time tagging.", 2), 1);
    // Once for the first packet and once for the fourth. The bad packet in between does not count
    // as a lost fix; only the undated one does.
    EXPECT_EQ(log.Count(name + ": Satellite fix OK.", 1), 2);
    consumer.For(200);
    EXPECT_EQ(consumer.syncStatus, (std::vector<uint8_t>{kSyncFixOk, kSyncNoFix, kSyncFixOk}))
        << "the subscribers hear of the fix also when the device is not the time source";
    EXPECT_EQ(TimeSourceThread(), 0u);
}

TEST_F(Ps2400DeviceTest, AsTimeSourceItSetsTheClockAndOnlyTheFixChangesItsStatus) {
    Ps2400Config config = Config();
    config.syncClock = 1;
    config.useSystemClock = 1;
    const std::string name = "PS2400 at COM5";
    ThreadId device = Start(name, Record(config));
    EXPECT_EQ(TimeSourceThread(), device);
    EXPECT_EQ(log.Count(name + ": synchronizing system clock.", 1), 1);
    // The device is the time source from its start, but has no fix until a dated packet has come.
    EXPECT_EQ(GetSyncStatus(device), kSyncNoFix);

    PtyLine second;
    ASSERT_TRUE(OpenPtyLine(second, "COM6"));
    // A second device with the same wish to set the clock. It still starts, but is refused as a
    // time source, with a warning.
    Ps2400Config other = config;
    other.port = "COM6";
    devices.push_back(StartDeviceFromRecord("PS2400 at COM6", Record(other)));
    EXPECT_EQ(log.Count("PS2400 at COM6: Cannot synchronize system clock. Clock already synchronized.", 2), 1);

    // The digitizer's GPS is 100 s ahead of the station.
    TimeStamp gps = ClockNowUtc();
    gps.millisecond = 0;
    // Far enough ahead that a clock left alone could not pass the one-second tolerance below.
    AddSeconds(gps, 100);
    SendAndWait(Packet(1, &gps));
    ASSERT_TRUE(log.WaitFor(name + ": Satellite fix OK.", 5));
    consumer.For(200);
    TimeStamp expected = gps;
    // By the time the packet is in, its sentence is old: 0.462 s of sending, one second and the
    // correction of 0.5 s make 1.962 s to be added to the GPS time.
    AddSeconds(expected, 887 * 10.0 / 19200 + 1.0 + 0.5);
    EXPECT_LT(std::abs(TimeDiff(ClockNowUtc(), expected)), 1.0);
    EXPECT_EQ(GetSyncStatus(device), kSyncFixOk);
    const SampleBlock& h = consumer.blocks[0].headers[0];
    EXPECT_EQ(h.timeQuality, kTimeQualitySynchronised) << "the time source's own dated packet";
    EXPECT_LT(std::abs(TimeDiff(h.time, gps)), 1.0) << "stamped from the clock it has just set";

    // A silence is reported but leaves the SyncStatus as it was.
    consumer.For(3000);
    ASSERT_EQ(consumer.Count(TM_COMM_LOST), 1u);
    EXPECT_EQ(GetSyncStatus(device), kSyncFixOk);
    EXPECT_EQ(consumer.syncStatus, std::vector<uint8_t>{kSyncFixOk});

    SendAndWait(Packet(2, nullptr));
    ASSERT_TRUE(log.WaitFor(name + ": Satellite fix lost, using system clock for time tagging.", 5));
    consumer.For(200);
    EXPECT_EQ(GetSyncStatus(device), kSyncNoFix);
    // The quality differs from the undated packet of the test above, which got NoSource: here the
    // device is itself the time source and has merely lost its fix.
    EXPECT_EQ(consumer.blocks[1].headers[0].timeQuality, kTimeQualityNoFix);
    // The silence before this packet broke the series, so the block is marked although it is not
    // the first.
    EXPECT_EQ(consumer.blocks[1].headers[0].discontinuity, 1u);
    EXPECT_EQ(consumer.syncStatus.back(), kSyncNoFix);
}

TEST_F(Ps2400DeviceTest, TheSimulatorsSineArrivesBitExactWithFourBytesASample) {
    Ps2400Config config = Config();
    // The amplitude of 100000000 is far beyond the 8388607 that three bytes can hold, so the
    // samples come back whole only if all four bytes are used.
    config.bytesPerSample = 4;
    config.rate = 100;
    config.speed = "57600";
    Start("PS2400 at COM5", Record(config));
    digitizer::PlayOptions options;
    options.protocol = "ps2400";
    options.model = "PS2400-32";
    options.rate = 100;
    options.amplitude = 100000000;
    // Of the four packets looked at, only the third, n = 2, is damaged.
    options.badEvery = 3;
    options.seconds = 4;
    ASSERT_TRUE(PlayUntilBlocks(options, 4));
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const Received& r = consumer.blocks[n];
        EXPECT_EQ(r.headers[0].gap, n == 2 ? 1u : 0u);
        // The bad packet's block holds no sine to compare, so only its gap mark is checked.
        if (n == 2) continue;
        EXPECT_EQ(r.headers[0].timeQuality, kTimeQualitySynchronised);
        EXPECT_EQ(r.headers[0].time.millisecond, 0);
        // Time and sine both run on through the bad packet: block 3 lies three seconds after block
        // 0 and starts with sample 300.
        if (n > 0) EXPECT_EQ(TimeDiff(r.headers[0].time, consumer.blocks[0].headers[0].time), double(n));
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 100; ++k)
                ASSERT_EQ(r.samples[c][k], digitizer::DigitizerSineSample(c, n * 100 + k, 100, 100000000));
    }
}

}  // namespace
}  // namespace tremora::test
