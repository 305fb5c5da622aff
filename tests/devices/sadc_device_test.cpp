// The SADC driver end to end over a pseudo-terminal on simulated time: the
// commands the station writes, the firmware question, packets into blocks,
// resynchronisation, silence and the capacity check.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/health.h"
#include "devices/sadc/sadc.h"
#include "devices/sadc/sadc_format.h"
#include "digitizer/sadc_encoder.h"
#include "tests/devices/serial_device_fixture.h"
#include "timesync/time_sync_status.h"

namespace tremora::test {
namespace {

// Plays the digitizer's side of the line against the SADC driver and checks both directions: the
// command bytes the station writes, and the blocks, messages and log lines it makes of the
// packets. Config and Record describe the device, Packet encodes one second of samples from Value
// for that same configuration, and Bytes turns a command into a string to search for. Firmware
// answers from its own thread while a device starts; StartStream instead waits until the stream
// start has been heard. Packets must not be sent before that.
SadcConfig Config(unsigned channels, unsigned rate, unsigned bits) {
    SadcConfig c;
    c.channels = static_cast<uint8_t>(channels);
    c.port = "COM5";
    c.rate = static_cast<uint8_t>(rate);
    c.bits = static_cast<uint8_t>(bits);
    return c;
}

std::vector<uint8_t> Record(const SadcConfig& c) {
    std::vector<uint8_t> record(kSadcCnfSize);
    EncodeSadcCnf(c, record.data());
    return record;
}

// Second, channel and sample can be read off the number: second 2, channel 1, sample 7 is -2107.
// The casts to int keep the arithmetic signed; with unsigned operands the factor -1 would wrap
// round.
int32_t Value(int second, unsigned c, unsigned i) { return (i % 2 ? -1 : 1) * (1000 * second + 100 * int(c) + int(i)); }

// The configuration decides whether the packet carries a date and time at all; time and gps
// describe what the digitizer claims. The defaults stand for one without a date or a fix.
std::string Packet(const SadcConfig& c, int second, const TimeStamp& time = TimeStamp{}, bool gps = false) {
    digitizer::SadcPacketContent p;
    p.bits = c.bits;
    p.dateAndTime = c.dateAndTime != 0;
    p.time = time;
    p.gps = gps;
    p.channels.resize(c.channels);
    for (unsigned ch = 0; ch < c.channels; ++ch)
        for (unsigned i = 0; i < c.rate; ++i) p.channels[ch].push_back(Value(second, ch, i));
    return digitizer::SadcPacketBytes(p);
}

// Commands are six bytes long. The length is passed because a zero byte among them would otherwise
// end the string.
std::string Bytes(const SadcCommand& c) { return std::string(reinterpret_cast<const char*>(c.bytes), 6); }

// Answers the firmware question as the digitizer would, while the device starts.
struct Firmware {
    PtyLine& line;
    std::string answer;
    std::string heard;  // read once the responder has stopped
    std::mutex mutex;   // guards heard while it runs
    std::atomic<bool> stop{false};
    std::thread thread;
    Firmware(PtyLine& l, std::string a) : line(l), answer(std::move(a)) {
        thread = std::thread([this] {
            while (!stop) {
                pollfd fd{line.master, POLLIN, 0};
                if (::poll(&fd, 1, 10) != 1) continue;
                char bytes[256];
                ssize_t n = ::read(line.master, bytes, sizeof bytes);
                if (n <= 0) continue;
                std::string in(bytes, static_cast<size_t>(n));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    heard += in;
                }
                if (in.find('\x81') != std::string::npos && !answer.empty()) PtySend(line, answer);
            }
        });
    }
    // Waits (real seconds) until the station has said that much.
    bool WaitHeard(const std::string& text, double realSeconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (heard.find(text) != std::string::npos) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::string Stop() {
        stop = true;
        if (thread.joinable()) thread.join();
        return heard;
    }
    ~Firmware() { Stop(); }
};

class SadcDeviceTest : public SerialDeviceTest {
protected:
    // The reader empties the line after it started the stream: packets go
    // out once the start has been heard.
    void StartStream(const SadcConfig& c) {
        Start("SADC at COM5", Record(c));
        const std::string start = Bytes(SadcStartSecondPart(c.channels, c.rate, c.upTo200 != 0));
        std::string heard;
        for (int i = 0; i < 50 && heard.find(start) == std::string::npos; ++i) heard += PtyReceive(line, 4096, 100);
        ASSERT_NE(heard.find(start), std::string::npos);
        ClockSleep(200);
    }
    ComponentHealth Health() {
        ComponentHealth health;
        MessageRecord ask;
        ask.data = &health;
        EXPECT_EQ(SyncRequest(devices.back(), TM_GET_HEALTH, ask), 1u);
        return health;
    }
};

TEST_F(SadcDeviceTest, TheStationStopsAsksAndStartsTheDigitizerAndNamesItsFirmware) {
    struct Case {
        std::string answer;
        std::string line;  // empty: no revision line
        bool unsupported;
    } cases[] = {{"SADC V161\r\n", "SADC at COM5: Firmware revision is '1.61 '.", false},
                 {"V139", "SADC at COM5: Firmware revision is '1.39 '.", true},
                 {"", "", false}};
    SadcConfig c = Config(3, 50, 16);
    const std::string start = Bytes(SadcStartFirstPart()) + Bytes(SadcStartSecondPart(3, 50, false));
    for (const Case& k : cases) {
        log.Clear();
        std::string heard;
        ThreadId device;
        {
            Firmware firmware(line, k.answer);
            device = StartDeviceFromRecord("SADC at COM5", Record(c));
            ASSERT_NE(device, 0u);
            MessageRecord reply;
            ASSERT_EQ(SyncRequest(device, TM_START, reply), 1u);
            EXPECT_TRUE(firmware.WaitHeard(start, 10));
            heard = firmware.Stop();
        }
        EXPECT_EQ(heard.substr(0, 12), Bytes(SadcStopCommand()) + Bytes(SadcQueryRevisionCommand()));
        EXPECT_NE(heard.find(start), std::string::npos) << "the stream start after the question";
        if (k.answer.empty()) EXPECT_EQ(heard.size(), 6u + 6 * 6 + 12) << "stop, six questions, the start";
        if (!k.line.empty()) EXPECT_EQ(log.Count(k.line, kLogInformation), 1) << k.answer;
        else EXPECT_EQ(log.CountContaining("Firmware revision"), 0);
        EXPECT_EQ(log.CountContaining("This firmware revision is NOT supported by Tremora!"), k.unsupported ? 1 : 0);
        StopAndEndDevice(device);
    }
}

TEST_F(SadcDeviceTest, PacketsBecomeBitExactBlocksAndOnlyALaterResyncIsALoss) {
    SadcConfig c = Config(3, 50, 18);
    c.timeCorrection = 0.25;
    // Added before the stream starts, so that a loss reported at the very beginning would be
    // counted too.
    consumer.watched.push_back(TM_DATA_LOST);
    StartStream(c);
    // Garbage before the first packet is the stream's start, not a loss; a
    // byte before the third packet is.
    Send("\x01\x02" + Packet(c, 0) + Packet(c, 1) + "\x7F" + Packet(c, 2));
    ASSERT_TRUE(consumer.UntilBlocks(3));
    // Read once, after the third block, and used for all three. The packets go out in one piece,
    // which is why the comparison below allows a whole second.
    const TimeStamp arrived = ClockNowUtc();
    // Ten bits on the line for a byte, at the 38400 baud of the default configuration.
    const double lineSeconds = double(SadcPacketLength(3, 50, 18, false)) * 10 / 38400;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Received& r = consumer.blocks[k];
        ASSERT_EQ(r.headers.size(), 3u);
        for (unsigned ch = 0; ch < 3; ++ch) {
            // Here the flag marks the block after the stray byte, not the first block of the
            // stream. No packet is missing, so no gap is set.
            EXPECT_EQ(r.headers[ch].discontinuity, k == 2 ? 1u : 0u);
            EXPECT_EQ(r.headers[ch].gap, 0u);
            EXPECT_EQ(r.headers[ch].timeQuality, kTimeQualityNoSource);
            for (unsigned i = 0; i < 50; ++i) ASSERT_EQ(r.samples[ch][i], Value(k, ch, i)) << ch << " " << i;
        }
        // Arrival less the packet's time on the line and a second, plus the correction.
        EXPECT_NEAR(TimeDiff(arrived, r.headers[0].time), lineSeconds + 1.0 - 0.25, 1.0);
    }
    EXPECT_EQ(consumer.Count(TM_DATA_LOST), 1u);
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 1u);
    EXPECT_TRUE(log.WaitFor("SADC at COM5: Data have been lost!", 5));
}

TEST_F(SadcDeviceTest, PacketStartsInLineNoiseLoseNoPacket) {
    SadcConfig c = Config(3, 50, 16);
    consumer.watched.push_back(TM_DATA_LOST);
    StartStream(c);
    // After the start's garbage, noise holding a packet start and noise
    // ending in one: each is a loss, and the packet after it is whole.
    Send("\x01" + Packet(c, 0) + Packet(c, 1) + "\x05\x81\x10\x83\x20" + Packet(c, 2) + "\x81" + Packet(c, 3));
    ASSERT_TRUE(consumer.UntilBlocks(4));
    consumer.For(200);
    ASSERT_EQ(consumer.blocks.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        for (unsigned ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(consumer.blocks[k].headers[ch].discontinuity, k >= 2 ? 1u : 0u);
            for (unsigned i = 0; i < 50; ++i) ASSERT_EQ(consumer.blocks[k].samples[ch][i], Value(k, ch, i)) << ch << " " << i;
        }
    }
    EXPECT_EQ(consumer.Count(TM_DATA_LOST), 2u);
}

TEST_F(SadcDeviceTest, ASilenceIsOneCommLostAndANewStreamStart) {
    SadcConfig c = Config(1, 50, 16);
    StartStream(c);
    Send(Packet(c, 0));
    ASSERT_TRUE(consumer.UntilBlocks(1));
    consumer.For(3000);  // more than two read time-outs
    EXPECT_EQ(consumer.Count(TM_COMM_LOST), 1u);
    EXPECT_EQ(Health().state, HealthState::Silent) << "the driver answers the silence itself, the status still tells it";
    std::string heard = PtyReceive(line, 4096, 200);
    EXPECT_EQ(heard, Bytes(SadcStartFirstPart()) + Bytes(SadcStartSecondPart(1, 50, false)))
        << "one stream start per silence";
    Send(Packet(c, 1));
    ASSERT_TRUE(consumer.UntilBlocks(2));
    EXPECT_EQ(consumer.blocks[1].headers[0].discontinuity, 0u) << "a silence is no loss here";
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 2u);
    EXPECT_EQ(Health().state, HealthState::Working);
}

TEST_F(SadcDeviceTest, ADigitizerWithGpsTimeStampsItsBlocksAndReportsItsFix) {
    SadcConfig c = Config(1, 50, 24);
    // The packets carry a date and time, and with the system clock switched off the blocks take
    // their stamps from there.
    c.dateAndTime = 1;
    c.systemClock = 0;
    StartStream(c);
    const TimeStamp t = MakeTime(2026, 12, 18, 21, 0, 10);
    TimeStamp noDate;  // month 0: the digitizer has no date yet
    Send(Packet(c, 0, noDate) + Packet(c, 1, t, true) + Packet(c, 2, MakeTime(2026, 12, 18, 21, 0, 11), true));
    ASSERT_TRUE(consumer.UntilBlocks(3));
    consumer.For(200);
    EXPECT_GT(consumer.blocks[0].headers[0].time.year, 2025) << "no date: the computer clock";
    // The packet's own time is used unchanged, with nothing taken off for the time on the line.
    EXPECT_EQ(CompareTime(consumer.blocks[1].headers[0].time, t), 0);
    EXPECT_EQ(consumer.blocks[1].headers[0].timeQuality, kTimeQualitySynchronised);
    EXPECT_EQ(consumer.blocks[0].headers[0].timeQuality, kTimeQualityNoSource);
    // Two packets report a fix but one status comes out, so the fix is announced when it changes
    // and not with each packet.
    EXPECT_EQ(consumer.syncStatus, std::vector<uint8_t>{kSyncFixOk});
    EXPECT_TRUE(log.WaitFor("SADC at COM5: Satellite fix OK.", 5));
}

// The device is still created and gets a thread. The refusal shows in the error line, which is
// there before any start is asked for, and in the status 0 that answers TM_START.
TEST_F(SadcDeviceTest, ALineTooSlowForTheDataRefusesToStart) {
    SadcConfig c = Config(4, 100, 16);
    c.baud = "14400";
    ThreadId device = StartDeviceFromRecord("SADC at COM5", Record(c));
    ASSERT_NE(device, 0u);
    // Start enters its device in this list; this test creates the device directly and has to do so
    // itself.
    devices.push_back(device);
    EXPECT_EQ(log.Count("SADC at COM5: Samplerate to high for current baudrate. Reduce samplerate or number of "
                        "channels. Operation halted!",
                        kLogError),
              1);
    MessageRecord reply;
    SyncRequest(device, TM_START, reply);
    EXPECT_EQ(reply.status, 0u);
}

}  // namespace
}  // namespace tremora::test
