// The activity monitor's rows: each published message's effect on the lamps,
// drawn at their columns, and the pin that follows the first channel.
#include <gtest/gtest.h>

#include <QDir>
#include <cstring>

#include "devices/framework/sample_block.h"
#include "core/files.h"
#include "core/registry.h"
#include "core/settings.h"
#include "monitors/activity_monitor.h"
#include "monitors/activity_monitor_thread.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/station.h"
#include "tests/support/temp_dir.h"
#include "timesync/lpt_driver.h"
#include "timesync/parallel_port.h"
#include "ringbuffer/ring_files.h"
#include "tests/monitors/monitor_fixture.h"

namespace tremora::test {
namespace {

// Made-up ids: in the row tests no such threads run, and the monitor's functions are called
// directly with them.
constexpr ThreadId kDevice = 900, kOtherDevice = 901;

// Three rows that differ in one respect each: the first has everything, the second has its
// detector off, the third has no ring buffer and belongs to another device. Channel threads are
// 100 to 102 and ring buffer threads 200 and 201, so a test names a row by the id it passes.
class ActivityRows : public ::testing::Test {
protected:
    void SetUp() override {
        // One memory of four slots serves all three rows. The rows keep its address, so it must
        // not be resized afterwards.
        memory.assign(SampleBlockSize(10) * 4, 0);
        for (int i = 0; i < 3; ++i) {
            ChannelRow r;
            std::snprintf(r.info.name, sizeof r.info.name, "Channel%02d", i + 1);
            r.info.number = static_cast<uint8_t>(i + 1);
            std::snprintf(r.info.station, sizeof r.info.station, "ST%d", i + 1);
            std::snprintf(r.info.component, sizeof r.info.component, "S  Z");
            std::snprintf(r.info.deviceName, sizeof r.info.deviceName, "Wave generator");
            r.info.deviceChannel = static_cast<uint8_t>(i + 1);
            r.info.deviceThread = i == 2 ? kOtherDevice : kDevice;
            r.info.triggerEnabled = i != 1;
            r.info.ringBufferEnabled = i != 2;  // the third has no ring buffer
            r.channelThread = 100 + i;
            r.ringBufferThread = i != 2 ? 200 + i : 0;
            r.fileName = "N/A";
            r.memory.blockMemory = memory.data();
            r.memory.slotCount = 4;
            r.memory.slotSize = static_cast<uint16_t>(SampleBlockSize(10));
            r.memory.samplesPerBlock = 10;
            r.memory.sampleRate = 10;
            a.rows.push_back(r);
        }
        a.devices = {kDevice, kOtherDevice};
        a.sets[1].thread = 301;
        // Trigger channels are indexed from 0 like the rows, while sets are used from 1: the first
        // row is in set 1, the second in set 2.
        a.sets[1].trigChannels[0] = 1;
        a.sets[2].thread = 302;
        a.sets[2].trigChannels[1] = 1;  // the second channel only in set 2
        // Records each change of the pin instead of driving a port, so a test can check the number
        // of changes as well as the level.
        a.setPin = [this](bool high) { pin.push_back(high); };
        PrepareActivityMonitor(a);
    }

    // Draws the pending changes first, since the picture would otherwise still show the old state.
    // The pixel read is at the middle of the lamp's width, 7 pixels below its top, with the lamp
    // centred in the height of the row.
    QRgb LampAt(int x, int row) {
        DrawChangedRows(a);
        return a.picture.pixel(x + kLampWidth / 2, ActivityRowTop(a, row) + (a.rowHeight - kLampHeight) / 2 + 7);
    }

    // Writes the header and one sample into slot 0 and reports that slot for the row's channel.
    // Every call overwrites the same slot, so the latest block is the only one in memory.
    void Block(int row, uint8_t quality, int32_t first) {
        uint8_t* slot = memory.data();
        SampleBlock h;
        h.time = MakeTime(2026, 12, 18, 21, 30, 5, 250);
        h.timeQuality = quality;
        EncodeSampleBlockHeader(h, slot);
        PutSample(slot, 0, first);
        ActivityData(a, a.rows[row].channelThread, 0, nullptr);
    }

    std::vector<uint8_t> memory;
    ActivityMonitor a;
    std::vector<bool> pin;
};

// Olive is a lamp that is off; the grey of kEmpty is what shows where a row has no such lamp, or a
// sync lamp at quality 0.
const QRgb kOlive = qRgb(128, 128, 0), kGreen = qRgb(0, 255, 0), kRed = qRgb(255, 0, 0), kEmpty = qRgb(192, 192, 192);

TEST_F(ActivityRows, InLampStaysGreenTenTicksAndDrivesThePinForTheFirstChannel) {
    EXPECT_EQ(LampAt(kInLampX, 0), kOlive);
    Block(0, 2, 1234);
    EXPECT_EQ(LampAt(kInLampX, 0), kGreen);
    EXPECT_EQ(pin, std::vector<bool>{true});
    Block(0, 2, 1234);  // a second block keeps it on without another pin change
    // The second block starts the count afresh: nine ticks leave the lamp green, the tenth puts it
    // out and lowers the pin.
    for (int tick = 0; tick < 9; ++tick) ActivityTick(a);
    EXPECT_EQ(LampAt(kInLampX, 0), kGreen);
    ActivityTick(a);
    EXPECT_EQ(LampAt(kInLampX, 0), kOlive);
    EXPECT_EQ(pin, (std::vector<bool>{true, false}));

    Block(1, 2, 5);  // another channel leaves the pin alone
    EXPECT_EQ(pin.size(), 2u);
    // The loss is reported per device, so both rows of that device turn red and the third does
    // not.
    ActivityCommLost(a, kDevice);
    EXPECT_EQ(LampAt(kInLampX, 0), kRed);
    EXPECT_EQ(LampAt(kInLampX, 1), kRed);
    EXPECT_EQ(LampAt(kInLampX, 2), kOlive) << "a channel of another device";
    // Twice the ticks that put out a green lamp, to show that red does not time out.
    for (int tick = 0; tick < 20; ++tick) ActivityTick(a);
    EXPECT_EQ(LampAt(kInLampX, 0), kRed) << "red until the next block";
    Block(0, 2, 1);
    EXPECT_EQ(LampAt(kInLampX, 0), kGreen);
}

TEST_F(ActivityRows, DiskLampFollowsWritesAndStaysRedOnHalt) {
    EXPECT_EQ(LampAt(kDiskLampX, 2), kEmpty) << "no ring buffer";
    // Thread 200 is the first row's ring buffer. A write lights the lamp for one tick, and the
    // second tick puts it out.
    ActivityDataWritten(a, 200);
    EXPECT_EQ(LampAt(kDiskLampX, 0), kGreen);
    ActivityTick(a);
    EXPECT_EQ(LampAt(kDiskLampX, 0), kGreen);
    ActivityTick(a);
    EXPECT_EQ(LampAt(kDiskLampX, 0), kOlive);
    ActivityHalted(a, 200);
    // A write reported after the halt must not turn the lamp green again, nor may the ticks put it
    // out.
    ActivityDataWritten(a, 200);
    for (int tick = 0; tick < 5; ++tick) ActivityTick(a);
    EXPECT_EQ(LampAt(kDiskLampX, 0), kRed);
    ActivityNewFile(a, 201, 7);
    EXPECT_EQ(a.rows[1].fileName, RingFileBaseName(7));
}

TEST_F(ActivityRows, SyncLampShowsTheBlocksTimeQuality) {
    const std::pair<uint8_t, QRgb> cases[] = {{0, kEmpty}, {1, kOlive}, {2, kGreen}, {3, kRed}};
    EXPECT_EQ(LampAt(kSyncLampX, 0), kGreen) << "before any block";
    for (auto [quality, colour] : cases) {
        Block(0, quality, 0);
        // The cast prints the quality as a number; a uint8_t would be printed as a character.
        EXPECT_EQ(LampAt(kSyncLampX, 0), colour) << int(quality);
    }
}

TEST_F(ActivityRows, DetectorAndTriggerSetLamps) {
    EXPECT_EQ(LampAt(kTrigLampX, 1), kEmpty) << "detector disabled";
    // Detector messages are matched by the channel's thread, here the first row's 100; the trigger
    // messages below by the set's thread, 302 for set 2.
    ActivityChannelTrigger(a, 100, true);
    EXPECT_EQ(LampAt(kTrigLampX, 0), kGreen);
    ActivityChannelTrigger(a, 100, false);
    EXPECT_EQ(LampAt(kTrigLampX, 0), kOlive);

    EXPECT_EQ(LampAt(SetLampX(1), 0), kOlive);
    EXPECT_EQ(LampAt(SetLampX(2), 0), kEmpty);
    EXPECT_EQ(LampAt(SetLampX(1), 1), kEmpty) << "a trig channel of set 2 only";
    EXPECT_EQ(LampAt(SetLampX(2), 1), kOlive);
    EXPECT_EQ(LampAt(SetLampX(3), 1), kEmpty) << "no set 3";
    ActivityTrigger(a, 302, true);
    EXPECT_EQ(LampAt(SetLampX(2), 1), kGreen);
    EXPECT_EQ(LampAt(SetLampX(1), 0), kOlive);
    ActivityTrigger(a, 302, false);
    EXPECT_EQ(LampAt(SetLampX(2), 1), kOlive);
}

TEST_F(ActivityRows, TextColumnsOfARow) {
    Block(0, 2, -42);
    a.rows[0].state.sta = 12.5;
    a.rows[0].state.lta = 3.25;
    a.rows[0].info.filterEnabled = 1;
    a.rows[0].info.filterLow = 1.5f;
    a.rows[0].info.filterHigh = 10;
    // The fields above were changed directly, without a message, so the text part has to be marked
    // for redrawing by hand.
    a.dirty[0] |= kPartText;
    DrawChangedRows(a);
    const int top = ActivityRowTop(a, 0);
    // Looks for a pure black pixel in the row, from the first column up to but not including the
    // last, so lamps and background do not count as text.
    auto inkIn = [&](int from, int to) {
        for (int x = from; x < to; ++x)
            for (int y = top; y < top + a.rowHeight; ++y)
                if (a.picture.pixel(x, y) == qRgb(0, 0, 0)) return true;
        return false;
    };
    EXPECT_TRUE(inkIn(2, 21)) << "channel number";
    EXPECT_TRUE(inkIn(23, 60)) << "station";
    EXPECT_TRUE(inkIn(101, 260)) << "date and time";
    EXPECT_TRUE(inkIn(500, 547)) << "sample";
    EXPECT_TRUE(inkIn(560, 601)) << "STA";
    EXPECT_FALSE(inkIn(700, 762)) << "no offset while filtering";
    EXPECT_TRUE(inkIn(830, 860)) << "filter low";
    EXPECT_TRUE(inkIn(921, 1000)) << "device binding";
    EXPECT_FALSE(inkIn(600, 640)) << "left of the LTA's digits";
    // The third channel has no ring buffer: no file name.
    const int third = ActivityRowTop(a, 2);
    for (int x = 769; x < 800; ++x)
        for (int y = third; y < third + a.rowHeight; ++y) ASSERT_NE(a.picture.pixel(x, y), qRgb(0, 0, 0));
    // Saves the picture for a person to look at when the variable names a directory; no check
    // depends on it.
    if (const char* dir = std::getenv("TREMORA_SCREENSHOTS")) {
        QDir().mkpath(dir);
        a.picture.save(QString(dir) + "/activity_rows.png");
    }
}

}  // namespace
}  // namespace tremora::test

namespace tremora::test {
namespace {

// The thread on a registered channel: its blocks drive pin 3 of a simulated
// LPT1 while the In lamp is green; without the port it says so once.
class ActivityMonitorThreadTest : public ::testing::Test {
protected:
    // The settings are global to the process. The program directory is pointed at a temporary one,
    // so the window file the monitor leaves goes there.
    void SetUp() override {
        UseSimulatedClock(20, "2026-12-18T12:00:00.000Z");
        Settings().progDir = dir.path();
        Settings().parallelPorts["LPT1"] = "simulated";
        StartThreadRegistry();
    }
    void TearDown() override { StopThreadRegistry(); }
    void Stop(ThreadId monitor) {
        PostThreadMessage(monitor, TM_QUIT, 0, 0);
        WaitThreadGone(monitor, 10);
    }
    TempDir dir;
    PictureView view{QSize(494, 270)};
    LogCapture log;
};

TEST_F(ActivityMonitorThreadTest, FirstChannelsBlocksHoldPinThreeHighUntilTheLampGoesOut) {
    // The port manager runs before the monitor starts, as the monitor reserves its pin through it,
    // and is stopped only after the monitor has gone.
    StartParallelPortManager();
    MonitoredChannel channel(10, 60, true);
    const ThreadId monitor = StartActivityMonitor();
    ASSERT_NE(monitor, 0u);
    EXPECT_EQ(FindThread("Activity Monitor"), monitor);
    Settle(monitor);
    EXPECT_EQ(SimulatedLptPin(1, 3), 0);
    channel.Publish(std::vector<int32_t>(10, 7));
    Settle(monitor);
    EXPECT_EQ(SimulatedLptPin(1, 3), 1);
    // The window is shown the changes at the next tick.
    auto inLamp = [&] {
        Settle(monitor);
        const QImage picture = view.Picture(view.Window());
        // A picture not there yet counts as 0, so the polling below goes on. The mask drops the
        // alpha byte, so that green compares equal to 0x00FF00.
        return picture.isNull() ? 0u : picture.pixel(kInLampX + 9, kActivityHeaderHeight + 8) & 0xFFFFFF;
    };
    for (int i = 0; i < 50 && inLamp() != 0x00FF00u; ++i) ClockSleep(100);
    EXPECT_EQ(inLamp(), 0x00FF00u) << "green In lamp shown";
    // Polls in steps of 100 ms, at most 200 times, so a pin that never falls fails the check below
    // instead of hanging the test.
    for (int i = 0; i < 200 && SimulatedLptPin(1, 3) == 1; ++i) ClockSleep(100);
    EXPECT_EQ(SimulatedLptPin(1, 3), 0) << "off some 3.3 s after the block";
    Stop(monitor);
    EXPECT_TRUE(FileExists(dir.path(), "MainMonitor.wnd"));
    EXPECT_EQ(log.Count("Activity Monitor: Unable to reserve pin 3 on LPT 1."), 0);
    StopParallelPortManager();
}

// LPT1 is in the settings but no port manager runs, so the reservation fails and is logged as an
// error. With the entry cleared, a second monitor logs the same text as information only. Each
// count is taken for one level and must be exactly 1.
TEST_F(ActivityMonitorThreadTest, WithoutThePortTheMonitorRunsAndSaysSoOnce) {
    MonitoredChannel channel(10, 60, true);
    const ThreadId monitor = StartActivityMonitor();
    channel.Publish(std::vector<int32_t>(10, 7));
    Settle(monitor);
    EXPECT_EQ(log.Count("Activity Monitor: Unable to reserve pin 3 on LPT 1.", kLogError), 1);
    Stop(monitor);
    // Without a [ParallelPorts] entry nothing asked for the port: no error.
    Settings().parallelPorts.clear();
    const ThreadId unasked = StartActivityMonitor();
    Settle(unasked);
    EXPECT_EQ(log.Count("Activity Monitor: Unable to reserve pin 3 on LPT 1.", kLogInformation), 1);
    Stop(unasked);
}

}  // namespace
}  // namespace tremora::test
