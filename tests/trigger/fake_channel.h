#pragma once
// A channel thread of the tests' own: registered as a channel, it holds a
// block memory laid out as a channel's, answers the requests the network
// trigger and the event writer send, and, when live, writes and publishes one
// block per second of the station clock with the detector marks a schedule
// gives. Its samples are a known function of time and channel.
#include <cstdio>
#include <atomic>
#include <functional>
#include <string>

#include "channels/channel_processing.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "devices/framework/sample_block.h"
#include "platform/clock.h"

namespace tremora {

struct DetectorMark {
    bool on = false;
    uint16_t offset = 0;  // milliseconds, in the block where it switched on
};

struct FakeChannelSetup {
    uint8_t number = 1;
    std::string station = "ST1";
    std::string component = "S  Z";
    uint16_t samplesPerBlock = 10;
    uint32_t slotCount = 300;
    bool refuseSlots = false;
    bool live = false;   // write a block for every second of the clock
    int timeShift = 0;   // seconds added to the stamps of live blocks
    std::function<DetectorMark(const TimeStamp&)> marks;
};

class FakeChannel {
public:
    explicit FakeChannel(const FakeChannelSetup& setup) : setup_(setup) {
        p_.samplesPerBlock = setup.samplesPerBlock;
        p_.slotSize = static_cast<uint16_t>(SampleBlockSize(setup.samplesPerBlock));
        p_.blockDuration = 1000;
        p_.sampleRate = setup.samplesPerBlock;
        p_.slotCount = setup.slotCount;
        p_.memory.reset(new uint8_t[size_t(p_.slotSize) * p_.slotCount]());
        EventHandle ready = CreateAutoResetEvent();
        id = StartThread([this, ready]() { Run(ready); }, "FakeChannel");
        WaitEvent(ready);
        CloseEvent(ready);
    }
    ~FakeChannel() { Quit(); }
    FakeChannel(const FakeChannel&) = delete;
    FakeChannel& operator=(const FakeChannel&) = delete;

    void Quit() {
        if (!ThreadExists(id)) return;
        PostThreadMessage(id, TM_QUIT, 0, 0);
        JoinThread(id);
    }

    static int32_t Sample(const TimeStamp& t, int channel, int i) {
        return (t.minute * 60 + t.second) * 1000 + channel * 100 + i - 50000;
    }

    // Writes count blocks of consecutive seconds from first into the memory
    // (before anybody reads it).
    void Fill(TimeStamp first, int count) {
        for (int i = 0; i < count; ++i) {
            Write(first);
            AddSeconds(first, 1);
        }
    }

    MemoryInfo Memory() const { return p_.Memory(); }
    // While held the channel writes nothing, as when the disk held its
    // device up; released, it catches up at once.
    void Hold(bool held) { held_ = held; }

    ThreadId id = 0;

private:
    uint32_t Write(const TimeStamp& time) {
        uint32_t slot = p_.writeIndex;
        uint8_t* s = p_.memory.get() + size_t(slot) * p_.slotSize;
        SampleBlock h;
        h.slot = slot;
        h.time = time;
        if (setup_.marks) {
            DetectorMark m = setup_.marks(time);
            h.triggerFlag = m.on ? 1 : 0;
            h.triggerOffset = m.offset;
        }
        EncodeSampleBlockHeader(h, s);
        for (int i = 0; i < setup_.samplesPerBlock; ++i) PutSample(s, i, Sample(time, setup_.number, i));
        p_.lastIndex = slot;
        if (++p_.writeIndex == p_.slotCount) {
            p_.writeIndex = 0;
            p_.wrapped = true;
        }
        return slot;
    }

    void Produce(SubscriberList& subscribers, ThreadId self) {
        if (held_) return;
        TimeStamp now = ClockNowUtc();
        for (;;) {
            TimeStamp end = next_;
            AddSeconds(end, 1);
            if (CompareTime(end, now) > 0) return;
            TimeStamp stamp = next_;
            if (setup_.timeShift > 0) AddSeconds(stamp, setup_.timeShift);
            if (setup_.timeShift < 0) SubtractSeconds(stamp, -setup_.timeShift);
            subscribers.Publish(TM_DATA, self, Write(stamp));
            next_ = end;
        }
    }

    std::atomic<bool> held_{false};

    void Run(EventHandle ready) {
        ThreadId self = CurrentThreadId();
        SubscriberList subscribers;
        char name[16];
        std::snprintf(name, sizeof name, "Channel%02u", setup_.number);
        RegisterThread(name, kThreadChannel, self);
        next_ = ClockNowUtc();
        next_.millisecond = 0;
        if (setup_.live) SetThreadTimer(50);
        SetEvent(ready);
        RunMessageLoop(name, [&](const Message& m, const MessageRecord& request, MessageRecord& reply) {
            switch (m.message) {
                case TM_TIMER: Produce(subscribers, self); break;
                case TM_SUBSCRIBE: HandleSubscribe(subscribers, request, reply); break;
                case TM_UNSUBSCRIBE: HandleUnsubscribe(subscribers, request); break;
                case TM_GET_CHANNEL_NUMBER: reply.code = setup_.number; break;
                case TM_GET_STATION: SetRecordText(reply, setup_.station); break;
                case TM_GET_COMPONENT: SetRecordText(reply, setup_.component); break;
                case TM_GET_MEMORY_INFO:
                    if (request.data) *static_cast<MemoryInfo*>(request.data) = p_.Memory();
                    break;
                case TM_GET_SLOTS:
                    if (setup_.refuseSlots || !request.data || !LocateSlots(p_, *static_cast<SlotRange*>(request.data)))
                        reply.status = 0;
                    break;
                case TM_QUIT: StartCascadeStop(); break;
                case TM_DEPENDENTS_STOPPED:
                    UnregisterThread(self);
                    DrainQueue();
                    PostQuitMessage();
                    break;
                default: break;
            }
        });
    }

    FakeChannelSetup setup_;
    ChannelProcessing p_;
    TimeStamp next_;
};

}  // namespace tremora
