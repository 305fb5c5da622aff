#pragma once
// A station directory for the device tests, a wave-generator device in it,
// and a consumer thread that behaves like a channel: it depends on its device
// in the registry (so the device ends it first), on TM_START it subscribes to
// the device's blocks, on TM_STOP it lets go, and it copies every block it is
// told about out of the device's ring.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/forms.h"
#include "core/message_record.h"
#include "core/messagebox.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"
#include "devices/framework/sample_block.h"
#include "timesync/time_source.h"
#include "devices/wavegen/wavegen.h"
#include "platform/clock.h"
#include "tests/support/station.h"
#include "timesync/time_sync_status.h"

namespace tremora::test {

// One block as the consumer copied it, so it stays valid after the device has reused the slot in
// its ring.
struct ReceivedBlock {
    SampleBlock header;
    std::vector<std::vector<int32_t>> samples;  // samples[c-1]: device channel c
};

class BlockConsumer {
public:
    explicit BlockConsumer(ThreadId device) : device_(device) {
        // Started in the body, when all members are initialised, because Run uses them at once.
        // Waiting for the queue means that a message sent right after construction has somewhere
        // to go.
        thread_ = StartThread([this]() { Run(); }, "Consumer");
        WaitQueueReady(thread_);
    }
    ~BlockConsumer() {
        // The thread uses this object's members, so it is told to quit and joined before they are
        // destroyed.
        PostThreadMessage(thread_, TM_QUIT, 0, 0);
        JoinThread(thread_);
    }
    ThreadId thread() const { return thread_; }
    // Returns once the consumer has handled the message, so the subscriptions are in place when
    // the caller goes on.
    void Start() { Request(TM_START); }
    void Stop() { Request(TM_STOP); }

    // Waits (real seconds) until at least n blocks arrived.
    bool WaitForBlocks(size_t n, double seconds = 15) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested under the lock, so blocks that arrived before the call count
        // too. On a timeout the result is false.
        return arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return blocks_.size() >= n; });
    }
    std::vector<ReceivedBlock> Blocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, which the caller can walk through while the consumer thread goes on
        // adding blocks.
        return blocks_;
    }
    int commOk() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commOk_;
    }
    int commLost() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commLost_;
    }
    std::vector<uint8_t> syncStatus() {
        std::lock_guard<std::mutex> lock(mutex_);
        return syncStatus_;
    }
    // Waits until every message posted to the consumer so far was handled.
    void Settle() {
        MessageRecord record;
        // The ping queues behind the messages already posted, so its answer means that they have
        // been handled.
        SyncRequest(thread_, TM_PING, record);
    }

private:
    void Request(uint32_t message) {
        MessageRecord record;
        SyncRequest(thread_, message, record);
    }
    void Run() {
        MessageRecord record;
        SyncRequest(device_, TM_GET_DEVICE_INFO, record);
        info_ = static_cast<const DeviceInfo*>(record.data);
        const ThreadId self = CurrentThreadId();
        RegisterThread("Consumer" + std::to_string(self), kThreadChannel, self);
        AddParent(self, device_);
        RunMessageLoop("Consumer", [this, self](const Message& m, const MessageRecord&, MessageRecord&) {
            switch (m.message) {
                case TM_START:
                    for (uint32_t message : kWatched) Subscribe(message, device_, thread_, 0);
                    break;
                case TM_STOP:
                    for (uint32_t message : kWatched) Unsubscribe(message, device_, thread_, 0);
                    break;
                case TM_DATA: Copy(BlockSlot(m)); break;
                case TM_COMM_OK:
                case TM_COMM_LOST: {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++(m.message == TM_COMM_OK ? commOk_ : commLost_);
                    break;
                }
                case TM_SYNC_STATUS: {
                    std::lock_guard<std::mutex> lock(mutex_);
                    syncStatus_.push_back(PublishedSyncStatus(m));
                    break;
                }
                case TM_QUIT:
                    UnregisterThread(self);
                    PostQuitMessage();
                    break;
                default: break;
            }
        });
    }
    void Copy(uint32_t slot) {
        ReceivedBlock block;
        block.samples.resize(info_->channelCount);
        for (uint32_t c = 1; c <= info_->channelCount; ++c) {
            const uint8_t* address = BlockAddress(info_, c, slot);
            if (!address) continue;
            block.header = DecodeSampleBlockHeader(address);
            for (size_t i = 0; i < info_->samplesPerBlock; ++i) block.samples[c - 1].push_back(GetSample(address, i));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            blocks_.push_back(block);
        }
        arrived_.notify_all();
    }

    ThreadId device_ = 0;
    ThreadId thread_ = 0;
    const DeviceInfo* info_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedBlock> blocks_;
    int commOk_ = 0;
    int commLost_ = 0;
    std::vector<uint8_t> syncStatus_;
    static constexpr uint32_t kWatched[] = {TM_DATA, TM_COMM_OK, TM_COMM_LOST, TM_SYNC_STATUS};
};

inline void WriteWaveGenDevice(const WaveGenConfig& config, const std::string& name = kWaveGenName) {
    std::string dir = DeviceDirectory(name);
    CreateDirectoryTree(dir);
    uint8_t record[kWaveGenCnfSize];
    EncodeWaveGenCnf(config, record);
    WriteWholeFile(JoinPath(dir, kDeviceCnfName), record, sizeof record);
}

// A directory with a device.cnf whose head names the type (the rest zero).
inline void WriteDeviceHead(const std::string& name, uint16_t type, uint8_t channels, size_t size) {
    // The type is stored low byte first: 500 is 0x01F4, so the record begins 0xF4 0x01, followed
    // by the channel count. The size must be at least 3 to hold this head.
    std::string dir = DeviceDirectory(name);
    CreateDirectoryTree(dir);
    std::vector<uint8_t> record(size, 0);
    record[0] = static_cast<uint8_t>(type);
    record[1] = static_cast<uint8_t>(type >> 8);
    record[2] = channels;
    WriteWholeFile(JoinPath(dir, kDeviceCnfName), record.data(), record.size());
}

inline uint32_t RegistryCount() {
    MessageRecord record;
    // Asks the registry's own thread, so the count is the one it holds when it handles the
    // request.
    SyncRequest(RegistryThread(), TM_REGISTRY_COUNT, record);
    return record.value;
}

inline void EndDevice(ThreadId device) {
    // Stop is posted ahead of quit so that acquisition ends first. The wait lets the caller go on
    // to take down what the device was using.
    PostThreadMessage(device, TM_STOP, 0, 0);
    PostThreadMessage(device, TM_QUIT, 0, 0);
    WaitThreadGone(device, 10);
}

// Sets the station clock 100 s ahead and then 100 s back, each time until
// three more blocks arrived.
inline void SetClockAheadAndBack(BlockConsumer& consumer) {
    for (int64_t step : {100, -100}) {
        const size_t before = consumer.Blocks().size();
        ASSERT_TRUE(ClockSetMicros(ClockNowMicros() + step * 1000000));
        ASSERT_TRUE(consumer.WaitForBlocks(before + 3));
    }
}

// The jumps (seconds) between following blocks that are not a second apart;
// exactly the blocks after them must say they are a discontinuity.
inline std::vector<double> JumpsBetweenBlocks(const std::vector<ReceivedBlock>& blocks) {
    std::vector<double> jumps;
    for (size_t k = 1; k < blocks.size(); ++k) {
        const double seconds =
            double(TimeStampToMicros(blocks[k].header.time) - TimeStampToMicros(blocks[k - 1].header.time)) / 1e6;
        const bool jump = seconds < 0.5 || seconds > 1.5;
        if (jump) jumps.push_back(seconds);
        EXPECT_EQ(blocks[k].header.discontinuity, jump ? 1u : 0u) << k;
    }
    return jumps;
}

// Every test leaves the process-wide hooks as it found them.
class DeviceTest : public ::testing::Test {
protected:
    // A derived fixture that overrides this has to call it, or its hooks stay installed for the
    // next test.
    void TearDown() override {
        SetEditorRunner(nullptr);
        SetMessageBoxHandler(nullptr);
        SetTimeSourceThread(0);
    }
    // Message boxes are recorded and answered with `answer` (0: their default).
    void RecordMessageBoxes(int answer = 0) {
        // The handler holds a pointer to this fixture, so it must be removed before the fixture is
        // destroyed, which TearDown does. The mutex allows a box to be raised on a thread other
        // than the test's.
        SetMessageBoxHandler([this, answer](const MessageBoxRequest& r) {
            std::lock_guard<std::mutex> lock(boxMutex);
            boxes.push_back(r);
            // A nonzero answer wins; otherwise the box's own default is used, and OK if it has
            // none. The casts give all return statements the same type, which the lambda needs.
            if (answer) return answer;
            return r.defaultAnswer != kAnswerNone ? int(r.defaultAnswer) : int(kAnswerOk);
        });
    }
    std::vector<MessageBoxRequest> Boxes() {
        std::lock_guard<std::mutex> lock(boxMutex);
        return boxes;
    }
    std::mutex boxMutex;
    std::vector<MessageBoxRequest> boxes;
};

}  // namespace tremora::test
