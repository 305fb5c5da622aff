/*
 * Lets a test run one channel thread against a device it controls block by block. StartChannel
 * brings up the device if needed, starts the channel and subscribes the test thread to it; Feed
 * then sends one block through both and returns the slot the channel announced, with the trigger
 * messages that arrived before it. Results are read straight from the channel's memory, described
 * by the MemoryInfo fetched at the start. StartChannel has to come before Feed, Slot and HeaderAt.
 */
#pragma once
// A channel thread fed by a small test device that publishes blocks the way
// a device thread does: the block is written into the device's ring slot,
// then TM_DATA (device thread, slot) goes to every subscriber. The test
// thread subscribes to the channel and waits for each block it hands on.
#include <atomic>
#include <memory>
#include <vector>

#include "channel_fixture.h"
#include "channels/channel_thread.h"
#include "channels/channel_types.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "devices/framework/sample_block.h"
#include "platform/clock.h"

namespace tremora {

// Posted by Deliver so that the device thread does the publishing: the subscriber list is a local
// of that thread and no other thread may touch it.
constexpr uint32_t kTestDeliver = 0x7F01;

// The channel reads info and the rings through the pointer that TM_GET_DEVICE_INFO hands out, so
// this object has to outlive the channel. No lock guards a slot; it is written completely before
// the message announcing it is posted.
struct TestDevice {
    DeviceInfo info;
    std::vector<std::unique_ptr<uint8_t[]>> rings;
    ThreadId thread = 0;
    // Atomic because the device thread counts while a test may read it from its own thread.
    std::atomic<int> subscriptions{0};
    uint32_t nextSlot = 0;

    // Fills info and the rings before the thread starts, so no request can find them half set up.
    // The block duration must not be zero, as the sample rate is divided by it.
    void Start(uint16_t samplesPerBlock, uint16_t blockDuration, uint16_t channels) {
        info.samplesPerBlock = samplesPerBlock;
        info.blockDuration = blockDuration;
        // The duration is in milliseconds: 100 samples in 1000 ms give 100 per second. The
        // division drops any fraction.
        info.sampleRate = static_cast<uint16_t>(samplesPerBlock * 1000 / blockDuration);
        info.channelCount = channels;
        info.slotSize = static_cast<uint16_t>(SampleBlockSize(samplesPerBlock));
        info.slotCount = 60;
        for (uint16_t c = 0; c < channels; ++c) {
            // The trailing parentheses zero the memory, so a slot that was never delivered reads
            // as zeros.
            rings.emplace_back(new uint8_t[size_t(info.slotSize) * info.slotCount]());
            info.rings[c] = rings.back().get();
        }
        EventHandle ready = CreateAutoResetEvent();
        thread = StartThread([this, ready]() {
            SubscriberList subscribers;
            ThreadId self = CurrentThreadId();
            RegisterThread("Test Device", kThreadDevice, self);
            SetEvent(ready);
            RunMessageLoop("Test Device", [&](const Message& m, const MessageRecord& request, MessageRecord& reply) {
                switch (m.message) {
                    case TM_GET_DEVICE_INFO: reply.data = &info; break;
                    case TM_SUBSCRIBE:
                        HandleSubscribe(subscribers, request, reply);
                        ++subscriptions;
                        break;
                    case TM_UNSUBSCRIBE:
                        HandleUnsubscribe(subscribers, request);
                        --subscriptions;
                        break;
                    case kTestDeliver: subscribers.Publish(TM_DATA, self, BlockSlot(m)); break;
                    // Stopping takes two steps: threads that depend on the device end first, and
                    // TM_DEPENDENTS_STOPPED then ends this one. DrainQueue answers requests still
                    // waiting with status zero, so their senders do not hang.
                    case TM_QUIT: StartCascadeStop(); break;
                    case TM_DEPENDENTS_STOPPED:
                        UnregisterThread(self);
                        DrainQueue();
                        PostQuitMessage();
                        break;
                    default: break;
                }
            });
        }, "Test Device");
        // Returns only after the device has registered itself, so the registry already knows it
        // when a channel is started.
        WaitEvent(ready);
        CloseEvent(ready);
    }

    // Writes the block into the next slot of every ring (channel c gets
    // samples + c) and publishes it; returns the device slot.
    uint32_t Deliver(const SampleBlock& header, const std::vector<int32_t>& samples) {
        uint32_t slot = nextSlot;
        // After slot 59 comes slot 0, so a block is overwritten by the sixtieth delivery after it.
        nextSlot = (nextSlot + 1) % info.slotCount;
        for (uint16_t c = 0; c < info.channelCount; ++c) {
            // BlockAddress counts channels from one, the offset added to the samples from zero:
            // input 1 gets the samples unchanged, input 2 gets each plus 1.
            uint8_t* s = BlockAddress(&info, c + 1u, slot);
            SampleBlock h = header;
            h.slot = slot;
            EncodeSampleBlockHeader(h, s);
            // Surplus samples are ignored. With too few, the rest of the slot keeps what it held:
            // zeros at first, an older block's samples after the ring has wrapped.
            for (size_t i = 0; i < samples.size() && i < info.samplesPerBlock; ++i)
                PutSample(s, i, samples[i] + c);
        }
        PostThreadMessage(thread, kTestDeliver, 0, slot);
        return slot;
    }

    // May be called twice or without a Start; the id is cleared, so TearDown does nothing after a
    // test that stopped the device itself.
    void Quit() {
        if (!thread) return;
        PostThreadMessage(thread, TM_QUIT, 0, 0);
        WaitThreadGone(thread, 5);
        thread = 0;
    }
};

class ChannelStation : public ChannelTree {
protected:
    void SetUp() override {
        ChannelTree::SetUp();
        self = AdoptCurrentThread();
        StartThreadRegistry();
    }
    // The channel ends before the device whose rings it reads, and the registry goes last because
    // the device thread still unregisters itself on its way out.
    void TearDown() override {
        if (channel) {
            PostThreadMessage(channel, TM_QUIT, 0, 0);
            WaitThreadGone(channel, 5);
        }
        device.Quit();
        StopThreadRegistry();
        EndCurrentThreadQueue();
        ChannelTree::TearDown();
    }

    // Channel01 on the test device's input deviceChannel.
    void StartChannel(const ChannelConfig& config, uint16_t samplesPerBlock = 100, uint16_t blockDuration = 1000,
                      bool writeConfig = true) {
        // A device that already runs is kept as it is, so the block size and duration count only
        // on the first start.
        if (!device.thread) device.Start(samplesPerBlock, blockDuration, 2);
        std::string dir = ChannelDirPath("Channel01");
        CreateDirectoryTree(dir);
        if (writeConfig) {
            ASSERT_TRUE(WriteChannelConfig(dir, config));
        }
        ChannelStart start;
        start.number = 1;
        start.channelDir = dir;
        start.ringBufferDir = RingBufferDirPath("Channel01");
        start.deviceThread = device.thread;
        channel = StartChannelThread(start);
        ASSERT_NE(channel, 0u);
        // Subscribed before TM_START is posted, so nothing the channel hands on after its start is
        // missed.
        for (uint32_t m : {TM_DATA, TM_CHANNEL_TRIGGER_ON, TM_CHANNEL_TRIGGER_OFF}) Subscribe(m, channel, self, 0);
        PostThreadMessage(channel, TM_START, 0, 0);
        // Once the channel answers a request, its TM_START has been handled.
        MessageRecord record;
        SyncRequest(channel, TM_GET_CHANNEL_NUMBER, record);
        MemoryInfo m;
        // The previous reply replaced the whole record, so it is reset before it carries the next
        // request.
        record = MessageRecord{};
        record.data = &m;
        SyncRequest(channel, TM_GET_MEMORY_INFO, record);
        memory = m;
    }

    struct Published {
        uint32_t slot = 0;
        std::vector<uint32_t> triggerOn, triggerOff;  // slots announced with this block
    };

    // Delivers one block and waits until the channel has handed it on.
    Published Feed(const SampleBlock& header, const std::vector<int32_t>& samples) {
        device.Deliver(header, samples);
        Published p;
        Message m;
        // Trigger messages count for this block only when they arrive ahead of its TM_DATA; later
        // ones stay queued and show up in the next Feed. The time limit applies to each message
        // anew.
        while (WaitMessage(m, 5000)) {
            if (m.message == TM_CHANNEL_TRIGGER_ON) p.triggerOn.push_back(BlockSlot(m));
            if (m.message == TM_CHANNEL_TRIGGER_OFF) p.triggerOff.push_back(BlockSlot(m));
            if (m.message == TM_DATA) {
                p.slot = BlockSlot(m);
                return p;
            }
        }
        ADD_FAILURE() << "the channel handed no block on";
        return p;
    }

    // Builds a header for a block starting the given number of seconds after a fixed base time:
    // At(61) lies one minute and one second past it.
    static SampleBlock At(int second, uint32_t gap = 0, uint32_t discontinuity = 0) {
        SampleBlock h;
        h.time = MakeTime(2026, 12, 18, 11, 0, 0);
        AddSeconds(h.time, second);
        h.timeQuality = 2;
        h.gap = gap;
        h.discontinuity = discontinuity;
        return h;
    }

    // Takes an index into the channel's own memory, as Feed returns it, not the device slot that
    // Deliver returns.
    const uint8_t* Slot(uint32_t slot) const { return ChannelSlot(memory, slot); }
    SampleBlock HeaderAt(uint32_t slot) const { return DecodeSampleBlockHeader(Slot(slot)); }

    ThreadId self = 0;
    ThreadId channel = 0;
    TestDevice device;
    MemoryInfo memory;
};

}  // namespace tremora
