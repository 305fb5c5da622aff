// The GSBU driver end to end: packets from the simulator's encoder through a
// pseudo-terminal into the device thread and its reader, on simulated time.
#include <gtest/gtest.h>

#include <cstdio>

#include "devices/gsbu/gsbu.h"
#include "digitizer/gsbu_encoder.h"
#include "digitizer/simulator.h"
#include "core/settings.h"
#include "tests/devices/serial_device_fixture.h"
#include "timesync/time_sync_status.h"

namespace tremora::test {
namespace {

using digitizer::GsbuPacketBytes;
using digitizer::GsbuPacketContent;

// A 24-bit word that the model reads back as value.
int32_t Word(const std::string& model, int32_t value) {
    // Moves the value to the top of the 24 bits: at 16-bit resolution 3 becomes 768, at 24 bits it
    // stays 3. Multiplying keeps negative values well defined, which a left shift did not
    // guarantee in older C++ standards.
    return value * (1 << (24 - digitizer::GsbuResolutionOf(model)));
}
// Encodes second, channel and index in the sample and alternates the sign: Value(50, 2, 3) is
// -5023. With seconds up to 59 and at most 250 samples the size stays below 6200, which fits even
// the 16-bit models.
int32_t Value(int second, int c, int i) { return (i % 2 ? -1 : 1) * (100 * second + 10 * c + i); }

// Builds one second of data as the configured model would send it. The samples depend on
// time.second, so a test can tell from them which packet a block came from. The checksum kind
// follows the CRC32 flag of the same configuration the driver gets; if the two differed, the
// packets would be rejected.
std::string Packet(const GsbuConfig& config, const TimeStamp& time, uint8_t quality, uint16_t filterDelay = 0) {
    GsbuPacketContent p;
    p.time = time;
    p.qualityCode = quality;
    p.converterCode = digitizer::GsbuConverterCodeOf(config.model);
    p.filterDelayMs = filterDelay;
    p.crc = (config.flags & kGsbuCrc32) != 0;
    // Any count other than 1 is sent as three channels.
    const int channels = config.channels == 1 ? 1 : 3;
    p.channels.resize(channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < config.rate; ++i) p.channels[c].push_back(Word(config.model, Value(time.second, c, i)));
    return GsbuPacketBytes(p);
}

std::vector<uint8_t> Record(const GsbuConfig& c) {
    std::vector<uint8_t> record(kGsbuCnfSize);
    EncodeGsbuCnf(c, record.data());
    return record;
}

// The channel count is tied to the model, one for GBV-116 and three for the others, so that the
// packets and the driver's record agree. The port is fixed at COM5, which the device names in the
// tests have to repeat.
GsbuConfig Config(const std::string& model, int rate, uint32_t flags) {
    GsbuConfig c;
    c.port = "COM5";
    c.model = model;
    c.channels = model == "GBV-116" ? 1 : 3;
    c.rate = static_cast<uint8_t>(rate);
    c.flags = flags;
    return c;
}

using GsbuDeviceTest = SerialDeviceTest;

TEST_F(GsbuDeviceTest, PacketsBecomeBitExactBlocksWithTheRecordersTimeQualityAndFlags) {
    GsbuConfig config = Config("GBV-316", 25, 0);
    config.timeCorrection = -0.25;
    const std::string name = "GBV-316 at COM5";
    Start(name, Record(config));
    const TimeStamp t0 = MakeTime(2026, 12, 18, 21, 29, 50);
    // The offset is added to second 50 without a carry, so s may go up to 9.
    auto at = [&](int s) { return MakeTime(2026, 12, 18, 21, 29, 50 + s); };
    std::string bad = Packet(config, at(2), 7);
    // The header takes 59 bytes, so byte 70 lies among the samples. Length, time and converter
    // code stay intact, and only the checksum fails.
    bad[70] = static_cast<char>(bad[70] + 1);
    // Leading noise, two packets with a fix, a damaged one and one without a fix go out in a
    // single piece, so the reader has to find the packet borders itself.
    Send("noise" + Packet(config, t0, 7) + Packet(config, at(1), 7) + bad + Packet(config, at(3), 4));
    ASSERT_TRUE(consumer.UntilBlocks(4));

    // Recorder code 7 becomes 2 and code 4 becomes 1; the 0 belongs to the damaged packet, whose
    // own code is not used.
    const uint8_t expectedQuality[] = {2, 2, 0, 1};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const Received& r = consumer.blocks[k];
        ASSERT_EQ(r.headers.size(), 3u);
        for (int c = 0; c < 3; ++c) {
            const SampleBlock& h = r.headers[c];
            // A damaged packet still yields a block, filled with zeros and marked as a gap. As its
            // second is accounted for, the packet after it is not marked as a discontinuity.
            EXPECT_EQ(h.gap, k == 2 ? 1u : 0u);
            EXPECT_EQ(h.discontinuity, k == 0 ? 1u : 0u);
            EXPECT_EQ(h.timeQuality, expectedQuality[k]) << "a bad block takes the station's quality: none";
            if (k == 2) {
                for (int32_t s : r.samples[c]) ASSERT_EQ(s, 0);
                // The remaining checks compare with the content of the packet, which a gap block
                // does not carry.
                continue;
            }
            TimeStamp corrected = at(k);
            // The correction of -0.25 s is added to the recorder's time, so blocks are stamped a
            // quarter of a second earlier.
            SubtractSeconds(corrected, 0.25);
            EXPECT_EQ(CompareTime(h.time, corrected), 0);
            for (int i = 0; i < 25; ++i) ASSERT_EQ(r.samples[c][i], Value(50 + k, c, i)) << c << " " << i;
        }
    }
    EXPECT_EQ(consumer.Count(TM_BAD_BLOCK), 1u);
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 1u);
    // Only the beginning is compared, because what follows the bracket depends on the packet.
    EXPECT_EQ(log.CountPrefix(name + ": Checksum NOK ("), 1);
    EXPECT_EQ(log.Count(name + ": Received a bad block from device.", kLogWarning), 1);
    EXPECT_EQ(log.Count(name + ": Receiving data.", kLogInformation), 1);
    ASSERT_TRUE(log.WaitFor(": Satellite fix lost.", 5));
    EXPECT_EQ(log.Count(name + ": Satellite fix OK.", kLogInformation), 1);
    EXPECT_EQ(log.Count(name + ": Satellite fix lost.", kLogWarning), 1);

    // 7.9 s without a byte: one TM_COMM_LOST; the next packet starts anew.
    consumer.For(12000);
    EXPECT_EQ(consumer.Count(TM_COMM_LOST), 1u);
    EXPECT_EQ(log.Count(name + ": Not receiving data.", kLogWarning), 1);
    Send(Packet(config, at(4), 7));
    ASSERT_TRUE(consumer.UntilBlocks(5));
    // The packet is the very next second after the last one by the recorder's time, yet the block
    // is marked: the reported silence alone makes it a new beginning.
    EXPECT_EQ(consumer.blocks[4].headers[0].discontinuity, 1u);
    EXPECT_TRUE(consumer.Until([&] { return consumer.Count(TM_COMM_OK) == 2; }));
}

TEST_F(GsbuDeviceTest, EveryModelAndCheckDecodesItsOwnPackets) {
    struct Case {
        const char* model;
        int rate;
        uint32_t flags;
        uint16_t filterDelay;
    } cases[] = {
        {"GBV-116", 25, 0, 0},
        {"GBV-316", 200, kGsbuCrc32, 0},
        {"GBD-318", 50, 0, 0},
        {"GSR-18", 250, kGsbuCrc32, 0},
        {"GSR-24", 100, kGsbuCrc32, 120},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.model);
        // A fresh consumer makes the block list start at 0 for each model. Replacing it also loses
        // the thread it belongs to, so self has to be set again before the next device starts.
        consumer = Consumer{};
        consumer.self = CurrentThreadId();
        GsbuConfig config = Config(k.model, k.rate, k.flags);
        ThreadId device = Start(std::string(k.model) + " at COM5", Record(config));
        EXPECT_EQ(consumer.info->channelCount, config.channels);
        // A slot has 43 bytes plus four for each sample of a second, so 143 at 25 sps and 1043 at
        // 250 sps.
        EXPECT_EQ(consumer.info->slotSize, 43 + 4 * k.rate);
        EXPECT_STREQ(consumer.info->model, k.model);
        TimeStamp t = MakeTime(2026, 12, 18, 21, 29, 30, 0);
        Send(Packet(config, t, 7, k.filterDelay));
        ASSERT_TRUE(consumer.UntilBlocks(1));
        const Received& r = consumer.blocks[0];
        ASSERT_EQ(r.headers.size(), size_t(config.channels));
        TimeStamp expected = t;
        // The filter delay is in milliseconds and moves the stamp back: 120 makes it 0.12 s
        // earlier. Only the GSR-24 row has one.
        if (k.filterDelay) SubtractSeconds(expected, k.filterDelay / 1000.0);
        for (size_t c = 0; c < r.headers.size(); ++c) {
            EXPECT_EQ(r.headers[c].gap, 0u);
            EXPECT_EQ(CompareTime(r.headers[c].time, expected), 0);
            for (int i = 0; i < k.rate; ++i) ASSERT_EQ(r.samples[c][i], Value(30, int(c), i)) << c << " " << i;
        }
        // The cases share port COM5, so each device must have ended before the next one opens it.
        // It is then taken off the list of devices, having been ended here.
        StopAndEndDevice(device);
        devices.clear();
        // Late messages from the ended device are taken in now; otherwise they would reach the
        // consumer of the next case.
        consumer.For(200);  // what the device sent before it ended
        RemoveDevice(std::string(k.model) + " at COM5");
    }
}

TEST_F(GsbuDeviceTest, AConverterCodeOfAnotherModelGivesAGapBlock) {
    GsbuConfig config = Config("GSR-24", 50, 0);
    const std::string name = "GSR-24 at COM5";
    Start(name, Record(config));
    GsbuConfig other = config;
    // Channels and rate stay the same, so the packet has the expected length and a correct
    // checksum. Only the converter code tells that it belongs to another model.
    other.model = "GBV-316";  // converter code 1: 16 bits
    Send(Packet(other, MakeTime(2026, 12, 18, 21, 29, 30), 7));
    ASSERT_TRUE(consumer.UntilBlocks(1));
    EXPECT_EQ(consumer.blocks[0].headers[0].gap, 1u);
    EXPECT_EQ(log.Count(name +
                            ": Bad packet: AD converter byte indicates wrong 16-bit resolution for selected instrument "
                            "instead of 24 expected",
                        kLogWarning),
              1);
}

TEST_F(GsbuDeviceTest, PcClockTaggingStampsTheArrivalLessTheLineTimeAndASecond) {
    GsbuConfig config = Config("GBV-316", 100, kGsbuPcClockTagging);
    config.speed = "9600";
    Start("GBV-316 at COM5", Record(config));
    // The 961 bytes are 59 of header, 3 x 3 x 100 of samples and 2 of checksum. At ten bits a byte
    // and 9600 baud they take about 1.001 s.
    const double line = 961 * 10.0 / 9600;  // 3 channels at 100 sps with the checksum
    // This reading and the one after the block arrived enclose the moment of arrival, so the stamp
    // can be checked without knowing that moment exactly.
    const int64_t before = ClockNowMicros();
    Send(Packet(config, MakeTime(2020, 1, 1, 0, 0, 0), 7));  // the recorder's stamp is ignored
    ASSERT_TRUE(consumer.UntilBlocks(1));
    const int64_t after = ClockNowMicros();
    const SampleBlock& h = consumer.blocks[0].headers[0];
    // Adds back the line time and the second that the driver takes off, which gives the arrival
    // time as the driver saw it.
    const int64_t stamped = TimeStampToMicros(h.time) + static_cast<int64_t>((line + 1.0) * 1e6);
    // Stamps keep milliseconds: the arrival and the line time subtracted from it each drop up to one.
    EXPECT_GE(stamped, before - 2000);
    EXPECT_LE(stamped, after + 1000);
    EXPECT_EQ(h.timeQuality, kTimeQualityNoSource);
    consumer.For(1000);
    EXPECT_EQ(log.CountContaining("Satellite fix"), 0) << "the recorder's quality is not read";
}

TEST_F(GsbuDeviceTest, AsTimeSourceTheRecorderSetsTheClockAndAnnouncesItsStatus) {
    GsbuConfig config = Config("GBV-316", 25, kGsbuSyncClock);
    const std::string name = "GBV-316 at COM5";
    ThreadId device = Start(name, Record(config));
    EXPECT_EQ(TimeSourceThread(), device);
    EXPECT_EQ(log.Count(name + ": Synchronizing system clock.", kLogInformation), 1);

    // A second recorder that is to synchronise the clock is refused the role.
    PtyLine second;
    ASSERT_TRUE(OpenPtyLine(second, "COM6"));
    GsbuConfig other = config;
    other.port = "COM6";
    // Its record asks for the time source role too. The device still starts, but gets a warning in
    // the log, and the role stays with the first.
    ThreadId otherDevice = StartDeviceFromRecord("GBV-316 at COM6", Record(other));
    devices.push_back(otherDevice);
    EXPECT_EQ(log.Count("GBV-316 at COM6: System clock already synchronized", kLogWarning), 1);
    EXPECT_EQ(TimeSourceThread(), device);

    // The recorder is 100 s ahead of the station.
    TimeStamp recorder = ClockNowUtc();
    recorder.millisecond = 0;
    // The lead of 100 s is far larger than the 2 s tolerance below, so a clock that was not set
    // would fail the comparison.
    AddSeconds(recorder, 100);
    Send(Packet(config, recorder, 7));
    ASSERT_TRUE(consumer.UntilBlocks(1));
    ASSERT_TRUE(log.WaitFor(name + ": Satellite fix OK.", 5));
    consumer.For(200);
    // 286 bytes at 38400 baud take about 0.074 s.
    const double line = (59 + 3 * 3 * 25 + 2) * 10.0 / 38400;
    TimeStamp expected = recorder;
    // The packet is stamped with the start of its second and can be sent only when that second is
    // over, so on arrival the recorder's clock reads one second plus the line time more.
    AddSeconds(expected, line + 1.0);
    EXPECT_LT(std::abs(TimeDiff(ClockNowUtc(), expected)), 2.0);
    EXPECT_EQ(GetSyncStatus(device), kSyncFixOk);
    ASSERT_FALSE(consumer.syncStatus.empty());
    EXPECT_EQ(consumer.syncStatus.back(), kSyncFixOk);

    TimeStamp next = recorder;
    AddSeconds(next, 1);
    // Quality code 5 counts as a lost fix, like code 4 in the first test; the time source
    // announces the change to the consumer as well.
    Send(Packet(config, next, 5));
    ASSERT_TRUE(log.WaitFor(name + ": Satellite fix lost.", 5));
    consumer.For(200);
    EXPECT_EQ(GetSyncStatus(device), kSyncNoFix);
    EXPECT_EQ(consumer.syncStatus.back(), kSyncNoFix);
}

TEST_F(GsbuDeviceTest, AMissingPortIsLoggedAndTheStartRefused) {
    // The port name is known to the settings but leads to a path that does not exist, so opening
    // it fails.
    Settings().serialPorts["COM9"] = station->Sub("no-such-tty");
    GsbuConfig config = Config("GBV-316", 25, 0);
    config.port = "COM9";
    std::vector<uint8_t> record = Record(config);
    ThreadId device = StartDeviceFromRecord("GBV-316 at COM9", record);
    // The device thread exists even though its port could not be opened; the failure shows in the
    // log and in the reply to TM_START, with status 0 and code 1.
    ASSERT_NE(device, 0u);
    devices.push_back(device);
    EXPECT_EQ(log.Count("GBV-316 at COM9: Unable to open communication port COM9.", kLogError), 1);
    MessageRecord reply;
    SyncRequest(device, TM_START, reply);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.code, 1u);
    MessageRecord resources;
    SyncRequest(device, TM_GET_RESOURCES, resources);
    // The port is listed among the resources although it could not be opened.
    EXPECT_STREQ(resources.text, "Serial ports: COM9");
}

TEST_F(GsbuDeviceTest, TheSimulatorsSineArrivesBitExact) {
    GsbuConfig config = Config("GSR-24", 50, kGsbuCrc32);
    Start("GSR-24 at COM5", Record(config));
    digitizer::Player player;
    player.fd = line.master;
    player.options.model = "GSR-24";
    player.options.rate = 50;
    player.options.crc = true;
    // Far above the 16-bit range and below the 24-bit limit of 8388607, so lost low bits or a
    // wrong scale would show in the comparison.
    player.options.amplitude = 3000000;
    player.options.badEvery = 4;
    player.options.seconds = 5;
    std::thread playing([&] { digitizer::RunPlayer(player); });
    ASSERT_TRUE(consumer.UntilBlocks(5));
    playing.join();
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const Received& r = consumer.blocks[k];
        // Every fourth packet is damaged. Counting from 0 that is k = 3, the only gap among the
        // five blocks.
        EXPECT_EQ(r.headers[0].gap, k == 3 ? 1u : 0u);
        if (k == 3) continue;
        EXPECT_EQ(r.headers[0].timeQuality, kTimeQualitySynchronised);
        EXPECT_EQ(r.headers[0].time.millisecond, 0);
        if (k > 0) {
            // The player's start time is not known here, so times are compared with the first
            // block. Block 4 must lie exactly 4 s after it, which also shows that the gap at 3
            // took up its second.
            EXPECT_EQ(TimeDiff(r.headers[0].time, consumer.blocks[0].headers[0].time), double(k));
        }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 50; ++i)
                ASSERT_EQ(r.samples[c][i], digitizer::DigitizerSineSample(c, k * 50 + i, 50, 3000000));
    }
}

}  // namespace
}  // namespace tremora::test
