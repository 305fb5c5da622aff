#pragma once
// The test thread as a device's consumer: it subscribes to the device's
// messages and copies every block it is told about out of the device's rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/message_record.h"
#include "core/messages.h"
#include "devices/framework/sample_block.h"
#include "platform/clock.h"

namespace tremora::test {

// One TM_DATA as a consumer sees it: every channel's block copied from the ring.
struct Received {
    std::vector<SampleBlock> headers;
    std::vector<std::vector<int32_t>> samples;
};

// The test thread as the device's consumer.
struct Consumer {
    ThreadId self = 0;
    ThreadId device = 0;
    const DeviceInfo* info = nullptr;
    std::vector<Received> blocks;
    // Every message in arrival order; a block counts as TM_DATA.
    std::vector<uint32_t> messages;
    ThreadId dataLostFrom = 0;

    // The messages watched; every other one is ignored.
    std::vector<uint32_t> watched = {TM_DATA, TM_DATA_LOST, TM_COMM_LOST, TM_COMM_OK};
    // The status of every TM_SYNC_STATUS, when watched.
    std::vector<uint8_t> syncStatus;

    void Attach(ThreadId deviceThread) {
        device = deviceThread;
        for (uint32_t m : watched) Subscribe(m, device, self, 0);
        MessageRecord record;
        SyncRequest(device, TM_GET_DEVICE_INFO, record);
        info = static_cast<const DeviceInfo*>(record.data);
    }
    size_t Count(uint32_t message) const { return static_cast<size_t>(std::count(messages.begin(), messages.end(), message)); }
    // Handles messages until done() or the real time runs out.
    template <typename Done>
    bool Until(Done done, double realSeconds = 10) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Message m;
            if (!WaitMessage(m, 100)) continue;
            Take(m);
        }
        return true;
    }
    bool UntilBlocks(size_t n, double realSeconds = 10) {
        return Until([&] { return blocks.size() >= n; }, realSeconds);
    }
    // Handles what arrives during the given station milliseconds, and at the
    // end everything already queued, however late the test thread ran.
    void For(uint32_t stationMs) {
        Message m;
        auto deadline = std::chrono::steady_clock::now() + ClockToReal(int64_t(stationMs) * 1000);
        while (std::chrono::steady_clock::now() < deadline)
            if (WaitMessage(m, 50)) Take(m);
        while (PeekMessage(m)) Take(m);
    }
    void Take(const Message& m) {
        if (std::find(watched.begin(), watched.end(), m.message) == watched.end()) return;
        messages.push_back(m.message);
        if (m.message == TM_SYNC_STATUS) {
            syncStatus.push_back(PublishedSyncStatus(m));
            return;
        }
        EXPECT_EQ(Publisher(m), device) << m.message;
        if (m.message == TM_DATA_LOST) {
            EXPECT_FALSE(DataMayHaveBeenLost(m));
        }
        if (m.message != TM_DATA) return;
        Received r;
        for (uint32_t c = 1; c <= info->channelCount; ++c) {
            const uint8_t* slot = BlockAddress(info, c, BlockSlot(m));
            r.headers.push_back(DecodeSampleBlockHeader(slot));
            std::vector<int32_t> samples(info->samplesPerBlock);
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = GetSample(slot, i);
            r.samples.push_back(samples);
            EXPECT_EQ(r.headers.back().slot, BlockSlot(m));
        }
        blocks.push_back(std::move(r));
    }
};

}  // namespace tremora::test
