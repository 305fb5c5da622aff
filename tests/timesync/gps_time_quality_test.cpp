// Blocks of a device that keeps no time of its own carry the External GPS
// thread's view of time: the wave generator on a station with a test receiver.
#include <gtest/gtest.h>

#include <memory>

#include "tests/devices/device_fixture.h"
#include "tests/support/gps_receiver.h"
#include "tests/support/log_capture.h"
#include "tests/support/pty.h"
#include "timesync/external_gps.h"

namespace tremora::test {
namespace {

// Follows the quality value in the block headers through the receiver's states: 3 while no data
// arrives, 2 with a fix, and 1 with data but no fix.
TEST(GpsTimeQuality, WaveGeneratorBlocksFollowTheReceiver) {
    UseSimulatedClock(10, "2026-05-01T10:00:00.000Z");
    Station station;
    LogCapture log;
    PtyLine line;
    ASSERT_TRUE(OpenPtyLine(line, "COM5"));
    Settings().gpsSerialPort = "COM5";
    TestGpsReceiver receiver(line, 0.0);
    // Silenced before the GPS thread starts, so that the first blocks are made before any
    // sentence.
    receiver.SetSending(false);
    StartGps();

    WriteWaveGenDevice(DefaultWaveGenConfig());
    LoadDevices();
    StartDeviceThreads();
    ThreadId device = FindThread(kWaveGenName);
    ASSERT_NE(device, 0u);
    {
        BlockConsumer consumer(device);
        consumer.Start();
        StartAcquisition();
        // Waits until the given number of further blocks has arrived and reads the last of them.
        // Asking for two passes over a block that may have been begun before the state changed.
        auto qualityAfter = [&](size_t more) {
            size_t n = consumer.Blocks().size() + more;
            EXPECT_TRUE(consumer.WaitForBlocks(n));
            return consumer.Blocks()[n - 1].header.timeQuality;
        };
        EXPECT_EQ(qualityAfter(2), 3) << "the receiver has not said a word yet";

        receiver.SetSending(true);
        ASSERT_TRUE(log.WaitFor("External GPS: Satellite fix OK.", 10));
        EXPECT_EQ(qualityAfter(2), 2);

        receiver.SetSending(false);
        ASSERT_TRUE(log.WaitFor("External GPS: Not receiving data from COM5.", 10));
        EXPECT_EQ(qualityAfter(2), 3);

        receiver.SetFix(false);
        receiver.SetSending(true);
        // The first such line dates from the start of sending, so the second one is awaited.
        ASSERT_TRUE(log.WaitFor("External GPS: Receiving data from COM5.", 10, 2));
        // The thread must have read sentences without a fix before the quality is checked.
        ASSERT_TRUE(receiver.WaitSentences(2, 10));
        EXPECT_EQ(qualityAfter(2), 1) << "back, but without a fix";
        receiver.SetFix(true);
        ASSERT_TRUE(log.WaitFor("External GPS: Satellite fix OK.", 10, 2));
        EXPECT_EQ(qualityAfter(2), 2);
        EXPECT_EQ(log.Count("External GPS: Not receiving data from COM5.", kLogError), 1);
        // The device ends while the consumer still exists; the GPS thread is stopped last.
        EndDevice(device);
    }
    StopGps();
}

}  // namespace
}  // namespace tremora::test
