// The EDM006 driver end to end: packets from the simulator's encoder through
// a pseudo-terminal into the device thread and its reader, on simulated time.
#include <gtest/gtest.h>

#include "devices/edm006/edm006.h"
#include "digitizer/edm006_encoder.h"
#include "digitizer/simulator.h"
#include "tests/devices/serial_device_fixture.h"

namespace tremora::test {
namespace {

// Puts packet, channel and position into the magnitude and alternates the sign, so that a swapped
// or shifted sample is noticed: Value(5, 3, 74) = 30000 + 500 + 74 = 30574, and an odd k gives a
// negative number.
int32_t Value(int n, int c, int k) { return (k % 2 ? -1 : 1) * (10000 * c + 100 * n + k); }

// Channels passed to Value count from 1 while the vectors count from 0; 225 / channels keeps the
// packet full, 75 samples each for three channels.
std::string Packet(int n, int channels) {
    std::vector<std::vector<int32_t>> samples(channels);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < 225 / channels; ++k) samples[c].push_back(Value(n, c + 1, k));
    return digitizer::Edm006PacketBytes(samples);
}

std::vector<uint8_t> Record(int channels, double correction) {
    Edm006Config c;
    c.channels = static_cast<uint8_t>(channels);
    c.port = "COM5";
    c.timeCorrection = correction;
    std::vector<uint8_t> record(kEdm006CnfSize);
    EncodeEdm006Cnf(c, record.data());
    return record;
}

using Edm006DeviceTest = SerialDeviceTest;

TEST_F(Edm006DeviceTest, PacketsBecomeBitExactBlocksStampedFromTheClock) {
    const std::string name = "EDM006 at COM5";
    Start(name, Record(3, 0.25));
    EXPECT_STREQ(consumer.info->manufacturer, "Earth Data Ltd");
    EXPECT_EQ(consumer.info->sampleRate, 75);
    EXPECT_EQ(consumer.info->slotSize, 43 + 4 * 75);
    // Byte 31 is one of the fixed bytes, so the packet keeps its length and marker but fails the
    // check.
    std::string bad = Packet(2, 3);
    bad[31] = 0x23;
    std::vector<std::pair<int64_t, int64_t>> sent;  // clock before and after each packet's block
    const std::string packets[] = {Packet(1, 3), bad, Packet(3, 3)};
    // Sends one packet at a time and waits for its block, so that the two clock readings bracket
    // the moment of arrival.
    for (const std::string& p : packets) {
        const int64_t before = ClockNowMicros();
        Send(p);
        ASSERT_TRUE(consumer.UntilBlocks(sent.size() + 1));
        sent.push_back({before, ClockNowMicros()});
    }
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const Received& r = consumer.blocks[n];
        ASSERT_EQ(r.headers.size(), 3u);
        // Takes the 0.25 s correction back out and adds 1.4 s to the block's time, which has to
        // give the clock at arrival; the block is thus stamped 1.15 s before it.
        const int64_t stamped = TimeStampToMicros(r.headers[0].time) + 1400000 - 250000;
        EXPECT_GE(stamped, sent[n].first - 3000) << "milliseconds are cut off";
        EXPECT_LE(stamped, sent[n].second + 3000);
        for (int c = 0; c < 3; ++c) {
            const SampleBlock& h = r.headers[c];
            EXPECT_EQ(CompareTime(h.time, r.headers[0].time), 0);
            // A bad packet still makes a block, filled with zeros and marked as a gap. The stream
            // stays in step, so of these three blocks just the first one after the start is a
            // discontinuity.
            EXPECT_EQ(h.gap, n == 1 ? 1u : 0u);
            EXPECT_EQ(h.discontinuity, n == 0 ? 1u : 0u);
            EXPECT_EQ(h.timeQuality, kTimeQualityNoSource);
            for (int k = 0; k < 75; ++k)
                ASSERT_EQ(r.samples[c][k], n == 1 ? 0 : Value(int(n) + 1, c + 1, k)) << c << " " << k;
        }
    }
    EXPECT_EQ(consumer.Count(TM_BAD_BLOCK), 1u);
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 1u);
    EXPECT_EQ(log.Count(name + ": Received a bad block from device.", 2), 1);
    EXPECT_EQ(log.Count(name + ": Receiving data.", 1), 1);

    // A packet cut short: one TM_COMM_LOST; the next whole one starts anew.
    Send(Packet(4, 3).substr(0, 700));
    // 700 of the 768 bytes were sent and the other 68 never come, so the device reports the
    // silence instead of a block.
    ASSERT_TRUE(consumer.Until([&] { return consumer.Count(TM_COMM_LOST) == 1; }));
    consumer.For(3000);
    EXPECT_EQ(consumer.Count(TM_COMM_LOST), 1u) << "one per silence";
    EXPECT_EQ(log.Count(name + ": Not receiving data.", 2), 1);
    Send(Packet(5, 3));
    ASSERT_TRUE(consumer.UntilBlocks(4));
    EXPECT_EQ(consumer.blocks[3].headers[0].discontinuity, 1u);
    EXPECT_EQ(consumer.blocks[3].samples[2][74], Value(5, 3, 74));
    EXPECT_TRUE(consumer.Until([&] { return consumer.Count(TM_COMM_OK) == 2; }));
    EXPECT_EQ(PtyReceive(line, 1, 50), "") << "the station never writes to the digitizer";

    MessageRecord resources;
    SyncRequest(devices[0], TM_GET_RESOURCES, resources);
    EXPECT_STREQ(resources.text, "Serial port: COM5");
    PostThreadMessage(devices[0], TM_LOG_SETTINGS, 0, 0);
    EXPECT_TRUE(log.WaitFor(name + ": Time Correction=0.250", 5));
}

TEST_F(Edm006DeviceTest, OneChannelTakesAllSamplesAndTheSimulatorsSineArrivesBitExact) {
    Start("EDM006 at COM5", Record(1, 0));
    EXPECT_EQ(consumer.info->channelCount, 1);
    EXPECT_EQ(consumer.info->samplesPerBlock, 225);
    digitizer::PlayOptions options;
    options.protocol = "edm006";
    options.channels = 1;
    options.amplitude = 4000000;
    options.badEvery = 3;
    options.seconds = 4;
    ASSERT_TRUE(PlayUntilBlocks(options, 4));
    // The third packet is damaged but still counts in the sine's position, so the block after it
    // starts at sample 3 * 225 = 675.
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const Received& r = consumer.blocks[n];
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers[0].gap, n == 2 ? 1u : 0u);
        if (n == 2) continue;
        for (int k = 0; k < 225; ++k)
            ASSERT_EQ(r.samples[0][k], digitizer::DigitizerSineSample(0, n * 225 + k, 225, 4000000)) << k;
    }
}

TEST_F(Edm006DeviceTest, AChannelCountThePacketCannotHoldRefusesTheStart) {
    ThreadId device = StartDeviceFromRecord("EDM006 at COM5", Record(2, 0));
    // Creating the thread succeeds; the channel count is refused when TM_START asks for
    // acquisition, with status 0 and one log line.
    ASSERT_NE(device, 0u);
    devices.push_back(device);
    MessageRecord reply;
    SyncRequest(device, TM_START, reply);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(log.Count("EDM006 at COM5: 2 channels cannot be read (1 or 3).", 3), 1);
}

}  // namespace
}  // namespace tremora::test
