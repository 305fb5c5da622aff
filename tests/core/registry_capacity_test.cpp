// The largest station registers whole: 208 channels, each with its ring
// buffer, their device, five trigger sets and the backup are more threads
// than a one-byte count holds, and a ring buffer left out of the table would
// not be ended before its channel frees the memory it reads.
#include <gtest/gtest.h>

#include <string>

#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "tests/support/station.h"

namespace tremora {
namespace {

TEST(RegistryCapacity, AStationOf208RecordingChannelsRegistersEveryThread) {
    StartThreadRegistry();
    const ThreadId device = 1;
    RegisterThread("Device", kThreadDevice, device);
    for (ThreadId n = 1; n <= 208; ++n) {
        RegisterThread("Channel" + std::to_string(n), kThreadChannel, 1000 + n);
        AddParent(1000 + n, device);
        RegisterThread("Channel" + std::to_string(n) + " ringbuffer", kThreadRingBuffer, 2000 + n);
        AddParent(2000 + n, 1000 + n);
    }
    for (ThreadId k = 1; k <= 5; ++k) RegisterThread("NetworkTrigger " + std::to_string(k), kThreadNetworkTrigger, 3000 + k);
    RegisterThread("RingbufferBackup", kThreadRingBufferBackup, 4000);

    EXPECT_EQ(ListChannels(nullptr), 208);
    EXPECT_EQ(ListRingBuffers(nullptr), 208);
    EXPECT_EQ(ListTriggers(nullptr), 5);
    EXPECT_EQ(FindThread("RingbufferBackup"), 4000u);
    ThreadId dependents[4] = {};
    MessageRecord record;
    record.threadId = 1208;
    record.code = 4;
    record.data = dependents;
    EXPECT_EQ(SyncRequest(RegistryThread(), TM_REGISTRY_LIST_DEPENDENTS, record), 1u);
    EXPECT_EQ(record.code, 1);
    EXPECT_EQ(dependents[0], 2208u);
    // The table's own size is the limit.
    for (ThreadId n = 0; n < ThreadId(kRegistryEntries); ++n) RegisterThread("More", kThreadChannelMonitor, 5000 + n);
    record = MessageRecord{};
    SyncRequest(RegistryThread(), TM_REGISTRY_COUNT, record);
    EXPECT_EQ(record.value, uint32_t(kRegistryEntries));
    StopThreadRegistry();
}

// A device read by 208 channels ends only after every one of them.
TEST(RegistryCapacity, TheCascadeStopEndsEveryDependentBeforeItsParent) {
    test::UseSimulatedClock(1000, "");
    StartThreadRegistry();
    const ThreadId parent = AdoptCurrentThread();
    RegisterThread("Device", kThreadDevice, parent);
    std::vector<ThreadId> children;
    for (int n = 1; n <= 208; ++n) {
        EventHandle ready = CreateAutoResetEvent();
        children.push_back(StartThread([parent, ready, n]() {
            RegisterThread("Channel" + std::to_string(n), kThreadChannel, CurrentThreadId());
            AddParent(CurrentThreadId(), parent);
            SetEvent(ready);
            Message m;
            while (GetMessage(m))
                if (m.message == TM_QUIT) break;
            UnregisterThread(CurrentThreadId());
        }));
        WaitEvent(ready);
        CloseEvent(ready);
    }
    StartCascadeStopFor(parent);
    Message m;
    bool stopped = false;
    while (!stopped && WaitMessage(m, 600000)) stopped = m.message == TM_DEPENDENTS_STOPPED;
    ASSERT_TRUE(stopped);
    int running = 0;
    for (ThreadId child : children) running += ThreadExists(child) ? 1 : 0;
    EXPECT_EQ(running, 0);
    EndCurrentThreadQueue();
    StopThreadRegistry();
}

}  // namespace
}  // namespace tremora
