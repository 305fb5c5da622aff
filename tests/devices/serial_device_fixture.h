#pragma once
// A serial digitizer's device thread in a station directory, its port a
// pseudo-terminal whose master end the test holds, and the test thread as its
// consumer; simulated time, 20 times real speed unless the test says otherwise.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "devices/framework/device_table.h"
#include "digitizer/simulator.h"
#include "timesync/time_source.h"
#include "platform/clock.h"
#include "tests/devices/device_consumer.h"
#include "tests/support/log_capture.h"
#include "tests/support/pty.h"
#include "tests/support/station.h"

namespace tremora::test {

// Writes the device's directory and device.cnf as an addition would and starts its thread.
inline ThreadId StartDeviceFromRecord(const std::string& name, const std::vector<uint8_t>& record) {
    std::string dir = DeviceDirectory(name);
    CreateDirectoryTree(dir);
    WriteWholeFile(JoinPath(dir, kDeviceCnfName), record.data(), record.size());
    LoadDevices();
    uint8_t index;
    if (!FindDevice(name, index)) return 0;
    return CreateDeviceThread(index, false);
}

inline void StopAndEndDevice(ThreadId device) {
    MessageRecord record;
    SyncRequest(device, TM_STOP, record);
    PostThreadMessage(device, TM_QUIT, 0, 0);
    WaitThreadGone(device, 10);
}

class SerialDeviceTest : public ::testing::Test {
protected:
    static constexpr const char* kClockStart = "2026-12-18T21:30:00.000Z";
    void SetUp() override {
        UseSimulatedClock(clockSpeed, kClockStart);
        station = std::make_unique<Station>();
        consumer.self = AdoptCurrentThread();
        consumer.watched = {TM_DATA, TM_BAD_BLOCK, TM_COMM_LOST, TM_COMM_OK, TM_SYNC_STATUS};
        ASSERT_TRUE(OpenPtyLine(line, "COM5"));
    }
    void TearDown() override {
        for (ThreadId d : devices) StopAndEndDevice(d);
        SetTimeSourceThread(0);
        station.reset();
        EndCurrentThreadQueue();
    }
    // Starts the device and its reader; the test thread consumes its messages.
    ThreadId Start(const std::string& name, const std::vector<uint8_t>& record, bool attach = true) {
        ThreadId device = StartDeviceFromRecord(name, record);
        EXPECT_NE(device, 0u);
        if (device == 0) return 0;
        devices.push_back(device);
        if (attach) consumer.Attach(device);
        MessageRecord reply;
        EXPECT_EQ(SyncRequest(device, TM_START, reply), 1u);
        EXPECT_EQ(reply.status, 1u);
        return device;
    }
    void Send(const std::string& bytes) { ASSERT_TRUE(PtySend(line, bytes)); }
    // Plays the simulator on the line until the consumer has that many blocks.
    bool PlayUntilBlocks(const digitizer::PlayOptions& options, size_t blocks) {
        digitizer::Player player;
        player.fd = line.master;
        player.options = options;
        std::thread playing([&player] { digitizer::RunPlayer(player); });
        const bool received = consumer.UntilBlocks(blocks);
        player.stop = true;
        playing.join();
        return received;
    }

    // A digitizer whose silence is a second long is tested slower, so that a
    // busy machine does not make a pause of the test thread a silence.
    double clockSpeed = 20;
    std::unique_ptr<Station> station;
    LogCapture log;
    Consumer consumer;
    PtyLine line;
    std::vector<ThreadId> devices;
};

}  // namespace tremora::test
