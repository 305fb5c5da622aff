/*
 * Starts and stops the system inside the test process and judges it by the station's log, the
 * lists of channels and devices, and the threads that exist. The cases run from a station with no
 * devices, through channels whose devices are missing, to one that delivers blocks and stops. The
 * helpers here take no directory, so each test creates its Station before it writes any
 * configuration.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "channels/channel_config.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"
#include "devices/wavegen/wavegen.h"
#include "platform/clock.h"
#include "shell/system_controller.h"
#include "tests/support/station.h"
#include "tests/support/wave_station.h"

namespace tremora {
namespace {

void AddWaveGenerator() { ASSERT_TRUE(test::WriteWaveGenerator()); }

void AddChannel(unsigned number, const std::string& device, uint8_t deviceChannel) {
    ChannelConfig c;
    c.station = "TST" + std::to_string(number);
    c.component = "S  Z";
    c.deviceName = device;
    c.deviceChannel = deviceChannel;
    c.ringBufferEnabled = 0;
    ASSERT_TRUE(test::WriteChannel(number, c));
}

class SystemStart : public ::testing::Test {
protected:
    // Runs before the test body, so the clock is in place when the Station is created. At speed 10
    // a station second takes 100 ms.
    void SetUp() override { test::UseSimulatedClock(10, "2026-03-01T12:00:00.000Z"); }
};

TEST_F(SystemStart, RefusesWithoutDevicesOrChannels) {
    test::Station station;
    station.Start();
    EXPECT_TRUE(station.log().Contains("Tremora: Unable to start system. No devices have been configured.", kLogError));
    // The same station is started again after the refusal. The other message now shows that
    // devices are checked before channels.
    AddWaveGenerator();
    station.Start();
    EXPECT_TRUE(station.log().Contains("Tremora: Unable to start system. No channels have been configured.", kLogError));
    EXPECT_FALSE(IsSystemRunning());
    EXPECT_FALSE(station.log().Contains("Tremora: System started."));
}

TEST_F(SystemStart, ChannelsOnMissingDevicesUndoTheStart) {
    test::Station station;
    AddWaveGenerator();
    AddChannel(1, "No Such Device", 1);
    AddChannel(2, "Another Missing", 1);
    station.Start();
    EXPECT_TRUE(station.log().Contains("Tremora: Cannot load any channels, unable to start system.", kLogError));
    // Logged without a "System started." before it, because undoing the half-made start goes
    // through a stop.
    EXPECT_TRUE(station.log().Contains("Tremora: System stopped."));
    EXPECT_FALSE(station.log().Contains("Tremora: System started."));
    EXPECT_FALSE(IsSystemRunning());  // the started device was ended again
}

TEST_F(SystemStart, StartsAcquiresAndStops) {
    test::Station station;
    AddWaveGenerator();
    AddChannel(1, kWaveGenName, 1);
    AddChannel(2, kWaveGenName, 2);
    station.Start();
    ASSERT_TRUE(station.log().Contains("Tremora: System started."));
    ThreadId channels[8] = {};
    EXPECT_EQ(ListChannels(channels), 2);
    EXPECT_EQ(ListDevices(nullptr), 1);
    // Kept now, like the channel ids, so that the threads can be looked up after the stop.
    const ThreadId ticker = SecondTickerThread();
    EXPECT_NE(ticker, 0u);
    // Blocks flow from the device through the channel.
    ThreadId self = AdoptCurrentThread();
    // Blocks arrive as messages, so the test thread needed a queue before it could subscribe.
    Subscribe(TM_DATA, channels[0], self, 0);
    int blocks = 0;
    Message m;
    // Other messages are passed over, and a wait that times out ends the loop, so a silent channel
    // fails the count and does not hang the test.
    while (blocks < 3 && WaitMessage(m, 5000))
        if (m.message == TM_DATA && BlockSender(m) == channels[0]) ++blocks;
    EXPECT_EQ(blocks, 3);
    // The test reads no more messages, so it leaves the channel while that thread still exists.
    Unsubscribe(TM_DATA, channels[0], self, 0);
    station.Stop();
    EXPECT_TRUE(station.log().Contains("Tremora: System stopped."));
    EXPECT_FALSE(IsSystemRunning());
    EXPECT_FALSE(ThreadExists(channels[0]));
    EXPECT_FALSE(ThreadExists(ticker));
    EndCurrentThreadQueue();
}

}  // namespace
}  // namespace tremora
