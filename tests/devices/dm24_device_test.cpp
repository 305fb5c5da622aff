// The CMG-DM24 driver end to end: frames from the simulator's encoder through
// a pseudo-terminal into the device thread and its reader, on simulated time.
#include <gtest/gtest.h>

#include <cmath>

#include "core/health.h"
#include "core/settings.h"
#include "devices/dm24/dm24.h"
#include "digitizer/dm24_encoder.h"
#include "digitizer/simulator.h"
#include "tests/devices/serial_device_fixture.h"
#include "timesync/time_sync_status.h"

namespace tremora::test {
namespace {

using digitizer::Dm24DataBlock;
using digitizer::Dm24DataContent;
using digitizer::Dm24Frame;

// Builds data and status frames with known samples, sends them down the serial line to a running
// device thread, and compares the blocks, messages and log lines that come out. DataFrame and
// Value share one sample formula, so a test can recompute any expected sample from channel and
// index. StartListening has to come before hand-made frames, because the reader discards what
// reached the line before it listens. Times are counted in seconds from kStart, whose second is 0,
// so a block's time.second names the frame it came from.
const char* const kTails[] = {"Z2", "N2", "E2"};
const TimeStamp kStart = MakeTime(2026, 12, 18, 21, 29, 0);

// A ramp that repeats every 50 samples around a level of its own for each channel: Value(0, 0) is
// 975 and Value(2, 49) is 3024. The remainder keeps the sign of n, so n = -1 gives 974 on channel
// 0, one below the first sample.
int32_t Value(int c, int64_t n) { return 1000 * (c + 1) + int32_t(n % 50) - 25; }

// The frame of channel c's stream for the seconds [from, from + seconds).
std::string DataFrame(int c, int from, int seconds, int rate, const std::string& serial = "T001",
                      const char* tail = nullptr) {
    Dm24DataContent block;
    // A stream is named by serial and tail together, such as "T001Z2". Passing another serial or
    // tail makes a frame the configured device does not own.
    block.streamId = serial + (tail ? tail : kTails[c]);
    block.time = kStart;
    AddSeconds(block.time, from);
    block.rate = rate;
    // The index runs on from kStart rather than from the start of the frame: second 3 at 20 sps
    // holds n = 60 to 79. Frames sent separately therefore join into one continuous signal.
    for (int64_t n = int64_t(from) * rate; n < int64_t(from + seconds) * rate; ++n) block.samples.push_back(Value(c, n));
    // The sample just ahead of the first one, taken from the same formula; for a frame starting at
    // second 0 it is the one with n = -1.
    block.before = Value(c, int64_t(from) * rate - 1);
    return Dm24Frame(Dm24DataBlock(block));
}

std::string Status(const std::string& text) {
    return Dm24Frame(digitizer::Dm24StatusBlock("SYS001", "T00100", kStart, text));
}

std::vector<uint8_t> Record(const Dm24Config& c) {
    std::vector<uint8_t> record(kDm24CnfSize);
    EncodeDm24Cnf(c, record.data());
    return record;
}

// Channels and tails stay at their defaults, which are the three streams in kTails. The serial has
// to match the default of DataFrame and the port has to match kName, or frames and log lines would
// not be recognised.
Dm24Config Config(int rate) {
    Dm24Config c;
    c.serial = "T001";
    c.port = "COM5";
    c.rate = static_cast<uint8_t>(rate);
    return c;
}

// The driver puts this name in front of its log lines, so it must equal the device name formed
// from the port in Config.
const std::string kName = "CMG DM24 at COM5";

class Dm24DeviceTest : public SerialDeviceTest {
protected:
    // The reader starts by waiting for a quiet line and drops what was
    // waiting on it; frames are sent once it listens, which a damaged frame
    // tells: only a listening reader answers it.
    ThreadId StartListening(const Dm24Config& config) {
        ThreadId device = Start(kName, Record(config));
        // The probe is at 20 sps whatever rate is configured. That does not matter, since it is
        // damaged and is turned down for its checksum.
        std::string damaged = DataFrame(0, 0, 1, 20);
        // Flipping one bit at byte 30 leaves the length of the frame unchanged.
        damaged[30] = static_cast<char>(damaged[30] ^ 0x40);
        bool answered = false;
        // Probes sent before the reader listens are lost without an answer, so sending is repeated
        // up to 40 times. The loop ends at the first reply.
        for (int k = 0; k < 40 && !answered; ++k) {
            Send(damaged);
            // The reply contains a zero byte, so the expected string is built with an explicit
            // length of 2; a plain literal would end after the first byte.
            answered = PtyReceive(line, 2, 500) == std::string("\x02\x00", 2);
        }
        EXPECT_TRUE(answered);
        // The message for the probe must have arrived before the list is cleared, or it would turn
        // up later in a test's own count. The log is not cleared, so the probe's log line still
        // counts there.
        EXPECT_TRUE(consumer.Until([&] { return consumer.Count(TM_BAD_BLOCK) > 0; }));
        consumer.messages.clear();
        return device;
    }
    // Asks the device thread for its health. The answer is written through ask.data into the local
    // variable, which works because it is read only after SyncRequest has returned.
    HealthState State(ThreadId device) {
        ComponentHealth health;
        MessageRecord ask;
        ask.data = &health;
        SyncRequest(device, TM_GET_HEALTH, ask);
        return health.state;
    }
};

TEST_F(Dm24DeviceTest, TenSecondBlocksOfEveryStreamBecomeTenBitExactSeconds) {
    StartListening(Config(100));
    // The lock status goes out ahead of the data so that the blocks carry synchronised time;
    // without a status they would be marked as having no fix.
    Send(Status("GPS: Clock sync'd to GPS"));
    // Streams of another digitizer, an unknown tail and a tail in the wrong case are ignored.
    Send(DataFrame(0, 0, 10, 100, "T002") + DataFrame(0, 0, 10, 100, "T001", "Z4") +
         DataFrame(0, 0, 10, 100, "T001", "z2"));
    for (int c = 0; c < 3; ++c) Send(DataFrame(c, 0, 10, 100));
    ASSERT_TRUE(consumer.UntilBlocks(10));
    // UntilBlocks is satisfied by the tenth block. Waiting on gives a surplus block, for instance
    // from one of the foreign streams, the time to show up in the exact count below.
    consumer.For(3000);
    ASSERT_EQ(consumer.blocks.size(), 10u);
    for (int s = 0; s < 10; ++s) {
        SCOPED_TRACE(s);
        const Received& r = consumer.blocks[s];
        ASSERT_EQ(r.headers.size(), 3u);
        TimeStamp expected = kStart;
        AddSeconds(expected, s);
        for (int c = 0; c < 3; ++c) {
            const SampleBlock& h = r.headers[c];
            EXPECT_EQ(h.slot, uint32_t(s));
            EXPECT_EQ(CompareTime(h.time, expected), 0);
            EXPECT_EQ(h.timeQuality, kTimeQualitySynchronised);
            EXPECT_EQ(h.gap, 0u);
            // Only the first block after the start is marked; the other nine seconds follow on
            // from it within the same frames.
            EXPECT_EQ(h.discontinuity, s == 0 ? 1u : 0u);
            // Block s starts at sample s * 100 of the ramp. Sample 5 of block 3 on channel 0 is
            // Value(0, 305), which is 980.
            for (int i = 0; i < 100; ++i) ASSERT_EQ(r.samples[c][i], Value(c, s * 100 + i)) << c << " " << i;
        }
    }
    EXPECT_EQ(log.Count(kName + ": Satellite fix OK.", kLogInformation), 1);
    // The message announces that data have begun to arrive and is not repeated for later blocks.
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 1u);
}

TEST_F(Dm24DeviceTest, ASilentStreamHoldsTheOthersBackAndOnlyAHoleInAQueueIsADiscontinuity) {
    StartListening(Config(20));
    // Two of the three streams are not enough: a second is published only when each channel has
    // it, so these wait in their queues.
    Send(DataFrame(0, 0, 3, 20) + DataFrame(1, 0, 3, 20));
    consumer.For(2000);
    EXPECT_TRUE(consumer.blocks.empty()) << "channel 3 has not delivered";
    Send(DataFrame(2, 0, 3, 20));
    ASSERT_TRUE(consumer.UntilBlocks(3));
    // No status frame was sent in this test, so the digitizer's clock counts as having no fix.
    EXPECT_EQ(consumer.blocks[0].headers[0].timeQuality, kTimeQualityNoFix);
    // Second 3 never comes; second 4 follows once the queues are empty and
    // is taken as it comes.
    for (int c = 0; c < 3; ++c) Send(DataFrame(c, 4, 1, 20));
    ASSERT_TRUE(consumer.UntilBlocks(4));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(consumer.blocks[3].headers[c].discontinuity, 0u) << c;
    EXPECT_EQ(consumer.blocks[3].headers[0].time.second, 4);
    // Channel 0 queues seconds 5 and 7 while the others are silent: 7 does
    // not follow what is queued.
    Send(DataFrame(0, 5, 1, 20) + DataFrame(0, 7, 1, 20));
    consumer.For(1000);
    for (int c = 1; c < 3; ++c) Send(DataFrame(c, 5, 1, 20) + DataFrame(c, 7, 1, 20));
    ASSERT_TRUE(consumer.UntilBlocks(6));
    // Second 5 follows second 4 and is unmarked. Second 7 arrived on channel 0 while 5 was still
    // queued, so the hole was seen. Only channel 0 is checked, because on channel 2 second 5 may
    // complete its block and leave the queue empty before 7 arrives.
    EXPECT_EQ(consumer.blocks[4].headers[0].discontinuity, 0u);
    EXPECT_EQ(consumer.blocks[5].headers[0].time.second, 7);
    EXPECT_EQ(consumer.blocks[5].headers[0].discontinuity, 1u);
}

// Line noise between frames, with a "G" whose length no block has among it,
// costs no frame and raises no alarm.
TEST_F(Dm24DeviceTest, NoiseBetweenFramesIsLookedThrough) {
    StartListening(Config(20));
    const std::string noise = std::string("\x13\x00\xA7noise\x01") + "G\x00\xF0\x00" + "\x55\x66\x77";
    std::string stream;
    // The nine frames are ordered by second and then by channel, with the noise in front of each,
    // and go out as one byte string.
    for (int s = 0; s < 3; ++s)
        for (int c = 0; c < 3; ++c) stream += noise + DataFrame(c, s, 1, 20);
    Send(stream);
    ASSERT_TRUE(consumer.UntilBlocks(3));
    consumer.For(2000);
    EXPECT_EQ(consumer.blocks.size(), 3u);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(consumer.blocks[s].headers[0].time.second, s);
    EXPECT_EQ(consumer.Count(TM_COMM_LOST), 0u);
    // Zero holds here because StartListening removed the message caused by its own damaged frame.
    EXPECT_EQ(consumer.Count(TM_BAD_BLOCK), 0u);
}

TEST_F(Dm24DeviceTest, ABadChecksumIsAnsweredAndASilenceStartsAnew) {
    const ThreadId device = StartListening(Config(200));
    std::string bad = DataFrame(0, 0, 1, 200);
    bad[30] = static_cast<char>(bad[30] ^ 0x40);
    Send(bad);
    // Up to ten bytes are accepted but exactly two must come, so the reply is not followed by
    // anything else.
    EXPECT_EQ(PtyReceive(line, 10, 3000), std::string("\x02\x00", 2));
    // The count is 1 although the log below needs 2: the messages were cleared after the probe,
    // the log was not.
    ASSERT_TRUE(consumer.Until([&] { return consumer.Count(TM_BAD_BLOCK) == 1; }));
    EXPECT_TRUE(log.WaitFor(kName + ": Received a bad block from device.", 5, 2)) << "the listening probe's and this";
    consumer.For(10000);  // so that the last data lie well after the start

    for (int c = 0; c < 3; ++c) Send(DataFrame(c, 1, 1, 200));
    ASSERT_TRUE(consumer.UntilBlocks(1));
    // Taken right after the block came out, as the reference for the time at which the silence is
    // said to begin.
    const TimeStamp published = ClockNowUtc();
    // 4 bytes x 6 s of silence: one TM_COMM_LOST, the queues are emptied.
    Send(DataFrame(0, 2, 1, 200));
    ASSERT_TRUE(consumer.Until([&] { return consumer.Count(TM_COMM_LOST) == 1; }));
    // A further wait while the line stays quiet shows that one silence is reported once and not
    // again and again.
    consumer.For(10000);
    EXPECT_EQ(consumer.Count(TM_COMM_LOST), 1u);
    EXPECT_EQ(log.Count(kName + ": Not receiving data.", kLogWarning), 1);
    // Silent since the last block, not since the start.
    ComponentHealth health;
    MessageRecord ask;
    ask.data = &health;
    ASSERT_EQ(SyncRequest(device, TM_GET_HEALTH, ask), 1u);
    EXPECT_EQ(health.state, HealthState::Silent);
    // The 10 s wait before the first block keeps the start of the device well outside this
    // tolerance of 2 s, so a silence counted from the start would fail here.
    EXPECT_LT(std::fabs(TimeDiff(health.since, published)), 2.0);
    EXPECT_EQ(CompareTime(health.since, health.lastData), 0);
    for (int c = 0; c < 3; ++c) Send(DataFrame(c, 3, 1, 200));
    ASSERT_TRUE(consumer.UntilBlocks(2));
    consumer.For(1000);
    ASSERT_EQ(consumer.blocks.size(), 2u) << "the second queued before the silence is gone";
    EXPECT_EQ(consumer.blocks[1].headers[0].time.second, 3);
    // Data after a reported silence count as a new beginning: the block is marked, and TM_COMM_OK
    // is sent a second time.
    EXPECT_EQ(consumer.blocks[1].headers[0].discontinuity, 1u);
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 2u);
}

TEST_F(Dm24DeviceTest, AStreamAtAnotherRateHaltsTheDevice) {
    const ThreadId device = StartListening(Config(100));
    // The stream ID is the configured one, so the frame is not ignored as foreign; it differs from
    // the configuration in its rate alone, 50 against 100 sps.
    Send(DataFrame(0, 0, 1, 50));
    ASSERT_TRUE(log.WaitFor(kName + ": Driver/device samplerate mismatch detected. Operation halted!", 10));
    ASSERT_TRUE(consumer.Until([&] { return State(device) != HealthState::Working; }));
    // These frames have the right rate and would make a full block in a working device. That none
    // appears shows that the halt lasts.
    for (int c = 0; c < 3; ++c) Send(DataFrame(c, 1, 1, 100));
    consumer.For(3000);
    EXPECT_TRUE(consumer.blocks.empty());
}

TEST_F(Dm24DeviceTest, AsTimeSourceTheDigitizerSteersTheClock) {
    Dm24Config config = Config(20);
    // A nonzero value makes the device take the role of time source when it starts.
    config.synchronize = 1;
    ThreadId device = StartListening(config);
    EXPECT_EQ(TimeSourceThread(), device);
    EXPECT_EQ(log.Count(kName + ": Synchronizing system clock.", kLogInformation), 1);
    Send(Status("pwm=1900"));
    ASSERT_TRUE(log.WaitFor(": Satellite fix OK.", 5));
    // Its blocks name a time 100 s ahead of the station: the clock is stepped.
    const int64_t ahead = TimeStampToMicros(ClockNowUtc()) + 100000000;
    Dm24DataContent block;
    block.streamId = "T001Z2";
    // Integer division drops the fraction, so the block starts on a whole second: 12,345,678
    // microseconds become 12,000,000.
    block.time = MicrosToTimeStamp(ahead / 1000000 * 1000000);
    block.rate = 20;
    // Twenty samples at 20 sps make one second. The other two channels stay silent, so no block
    // can be published, yet TM_COMM_OK still arrives.
    block.samples.assign(20, 7);
    Send(Dm24Frame(Dm24DataBlock(block)));
    ASSERT_TRUE(consumer.Until([&] { return consumer.Count(TM_COMM_OK) == 1; }));
    TimeStamp expected = block.time;
    AddSeconds(expected, 1 + 1.7);
    EXPECT_LT(TimeDiff(ClockNowUtc(), expected), 1.0);
    EXPECT_EQ(GetSyncStatus(device), kSyncNoFix) << "TM_COMM_OK sets 1 whatever the fix";
    // The same pwm text that counted as a fix above counts as a lost one once "Elev:" is added to
    // it.
    Send(Status("pwm=1900 Elev: 12"));
    ASSERT_TRUE(log.WaitFor(": Satellite fix lost.", 5));
    Send(Status("Clock sync'd to GPS"));
    // The third argument asks for two occurrences, since the line from the first status is still
    // in the log.
    ASSERT_TRUE(log.WaitFor(": Satellite fix OK.", 5, 2));
    EXPECT_EQ(GetSyncStatus(device), kSyncFixOk);
    // The status reaches the consumer as a message of its own, which may come after the log line,
    // so it is waited for.
    ASSERT_TRUE(consumer.Until([&] { return !consumer.syncStatus.empty() && consumer.syncStatus.back() == kSyncFixOk; }));
    EXPECT_EQ(consumer.syncStatus.back(), kSyncFixOk);
}

TEST_F(Dm24DeviceTest, WithoutItsConfigurationTheDeviceHalts) {
    std::string dir = DeviceDirectory(kName);
    CreateDirectoryTree(dir);
    // The complete record is 45 bytes, its last field ending at offset 44, so 44 bytes cut off the
    // last byte of synchronize.
    WriteWholeFile(JoinPath(dir, kDeviceCnfName), Record(Config(100)).data(), 44);  // one byte short
    // The directory must exist before the devices are loaded, and they must be loaded before
    // FindDevice can turn the name into an index.
    LoadDevices();
    uint8_t index;
    ASSERT_TRUE(FindDevice(kName, index));
    ThreadId device = CreateDeviceThread(index, false);
    // The thread is created in spite of the damaged file. The halt shows in the log line and in
    // the refused start further down.
    ASSERT_NE(device, 0u);
    devices.push_back(device);
    // The name in the log ends in COM1 rather than COM5: nothing is taken from the short record,
    // not even its port.
    EXPECT_EQ(log.Count("CMG DM24 at COM1: Device configuration file missing or damaged. Operation halted!", kLogError),
              1);
    MessageRecord reply;
    SyncRequest(device, TM_START, reply);
    EXPECT_EQ(reply.status, 0u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(JoinPath(dir, kDeviceCnfName), bytes));
    EXPECT_EQ(bytes.size(), 44u) << "the damaged file is left as it is";
}

TEST_F(Dm24DeviceTest, TheSimulatorsSineArrivesBitExact) {
    Dm24Config config = Config(50);
    Start(kName, Record(config));
    digitizer::Player player;
    player.fd = line.master;
    player.options.protocol = "dm24";
    player.options.serial = "T001";
    player.options.rate = 50;
    player.options.amplitude = 5000;
    player.options.seconds = 4;
    // The player runs on a thread of its own because this one has to keep the consumer going. It
    // uses player by reference, so it is joined before player goes out of scope.
    std::thread playing([&] { digitizer::RunPlayer(player); });
    ASSERT_TRUE(consumer.UntilBlocks(4));
    playing.join();
    for (int k = 0; k < 4; ++k) {
        const Received& r = consumer.blocks[k];
        // The test sends no status itself, so the fix can only come from what the player puts on
        // the line.
        EXPECT_EQ(r.headers[0].timeQuality, kTimeQualitySynchronised) << k;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 50; ++i)
                ASSERT_EQ(r.samples[c][i], digitizer::DigitizerSineSample(c, k * 50 + i, 50, 5000)) << k << " " << c;
    }
}

}  // namespace
}  // namespace tremora::test
