/*
 * Runs each configured channel as a thread with a message loop, while the device's blocks are
 * processed on the device's own thread through a direct subscription. StartChannels creates the
 * threads, but blocks flow only after TM_START. From then on Data takes each block through
 * ProcessBlock and the ring writer and announces it to the subscribers. The two threads share one
 * Channel under its lock, and the calls that wait for other threads are made outside that lock.
 * The status functions at the end ask the running channels by message.
 */
#include "channels/channel_thread.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "channels/channel_config.h"
#include "channels/channel_processing.h"
#include "channels/channel_ringbuffer.h"
#include "channels/channel_types.h"
#include "core/disk_wait.h"
#include "core/eventlog.h"
#include "core/health.h"
#include "core/roles.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"
#include "devices/framework/sample_block.h"

namespace tremora {
namespace {

// Owned by ChannelThread through a shared_ptr. The direct receiver holds only a weak_ptr, so a
// block that arrives after the thread has ended finds nothing and is dropped.
struct Channel {
    // The device's blocks are processed on the device's thread, as it
    // publishes them (a direct subscription: waking this thread for each
    // block would cost more than the block's work), and this thread serves
    // every other message. Whichever of the two works on the channel holds
    // this; it is never held while waiting for another thread.
    std::mutex lock;
    // Made once in ChannelThread and handed to SubscribeDirect at each start.
    std::shared_ptr<const DirectReceiver> blocks;
    ChannelStart start;
    std::string name;
    ThreadId self = 0;
    // A copy of the device's answer. Its address is given out in replies, so it has to stay in
    // place for as long as the channel lives.
    DeviceInfo device;
    ChannelConfig config;
    // Start needs this and memoryOk. A channel that failed to initialise keeps its thread and
    // still answers questions, but cannot be started.
    bool configOk = false;
    bool memoryOk = false;
    // Changed only under the lock. Data tests it first, so clearing it is what stops the
    // processing, even for blocks already on their way.
    bool running = false;
    ChannelProcessing processing;
    // 0 when the ring buffer is off or could not be started. Start and stop are then not passed
    // on.
    ThreadId ringBuffer = 0;
    // Blocks go into the ring as they are processed, on the same thread: a
    // wake-up of the ring's thread per block would cost more than the write.
    RingBlockWriter ringWriter;
    SubscriberList subscribers;
};

void Log(const Channel& c, const std::string& text, LogLevel level) { LogPost(c.name + ": " + text, level); }

std::string Hz(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Takes the device's block layout, reads the configuration, allocates the
// block memory, starts the ring buffer and prepares the filter; returns with
// configOk and memoryOk telling whether the channel can start.
void Initialise(Channel& c) {
    MessageRecord record;
    // The answer points to data held elsewhere, so it is copied at once instead of keeping the
    // pointer.
    if (SyncRequest(c.start.deviceThread, TM_GET_DEVICE_INFO, record) && record.data)
        c.device = *static_cast<const DeviceInfo*>(record.data);

    if (!ReadChannelConfig(c.start.channelDir, c.config)) {
        // Throws away whatever a failed read left half filled, so later questions are answered
        // from defaults.
        c.config = ChannelConfig{};
        Log(c, "Configuration file is missing or corrupt. Channel operation can not start.", kLogError);
        return;
    }
    // Physical channels count from 1: a device with three accepts 1 to 3 and refuses 0 and 4.
    if (c.config.deviceChannel == 0 || c.config.deviceChannel > c.device.channelCount) {
        Log(c, "The device has no physical channel " + std::to_string(c.config.deviceChannel) +
                   ". Channel operation can not start.", kLogError);
        return;
    }
    c.configOk = true;

    ChannelProcessing& p = c.processing;
    if (!PrepareChannelProcessing(p, c.device.samplesPerBlock, c.device.slotSize, c.device.blockDuration,
                                  c.device.sampleRate, c.config)) {
        Log(c, "Memory allocation failed. Channel operation can not start.", kLogError);
        return;
    }

    // Has to follow the memory allocation, because the ring buffer gets the address and slot count
    // of that memory. The memory must stay put until the ring buffer has stopped.
    if (c.config.ringBufferEnabled) {
        RingBufferStartInfo info;
        info.channelThread = c.self;
        info.ringDir = c.start.ringBufferDir;
        info.channelDir = c.start.channelDir;
        info.deviceChannel = c.config.deviceChannel;
        info.channelNumber = c.start.number;
        info.networkName = Settings().networkName;
        info.station = c.config.station;
        info.component = c.config.component;
        info.blockDuration = p.blockDuration;
        info.samplesPerBlock = p.samplesPerBlock;
        info.slotSize = p.slotSize;
        info.sampleRate = p.sampleRate;
        info.blockMemory = p.memory.get();
        info.slotCount = p.slotCount;
        c.ringBuffer = StartChannelRingBuffer(info, &c.ringWriter);
    }

    // Not fatal: unlike the failures above, this one falls through to memoryOk and the channel
    // runs on raw data.
    if (c.config.filterEnabled && !PrepareChannelFilter(p, c.config.filterLow, c.config.filterHigh)) {
        Log(c, "Filter from " + Hz(c.config.filterLow) + " to " + Hz(c.config.filterHigh) + " Hz is not possible at " +
                   std::to_string(c.device.sampleRate) + " samples per second. The channel runs unfiltered.", kLogError);
    }
    c.memoryOk = true;
}

// The order matters: the run is reset and marked running, then the ring buffer is started, and
// only then do blocks arrive. Subscribing earlier would let the first blocks be dropped or reach a
// ring that has not started.
void Start(Channel& c) {
    {
        std::lock_guard<std::mutex> lock(c.lock);
        // A second start is ignored, so it cannot wipe the averages of a run in progress.
        if (c.running || !c.configOk || !c.memoryOk) return;
        c.running = true;
        ResetChannelRun(c.processing);
    }
    // The lock is released by now. SyncRequest waits for the ring's thread, and holding the lock
    // meanwhile would also hold up the device's thread.
    if (c.ringBuffer) {
        MessageRecord record;
        SyncRequest(c.ringBuffer, TM_START, record);
    }
    SubscribeDirect(TM_DATA, c.start.deviceThread, c.self, c.blocks);
}

// Mirrors Start. Taking the lock waits for a block in progress, and clearing running drops later
// ones, so the ring buffer is told to stop after its last block.
void Stop(Channel& c) {
    {
        std::lock_guard<std::mutex> lock(c.lock);
        if (!c.running) return;
        c.running = false;
    }
    Unsubscribe(TM_DATA, c.start.deviceThread, c.self, 0);
    if (c.ringBuffer) {
        MessageRecord record;
        SyncRequest(c.ringBuffer, TM_STOP, record);
    }
}

// The caller holds the lock. Both the direct receiver and a TM_DATA message from the queue end up
// here.
void Data(Channel& c, uint32_t deviceSlot) {
    if (!c.running) return;
    const uint8_t* source = BlockAddress(&c.device, c.config.deviceChannel, deviceSlot);
    if (!source) return;
    BlockOutcome outcome = ProcessBlock(c.processing, source);
    // The published slot is the one in the channel's memory, not the device's. A trigger change
    // goes out ahead of the TM_DATA for the same block, so subscribers know the new state when the
    // block arrives.
    if (outcome.change == DetectorChange::SwitchedOn) c.subscribers.Publish(TM_CHANNEL_TRIGGER_ON, c.self, outcome.slot);
    if (outcome.change == DetectorChange::SwitchedOff)
        c.subscribers.Publish(TM_CHANNEL_TRIGGER_OFF, c.self, outcome.slot);
    // The writer finishes before it returns, so whoever gets the TM_DATA below can count on the
    // block having been handed to the ring.
    if (c.ringWriter) c.ringWriter(outcome.slot);
    c.subscribers.Publish(TM_DATA, c.self, outcome.slot);
}

// Text longer than its array is cut and still terminated. The deviceInfo pointer leads into the
// Channel itself, so it is good only while the channel exists.
void FillChannelInfo(const Channel& c, ChannelInfo& info) {
    info = ChannelInfo{};
    std::snprintf(info.name, sizeof info.name, "%s", c.name.c_str());
    info.number = c.start.number;
    std::snprintf(info.station, sizeof info.station, "%s", c.config.station.c_str());
    std::snprintf(info.component, sizeof info.component, "%s", c.config.component.c_str());
    info.triggerEnabled = c.config.triggerEnabled;
    info.staLength = c.config.staLength;
    info.ltaLength = c.config.ltaLength;
    info.filterEnabled = c.config.filterEnabled;
    info.filterLow = c.config.filterLow;
    info.filterHigh = c.config.filterHigh;
    info.ringBufferEnabled = c.config.ringBufferEnabled;
    info.deviceThread = c.start.deviceThread;
    std::snprintf(info.deviceName, sizeof info.deviceName, "%s", c.config.deviceName.c_str());
    info.deviceChannel = c.config.deviceChannel;
    info.deviceInfo = &c.device;
}

bool HasMemory(const Channel& c) { return c.memoryOk && c.processing.memory; }

// Runs on the channel's own thread. Questions are answered either in the reply or by filling the
// structure that request.data points to, and a status of 0 tells the asker that there was no
// answer.
void Handle(Channel& c, const Message& m, const MessageRecord& request, MessageRecord& reply) {
    ChannelProcessing& p = c.processing;
    switch (m.message) {  // these wait for other threads: without the lock
        case TM_START: Start(c); return;
        case TM_STOP: Stop(c); return;
        case TM_DEPENDENTS_STOPPED: {
            UnregisterThread(c.self);
            // Waits for a block still being processed before the memory goes. With running false,
            // a later block returns from Data without touching the freed memory.
            std::lock_guard<std::mutex> lock(c.lock);
            c.running = false;
            p.memory.reset();
            p.work.clear();
            c.memoryOk = false;
            DrainQueue();
            PostQuitMessage();
            return;
        }
        default: break;
    }
    std::lock_guard<std::mutex> lock(c.lock);
    switch (m.message) {
        case TM_DATA: Data(c, BlockSlot(m)); break;
        case TM_QUIT:
            // A running channel queues a stop and then the quit again behind it. The second
            // TM_QUIT finds running false and takes the other branch.
            if (c.running) {
                PostThreadMessage(c.self, TM_STOP, 0, 0);
                PostThreadMessage(c.self, TM_QUIT, 0, 0);
            } else {
                StartCascadeStop();
            }
            break;
        case TM_SUBSCRIBE: HandleSubscribe(c.subscribers, request, reply); break;
        case TM_UNSUBSCRIBE: HandleUnsubscribe(c.subscribers, request); break;
        case TM_GET_DEVICE_INFO: reply.data = &c.device; break;
        case TM_GET_STATION: SetRecordText(reply, c.config.station); break;
        case TM_GET_COMPONENT: SetRecordText(reply, c.config.component); break;
        case TM_GET_NAME: SetRecordText(reply, c.name); break;
        case TM_GET_DEVICE_CHANNEL: reply.code = c.config.deviceChannel; break;
        case TM_GET_DEVICE_THREAD: reply.value = c.start.deviceThread; break;
        // Hands out the memory itself, not a copy, or null when there is none.
        case TM_GET_BLOCK_MEMORY: reply.data = HasMemory(c) ? p.memory.get() : nullptr; break;
        case TM_GET_MEMORY_INFO:
            if (request.data) *static_cast<MemoryInfo*>(request.data) = HasMemory(c) ? p.Memory() : MemoryInfo{};
            else reply.status = 0;
            break;
        case TM_GET_RINGBUFFER_THREAD: reply.value = c.ringBuffer; break;
        case TM_GET_SLOT_SIZE: reply.code = p.slotSize; break;
        case TM_GET_LAST_SLOT:
            // The status is needed because 0 is also a slot index and so cannot stand for "none".
            if (c.running && HasMemory(c)) reply.value = p.lastIndex;
            else reply.status = 0;
            break;
        case TM_GET_SLOTS:
            // LocateSlots writes its result into the asker's own SlotRange.
            if (!c.running || !HasMemory(c) || !request.data ||
                !LocateSlots(p, *static_cast<SlotRange*>(request.data)))
                reply.status = 0;
            break;
        case TM_GET_SLOT_COUNT: reply.value = HasMemory(c) ? p.slotCount : 0; break;
        case TM_GET_CHANNEL_INFO:
            if (request.data) FillChannelInfo(c, *static_cast<ChannelInfo*>(request.data));
            else reply.status = 0;
            break;
        case TM_GET_CHANNEL_STATE:
            if (request.data) {
                ChannelState& state = *static_cast<ChannelState*>(request.data);
                state.running = c.running;
                state.lastIndex = p.lastIndex;
                state.lta = p.lta;
                state.sta = p.sta;
                state.mean = static_cast<int32_t>(RoundHalfAway(p.mean));
            } else {
                reply.status = 0;
            }
            break;
        case TM_GET_CHANNEL_NUMBER: reply.code = c.start.number; break;
        default: break;
    }
}

// The ready event is set even when Initialise failed, so whoever waits for it is not left hanging.
// The failure shows in the log and in the refused start.
void ChannelThread(ChannelStart start, EventHandle ready) {
    auto channel = std::make_shared<Channel>();
    Channel& c = *channel;
    // A shared_ptr captured here would form a cycle, since the Channel owns the receiver, and
    // neither would ever be freed.
    c.blocks = std::make_shared<const DirectReceiver>(
        [weak = std::weak_ptr<Channel>(channel)](const Message& m) {
            std::shared_ptr<Channel> alive = weak.lock();
            if (!alive) return;
            // The block goes into the ring here: on a stalled disk this
            // thread, the device's, holds the channel for as long.
            DiskWait wait(alive->self, alive->name, alive->config.deviceName);
            std::lock_guard<std::mutex> lock(alive->lock);
            Data(*alive, BlockSlot(m));
        });
    c.start = std::move(start);
    c.self = CurrentThreadId();
    c.name = ChannelDirName(c.start.number);
    RegisterThread(c.name, kThreadChannel, c.self);
    AddParent(c.self, c.start.deviceThread);
    // Needs no lock: no block can arrive before Start subscribes, and messages are served only
    // once the loop below runs.
    Initialise(c);
    LogThreadStarted(c.name);
    SetEvent(ready);
    RunMessageLoop(c.name, [&c](const Message& m, const MessageRecord& request, MessageRecord& reply) {
        Handle(c, m, request, reply);
    });
    LogThreadStopped(c.name);
}

}  // namespace

// The lambda keeps its own copy of start, so the new thread does not depend on the caller's
// object.
ThreadId StartChannelThread(const ChannelStart& start) {
    return StartThreadAndWait([start](EventHandle ready) { ChannelThread(start, ready); }, ChannelDirName(start.number));
}

namespace {
bool ReadStatus(ThreadId channel, ChannelStatus& status) {
    TimeStamp since;
    // Asked first, because a channel whose lock is held by a stalled write cannot answer: the
    // requests below would wait as long as the disk does.
    if (WaitingForDisk(channel, since, &status.name)) {
        status.running = true;
        status.diskWait = true;
        status.since = FormatHealthTime(since);
        return true;
    }
    ChannelInfo info;
    ChannelState state;
    MemoryInfo memory;
    MessageRecord r;
    r.data = &info;
    if (!SyncRequest(channel, TM_GET_CHANNEL_INFO, r)) return false;
    // The record carries the reply back, so it is cleared before each new request. The structures
    // live on this stack and are filled while SyncRequest waits.
    r = MessageRecord{};
    r.data = &state;
    SyncRequest(channel, TM_GET_CHANNEL_STATE, r);
    r = MessageRecord{};
    r.data = &memory;
    SyncRequest(channel, TM_GET_MEMORY_INFO, r);

    char newest[64] = "no data yet";
    const uint8_t* slot = state.running ? ChannelSlot(memory, state.lastIndex) : nullptr;
    if (!state.running) std::snprintf(newest, sizeof newest, "not running");
    if (slot) {
        SampleBlock block = DecodeSampleBlockHeader(slot);
        // Block memory starts zero-filled, so a year of 0 means the slot has not been written yet
        // and the text stays "no data yet".
        if (block.time.year != 0)
            std::snprintf(newest, sizeof newest, "%04u-%02u-%02u %s  first %d", unsigned(block.time.year),
                          unsigned(block.time.month), unsigned(block.time.day), FormatTimeOfDay(block.time).c_str(),
                          GetSample(slot, 0));
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-5s  %-4s  %s  STA %.2f  LTA %.2f  mean %d", info.station, info.component,
                  newest, state.sta, state.lta, state.mean);
    status.name = info.name;
    status.running = state.running;
    status.detail = line;
    return true;
}
}  // namespace

std::vector<ChannelStatus> ListChannelStatus() {
    // The count is a uint8_t, at most 255, so 256 entries hold any result and the loop index
    // cannot wrap.
    ThreadId channels[256] = {};
    const uint8_t count = ListChannels(channels);
    std::vector<ChannelStatus> list;
    for (uint8_t i = 0; i < count; ++i) {
        ChannelStatus status;
        // A channel that does not answer is left out of the list.
        if (ReadStatus(channels[i], status)) list.push_back(status);
    }
    return list;
}

std::string ChannelStatusText() {
    std::string text;
    for (const ChannelStatus& s : ListChannelStatus()) text += s.name + "  " + s.detail + "\n";
    return text;
}

// Each entry stands alone: one that fails is logged and skipped, and the rest still start. The two
// messages tell a device that is not configured from one that is configured but has no thread.
void StartChannels() {
    for (const ChannelListEntry& entry : Channels().entries) {
        uint8_t index;
        if (!FindDevice(entry.deviceName, index)) {
            LogPost("Tremora: Unable to load " + entry.dirName +
                        ". Channel is configured to use a none-existent device (" + entry.deviceName + ").",
                    kLogError);
            continue;
        }
        ThreadId device = FindThread(entry.deviceName);
        if (!device) {
            LogPost("Tremora: Unable to start " + entry.dirName + ". Device driver does not seem to be running.", kLogError);
            continue;
        }
        ChannelStart start;
        start.number = static_cast<uint8_t>(ChannelNumberFromName(entry.dirName));
        start.channelDir = ChannelDirPath(entry.dirName);
        start.ringBufferDir = RingBufferDirPath(entry.dirName);
        start.deviceThread = device;
        ThreadId channel = StartChannelThread(start);
        MonitorRole monitors = CurrentMonitorRole();
        // Needs both a channel thread and a monitor layer that has supplied the function; without
        // either, the channel simply starts without a monitor.
        if (channel && monitors.openSavedChannelMonitor)
            monitors.openSavedChannelMonitor(start.number, start.channelDir, channel);
    }
}

namespace {

// Atomic because it is set on one thread and read on the channel threads, where Initialise runs.
std::atomic<RingBufferStarter> ringBufferStarter{nullptr};

}  // namespace

// Has to be called before the first channel starts. Initialise asks only once, so a channel that
// found no starter stays without a ring buffer for its whole life.
void SetRingBufferStarter(RingBufferStarter starter) { ringBufferStarter = starter; }

ThreadId StartChannelRingBuffer(const RingBufferStartInfo& info, RingBlockWriter* writer) {
    // Read once into a local, so the test and the call use the same pointer.
    RingBufferStarter starter = ringBufferStarter;
    return starter ? starter(info, writer) : 0;
}

}  // namespace tremora
