// The RD3/RD6 driver end to end: frames from the simulator's encoder through a
// pseudo-terminal into the device thread and its reader, on simulated time.
#include <gtest/gtest.h>

#include "devices/rd3/rd3.h"
#include "digitizer/rd3_encoder.h"
#include "digitizer/simulator.h"
#include "tests/devices/serial_device_fixture.h"

namespace tremora::test {
namespace {

using digitizer::Rd3Value;

// Runs the RD3/RD6 driver on frames with known values and checks the blocks, messages and log
// lines that come out. Mantissa gives the value for a frame, channel and sample; Frame encodes it
// with exponent k % 4, and Expected works out the number the driver should deliver. Both count
// channels from 1 when they call Mantissa. Record supplies the device configuration, and a test
// must start the device with it before sending anything.
int16_t Mantissa(int n, int c, int k) { return static_cast<int16_t>((k % 2 ? -1 : 1) * (1000 * c + 10 * n + k % 10)); }

std::string Frame(int n, int channels, int rate) {
    std::vector<std::vector<Rd3Value>> values(channels);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < rate; ++k) values[c].push_back({Mantissa(n, c + 1, k), static_cast<uint8_t>(k % 4)});
    return digitizer::Rd3FrameBytes(values);
}

// Multiplies the mantissa by the base once per exponent step. For n = 1, c = 1, k = 3 and base 10
// the mantissa is -1013 and the result -1013000.
int32_t Expected(int n, int c, int k, int base) {
    int32_t v = Mantissa(n, c, k);
    for (int e = 0; e < k % 4; ++e) v *= base;
    return v;
}

std::vector<uint8_t> Record(int channels, int rate, uint8_t format) {
    Rd3Config c;
    c.channels = static_cast<uint8_t>(channels);
    c.port = "COM5";
    c.rate = static_cast<uint16_t>(rate);
    c.outputFormat = format;
    std::vector<uint8_t> record(kRd3CnfSize);
    EncodeRd3Cnf(c, record.data());
    return record;
}

using Rd3DeviceTest = SerialDeviceTest;

// Output format 3 scales by powers of ten, hence the base 10 in the expected samples.
TEST_F(Rd3DeviceTest, FramesBecomeBitExactBlocksStampedFromTheClockLessTheBurstDelay) {
    const std::string name = "NMRD3 at COM5";
    Start(name, Record(3, 50, 3));
    EXPECT_STREQ(consumer.info->model, "RD3");
    std::string bad = Frame(2, 3, 50);
    // Spoils the second byte of the frame. The frame must still yield a block, so that the one
    // after it keeps its place in time.
    bad[1] = 0x17;
    const std::string frames[] = {Frame(1, 3, 50), bad, Frame(3, 3, 50)};
    std::vector<std::pair<int64_t, int64_t>> sent;
    // Frames go out one at a time, each waiting for its block, so that the clock readings before
    // and after enclose the arrival of that one frame.
    for (const std::string& f : frames) {
        const int64_t before = ClockNowMicros();
        Send(f);
        ASSERT_TRUE(consumer.UntilBlocks(sent.size() + 1));
        sent.push_back({before, ClockNowMicros()});
    }
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const Received& r = consumer.blocks[n];
        // 374 bytes at 9600 baud (0.390 s) and the burst's 2.103 s.
        const int64_t stamped = TimeStampToMicros(r.headers[0].time) + 389583 + 2103000;
        EXPECT_GE(stamped, sent[n].first - 3000) << "the bad frame's time too comes from the clock";
        EXPECT_LE(stamped, sent[n].second + 3000);
        for (int c = 0; c < 3; ++c) {
            // The bad frame is marked as a gap and filled with zeros. The discontinuity flag
            // belongs to the first block after the start and is not set again after the bad frame.
            EXPECT_EQ(r.headers[c].gap, n == 1 ? 1u : 0u);
            EXPECT_EQ(r.headers[c].discontinuity, n == 0 ? 1u : 0u);
            EXPECT_EQ(r.headers[c].timeQuality, kTimeQualityNoSource);
            for (int k = 0; k < 50; ++k)
                ASSERT_EQ(r.samples[c][k], n == 1 ? 0 : Expected(int(n) + 1, c + 1, k, 10)) << c << " " << k;
        }
    }
    EXPECT_EQ(consumer.Count(TM_BAD_BLOCK), 1u);
    EXPECT_EQ(log.Count(name + ": Received a bad block from device.", 2), 1);
    // Three seconds without data must give a single loss message, not one per time-out.
    consumer.For(3000);
    EXPECT_EQ(consumer.Count(TM_COMM_LOST), 1u);
    EXPECT_EQ(log.Count(name + ": Not receiving data.", 2), 1);
    MessageRecord resources;
    SyncRequest(devices[0], TM_GET_RESOURCES, resources);
    EXPECT_STREQ(resources.text, "Serial port: COM5");
    // The request is posted, so the log has to be waited for. The time correction is the last of
    // the three settings lines; once it is there, the other two can be counted at once.
    PostThreadMessage(devices[0], TM_LOG_SETTINGS, 0, 0);
    EXPECT_TRUE(log.WaitFor(name + ": Time correction=0.000", 5));
    EXPECT_EQ(log.Count(name + ": Communication speed=9600", 1), 1);
    EXPECT_EQ(log.Count(name + ": Output format type=3", 1), 1);
}

TEST_F(Rd3DeviceTest, TheRd6TakesSixChannelsAndTheSimulatorsSineArrivesBitExact) {
    const std::string name = "NMRD6 at COM5";
    std::vector<uint8_t> record = Record(6, 100, 1);
    Rd3Config config = DecodeRd3Cnf(record.data());
    // A frame holds one second of data. Its 1424 bytes take about 0.37 s at 38400 baud but 1.48 s
    // at the default 9600, so the line could not keep up.
    config.speed = "38400";
    EncodeRd3Cnf(config, record.data());
    Start(name, record);
    EXPECT_EQ(consumer.info->channelCount, 6);
    digitizer::PlayOptions options;
    options.protocol = "rd3";
    options.model = "RD6";
    options.rate = 100;
    options.amplitude = 30000;
    // Every third frame is damaged; among the four blocks that is n == 2, which is checked for its
    // gap flag but not for its samples.
    options.badEvery = 3;
    options.seconds = 4;
    ASSERT_TRUE(PlayUntilBlocks(options, 4));
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const Received& r = consumer.blocks[n];
        ASSERT_EQ(r.headers.size(), 6u);
        EXPECT_EQ(r.headers[5].gap, n == 2 ? 1u : 0u);
        if (n == 2) continue;
        for (int c = 0; c < 6; ++c)
            for (int k = 0; k < 100; ++k)
                ASSERT_EQ(r.samples[c][k], digitizer::DigitizerSineSample(c, n * 100 + k, 100, 30000)) << c << " " << k;
    }
}

}  // namespace
}  // namespace tremora::test
