// The HRD24 driver end to end: packets from the simulator's encoder through a
// pseudo-terminal into the reader's queues and the device thread's blocks, on
// simulated time.
#include <gtest/gtest.h>

#include "devices/hrd24/hrd24.h"
#include "digitizer/hrd24_encoder.h"
#include "digitizer/simulator.h"
#include "platform/clock.h"
#include "tests/devices/serial_device_fixture.h"

namespace tremora::test {
namespace {

using digitizer::Hrd24PacketHead;

// Each third sample is negative, beginning with sample 0, and the channels are 1000 apart, so the
// differences between neighbours vary in size and sign. Value(1, 49) is 2000 + 343 = 2343.
int32_t Value(int c, int k) { return (k % 3 ? 1 : -1) * (1000 * (c + 1) + 7 * k); }

// Channels, rate and bundles are stored in one byte each, so the arguments must stay below 256.
// The speed keeps its default.
std::vector<uint8_t> Record(int channels, int rate, int bundles, double correction) {
    Hrd24Config c;
    c.channels = static_cast<uint8_t>(channels);
    c.port = "COM5";
    c.rate = static_cast<uint8_t>(rate);
    c.bundles = static_cast<uint8_t>(bundles);
    c.timeCorrection = correction;
    std::vector<uint8_t> record(kHrd24CnfSize);
    EncodeHrd24Cnf(c, record.data());
    return record;
}

class Hrd24DeviceTest : public SerialDeviceTest {
protected:
    static constexpr int kRate = 10;
    static constexpr uint32_t kStart = 1797629380;  // 2026-12-18 21:29:40

    // The packets of channel c holding samples [from, to), one bundle each.
    std::string Packets(int c, int from, int to, uint32_t& sequence) {
        // The samples are built from 0 even when the packets start later, because a packet needs
        // the sample before its first one as the base for its differences.
        std::vector<int32_t> all;
        for (int k = 0; k < to; ++k) all.push_back(Value(c, k));
        std::string bytes;
        size_t at = size_t(from);
        while (at < size_t(to)) {
            Hrd24PacketHead head;
            head.seconds = kStart + static_cast<uint32_t>(at / kRate);
            // The fraction counts ten-thousandths of a second, so samples at 10 per second are
            // 1000 apart. Sample 23 gets kStart + 2 and a fraction of 3000.
            head.fraction = static_cast<uint16_t>(at % kRate * 1000);
            // The caller's counter is advanced, so a later call for the same channel continues its
            // sequence without a break.
            head.sequence = sequence++;
            head.channel = static_cast<uint8_t>(c);
            size_t taken = 0;
            std::vector<int32_t> upTo(all.begin(), all.begin() + to);
            // The encoder decides how many samples fit into the bundle and reports it in taken.
            // The next packet starts there, so its time and its base sample follow from that
            // number.
            bytes += digitizer::Hrd24DataPacket(head, 1, upTo, at, at == 0 ? 0 : all[at - 1], taken);
            at += taken;
        }
        return bytes;
    }
};

TEST_F(Hrd24DeviceTest, QueuedPacketsBecomeOneSecondBlocksWithTheDigitizersTimeAndFix) {
    const std::string name = "HRD24 at COM5";
    Start(name, Record(2, kRate, 1, 0.5));
    EXPECT_STREQ(consumer.info->manufacturer, "Nanometrics Inc");
    EXPECT_EQ(consumer.info->samplesPerBlock, kRate);
    // The status packet goes first and its log line is awaited, so the fix is known before the
    // data arrive and the blocks carry the synchronised quality.
    Send(digitizer::Hrd24StatusPacket(Hrd24PacketHead{2}, 1, 1));
    ASSERT_TRUE(log.WaitFor(name + ": Satellite fix OK.", 5));
    // The channels start at unrelated numbers, because the sequence is followed for each channel
    // by itself.
    uint32_t sequence[2] = {500, 77};
    std::string stream = Packets(0, 0, 30, sequence[0]) + Packets(1, 0, 30, sequence[1]);
    Hrd24PacketHead stray;
    stray.channel = 2;  // not an active channel: dropped
    size_t taken;
    stream += digitizer::Hrd24DataPacket(stray, 1, {1, 2, 3}, 0, 0, taken);
    Send(stream);
    ASSERT_TRUE(consumer.UntilBlocks(3));
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        for (int c = 0; c < 2; ++c) {
            const SampleBlock& h = consumer.blocks[n].headers[c];
            // Block n starts n seconds after kStart, plus the configured correction of 0.5 s.
            EXPECT_EQ(TimeStampToMicros(h.time), (int64_t(kStart) + n) * 1000000 + 500000);
            EXPECT_EQ(h.timeQuality, kTimeQualitySynchronised);
            EXPECT_EQ(h.gap, 0u);
            EXPECT_EQ(h.discontinuity, n == 0 ? 1u : 0u);
            for (int k = 0; k < kRate; ++k) ASSERT_EQ(consumer.blocks[n].samples[c][k], Value(c, n * kRate + k));
        }
    }
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 1u);

    // A lost packet (sequence skipped) starts the queues afresh: one silence.
    sequence[0] += 1;
    Send(Packets(0, 30, 32, sequence[0]));
    ASSERT_TRUE(consumer.Until([&] { return consumer.Count(TM_COMM_LOST) == 1; }));
    EXPECT_TRUE(log.WaitFor(name + ": Not receiving data.", 5));
    uint32_t fresh[2] = {9000, 10};
    // Both channels restart with new sequence numbers at sample 40, a full second. Samples 30 to
    // 39 never make a block, so the next one is stamped kStart + 4 plus the correction.
    Send(Packets(0, 40, 50, fresh[0]) + Packets(1, 40, 50, fresh[1]));
    ASSERT_TRUE(consumer.UntilBlocks(4));
    const Received& after = consumer.blocks[3];
    EXPECT_EQ(after.headers[0].discontinuity, 1u);
    EXPECT_EQ(after.headers[1].discontinuity, 1u);
    EXPECT_EQ(TimeStampToMicros(after.headers[1].time), (int64_t(kStart) + 4) * 1000000 + 500000);
    EXPECT_EQ(after.samples[1][9], Value(1, 49));
    EXPECT_TRUE(consumer.Until([&] { return consumer.Count(TM_COMM_OK) == 2; }));

    // A damaged packet is reported and loses only its samples; a filler packet is named every time.
    std::string bad = Packets(0, 50, 51, fresh[0]);
    // One flipped bit makes the check fail but leaves the length alone, so the filler packets
    // behind it are still recognised.
    bad[30] = static_cast<char>(bad[30] ^ 1);
    Send(bad + digitizer::Hrd24FillerPacket(Hrd24PacketHead{9}, 1) + digitizer::Hrd24FillerPacket(Hrd24PacketHead{9}, 1));
    ASSERT_TRUE(log.WaitFor(name + ": Received a filler packet. Please disable radio mode on digitizer.", 5, 2));
    ASSERT_TRUE(consumer.Until([&] { return consumer.Count(TM_BAD_BLOCK) == 1; }));
    EXPECT_EQ(log.Count(name + ": Received a bad block from device.", 2), 1);
    EXPECT_EQ(consumer.blocks.size(), 4u) << "no gap block";

    Send(digitizer::Hrd24StatusPacket(Hrd24PacketHead{2}, 1, 5));  // no news
    Send(digitizer::Hrd24StatusPacket(Hrd24PacketHead{2}, 1, 3));
    ASSERT_TRUE(log.WaitFor(name + ": Satellite fix lost.", 5));
    // Status 5 left the fix as it was and status 3 ended it, so the line must be there exactly
    // once.
    EXPECT_EQ(log.Count(name + ": Satellite fix lost.", 2), 1);
    // The digitizer's fix affects the quality of the blocks, but the driver does not take the role
    // of time source.
    EXPECT_EQ(TimeSourceThread(), 0u);
    PostThreadMessage(devices[0], TM_LOG_SETTINGS, 0, 0);
    EXPECT_TRUE(log.WaitFor(name + ": Bundles pr. packet=1", 5));
}

TEST_F(Hrd24DeviceTest, TheSimulatorsSineArrivesBitExact) {
    // Seven bundles to a packet at 50 samples per second mean that packets need not end on a full
    // second, so the queues have to cut the blocks themselves.
    Start("HRD24 at COM5", Record(3, 50, 7, 0));
    digitizer::PlayOptions options;
    options.protocol = "hrd24";
    options.rate = 50;
    options.amplitude = 2000000;
    options.seconds = 4;
    ASSERT_TRUE(PlayUntilBlocks(options, 4));
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const Received& r = consumer.blocks[n];
        EXPECT_EQ(r.headers[0].timeQuality, kTimeQualitySynchronised);
        EXPECT_EQ(r.headers[2].discontinuity, n == 0 ? 1u : 0u);
        if (n > 0) EXPECT_EQ(TimeDiff(r.headers[0].time, consumer.blocks[0].headers[0].time), double(n));
        // The sine is indexed from the start of play, so block 3 begins at sample 150. A sample
        // lost or doubled at a packet border would shift all that follow.
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 50; ++k)
                ASSERT_EQ(r.samples[c][k], digitizer::DigitizerSineSample(c, n * 50 + k, 50, 2000000)) << c << " " << k;
    }
}

}  // namespace
}  // namespace tremora::test
