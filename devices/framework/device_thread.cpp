#include "devices/framework/device_thread.h"

#include <cstring>
#include <new>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"
#include "platform/clock.h"
#include "timesync/time_sync_status.h"

namespace tremora {
namespace {

// A lower nice value means a higher priority, so the reader is favoured over ordinary threads.
constexpr int kAboveNormalNice = -2;

// False when the file was missing or damaged and the defaults are used; they
// are written unless writeDefaults is false.
bool ReadConfiguration(DeviceThreadState& device, bool writeDefaults) {
    // The record has one fixed size per driver. It is compared before the type, so that the type
    // code is not read from a file that is too short.
    const size_t size = device.driver->recordSize;
    std::string path = JoinPath(device.directory, kDeviceCnfName);
    std::vector<uint8_t> bytes;
    // A file of the wrong size, or one written for another type, counts as missing.
    if (ReadFileBytes(path, bytes) && bytes.size() == size && DeviceCnfType(bytes.data()) == device.driver->code) {
        device.config = bytes;
        return true;
    }
    // Zeroed first, so that fields the driver's defaults leave alone have a known value.
    device.config.assign(size, 0);
    if (device.driver->defaults) device.driver->defaults(device.config.data());
    else PutDeviceCnfHeader(device.config.data(), device.driver->code, 0);
    if (writeDefaults) WriteWholeFile(path, device.config.data(), size);
    return false;
}

void AllocateRings(DeviceThreadState& device, uint16_t ringCount) {
    DeviceInfo& info = device.info;
    // Both counts are held to the size of the ring array, which the loop below indexes.
    if (info.channelCount > kMaxDeviceChannels) info.channelCount = kMaxDeviceChannels;
    if (ringCount > kMaxDeviceChannels) ringCount = kMaxDeviceChannels;
    // 10 slots of 1024 bytes make a ring of 10240 bytes. The cast makes the product a size_t, so
    // it is not computed in a narrower type.
    const size_t ringBytes = size_t(info.slotCount) * info.slotSize;
    device.rings.clear();
    for (uint16_t c = 0; c < ringCount; ++c) {
        // nothrow turns a lack of memory into a null pointer that can be handled, instead of an
        // exception that would end the thread. The trailing parentheses zero the ring.
        std::unique_ptr<uint8_t[]> ring(new (std::nothrow) uint8_t[ringBytes == 0 ? 1 : ringBytes]());
        if (!ring) {
            // All or nothing: the rings made so far are dropped with the pointers to them.
            // ringsReady stays false, so TM_START is refused.
            device.rings.clear();
            for (uint8_t*& r : info.rings) r = nullptr;
            LogPost(device.name + ":" + " Could not allocate memory.", kLogError);
            return;
        }
        info.rings[c] = ring.get();
        device.rings.push_back(std::move(ring));
    }
    device.ringsReady = true;
}

void FreeRings(DeviceThreadState& device) {
    // info.rings holds bare pointers into device.rings, so they must be cleared together with the
    // memory.
    for (uint8_t*& r : device.info.rings) r = nullptr;
    device.rings.clear();
    device.ringsReady = false;
}

void JoinTimeSource(DeviceThreadState& device) {
    ThreadId source = TimeSourceThread();
    device.joinedSource = 0;
    if (source != 0 && source != device.self) {
        // Subscribes before asking for the status, so that a change in between still arrives as a
        // message. Asked the other way round, it would be missed.
        Subscribe(TM_SYNC_STATUS, source, device.self, 0);
        device.sync.Write(GetSyncStatus(source));
        // Remembered so that LeaveTimeSource unsubscribes from this very thread, even if another
        // device has become the time source by then.
        device.joinedSource = source;
    } else {
        // With no source, or when the device is the source itself, there is nothing to follow and
        // the status is 0.
        device.sync.Write(0);
    }
    device.joined = true;
}

void LeaveTimeSource(DeviceThreadState& device) {
    if (!device.joined) return;
    if (device.joinedSource != 0) Unsubscribe(TM_SYNC_STATUS, device.joinedSource, device.self, 0);
    device.joinedSource = 0;
    device.joined = false;
}

// Waits for the reader's thread to end; false when the time (station
// milliseconds, 0 = no limit) ran out first.
bool WaitReaderEnd(ThreadId reader, uint32_t timeoutMs) { return WaitThreadEnd(reader, timeoutMs); }

bool StartReader(DeviceThreadState& device, MessageRecord& reply) {
    const DeviceDriver& driver = *device.driver;
    auto context = std::make_unique<ReaderContext>();
    context->deviceThread = device.self;
    context->run = &device.run;
    context->info = &device.info;
    context->config = device.config.data();
    context->configSize = device.config.size();
    context->slotIndex = &device.slotIndex;
    context->flow = &device.flow;
    context->sync = &device.sync;
    context->deviceName = device.name;
    context->timeSource = device.timeSource;
    if (!driver.reader || (driver.prepareReader && !driver.prepareReader(device, *context))) {
        reply.status = 0;
        reply.code = kReplyRefused;
        return false;
    }
    if (driver.joinsTimeSource) JoinTimeSource(device);
    device.run = 1;
    ReaderContext* running = context.get();
    void (*body)(ReaderContext&) = driver.reader;
    bool aboveNormal = driver.readerAboveNormal;
    device.readerThread = StartThread([running, body, aboveNormal]() {
        if (aboveNormal) SetCurrentThreadPriority(kAboveNormalNice);
        body(*running);
    }, device.name + " reader");
    device.reader = std::move(context);
    device.acquiringSince = ClockNowUtc();
    device.lastData = TimeStamp{};
    device.silent = false;
    device.haltReason.clear();
    return true;
}

void FillHealth(const DeviceThreadState& device, ComponentHealth& health) {
    health = ComponentHealth{};
    health.lastData = device.lastData;
    if (device.reader && device.silent) {
        health.state = HealthState::Silent;
        health.since = device.silentSince;
    } else if (device.reader) {
        health.state = HealthState::Working;
        health.since = device.acquiringSince;
    } else if (!device.haltReason.empty()) {
        health.state = HealthState::Halted;
        health.since = device.haltedSince;
        health.reason = device.haltReason;
    } else if (!device.opened || !device.ringsReady) {
        health.state = HealthState::Halted;
        health.reason = device.opened                    ? "Could not allocate memory."
                        : device.openFailure.empty() ? "Its port, board or directory could not be opened."
                                                     : "Its port, board or directory could not be opened: " +
                                                           device.openFailure + ".";
    }
}

void StopReader(DeviceThreadState& device) {
    if (!device.reader) return;
    const DeviceDriver& driver = *device.driver;
    {
        // Under the flow's lock: a reader waiting for a free slot sees it.
        std::lock_guard<std::mutex> lock(device.flow.mutex);
        device.run = 0;
    }
    device.flow.published.notify_all();
    // Wakes a reader that waits in ReaderPause or for its next second.
    PostThreadMessage(device.readerThread, TM_STOP, 0, 0);
    if (!WaitReaderEnd(device.readerThread, driver.stopTimeoutMs)) {
        // A thread cannot be ended from outside here; its blocking read is
        // cancelled instead, and a reader that still does not return keeps
        // its memory, which is then never freed.
        if (driver.interruptReader) driver.interruptReader(device);
        if (!WaitReaderEnd(device.readerThread, driver.stopTimeoutMs)) {
            LogPost(device.name + ": Reader did not stop.", kLogError);
            device.readerAbandoned = true;
            device.reader.release();
        }
    }
    LeaveTimeSource(device);
    // Read only once the reader has ended: it writes the reason.
    if (device.reader && !device.reader->haltReason.empty()) {
        device.haltReason = device.reader->haltReason;
        device.haltedSince = ClockNowUtc();
    }
    device.reader.reset();
    device.readerThread = 0;
}

void HandleConfigure(DeviceThreadState& device, MessageRecord& reply) {
    // The running reader holds a pointer to the configuration bytes, and replacing them would pull
    // them away under it.
    if (device.reader) return;
    const DeviceDriver& type = *device.driver;
    if (!type.editorForm || !type.storeForm) {
        reply.status = 0;
        reply.code = kReplyCancelled;
        return;
    }
    // The editor works on a copy, so cancelling leaves the settings in use untouched.
    std::vector<uint8_t> copy = device.config;
    Form form = type.editorForm(copy.data());
    if (RunEditor(form) != EditorResult::Ok) {
        reply.status = 0;
        reply.code = kReplyCancelled;
        return;
    }
    type.storeForm(form, copy.data());
    device.config = copy;
    if (device.driver->configured) device.driver->configured(device);
    if (!WriteWholeFile(JoinPath(device.directory, kDeviceCnfName), device.config.data(), device.config.size())) {
        // The edited settings would be lost without a word otherwise.
        LogPost(device.name + ": Unable to write '" + std::string(kDeviceCnfName) + "'.", kLogError);
        reply.status = 0;
        reply.code = kReplyRefused;
    }
    // The name may depend on the settings just changed, so it is asked for again.
    device.name = device.driver->deviceName(device);
}

// Whether the device is silent, and since when, is kept here for every
// driver, also for one that answers the line's messages itself.
void TrackSilence(DeviceThreadState& device, uint32_t message) {
    if (message == TM_COMM_LOST && !device.silent) {
        device.silent = true;
        device.silentSince = device.lastData.year ? device.lastData : device.acquiringSince;
    } else if (message == TM_COMM_OK) {
        device.silent = false;
    }
}

void HandleCommLost(DeviceThreadState& device) {
    LogPost(device.name + ": Not receiving data.", kLogWarning);
    device.subscribers.Publish(TM_COMM_LOST, device.self, 0);
    if (device.timeSource && device.driver->commChangesSyncStatus) {
        device.ownSyncStatus = kSyncCommError;
        AnnounceSyncStatus(device);
    }
}

void HandleCommOk(DeviceThreadState& device) {
    if (!device.driver->commOkLoggedOnlyWhenDebug || Settings().debugLevel != 0)
        LogPost(device.name + ": Receiving data.", kLogInformation);
    device.subscribers.Publish(TM_COMM_OK, device.self, 0);
    if (device.timeSource && device.driver->commChangesSyncStatus) {
        device.ownSyncStatus = device.fix && !device.driver->directSyncStatus ? kSyncFixOk : kSyncNoFix;
        AnnounceSyncStatus(device);
    }
}

void HandleFix(DeviceThreadState& device, bool fix) {
    if (device.timeSource) {
        device.fix = fix;
        if (device.driver->directSyncStatus) device.ownSyncStatus = fix ? kSyncFixOk : kSyncNoFix;
        // Without directSyncStatus a fix only switches between kSyncNoFix and kSyncFixOk. A fix
        // during kSyncCommError leaves that status standing, but is kept in device.fix, from which
        // HandleCommOk then makes kSyncFixOk.
        if (fix && device.ownSyncStatus == kSyncNoFix) device.ownSyncStatus = kSyncFixOk;
        if (!fix && device.ownSyncStatus == kSyncFixOk) device.ownSyncStatus = kSyncNoFix;
        AnnounceSyncStatus(device);
    }
    if (fix) LogPost(device.name + ": Satellite fix OK.", kLogInformation);
    else LogPost(device.name + ": Satellite fix lost.", kLogWarning);
}

void HandleDependentsStopped(DeviceThreadState& device) {
    // The reader ends first, since the steps below close the device and free the rings it works
    // with.
    StopReader(device);
    if (!device.infoOnly) {
        UnregisterThread(device.self);
        if (device.driver->close) device.driver->close(device);
        if (device.timeSource) {
            ThreadId self = device.self;
            // The role is given up only if this device still holds it; another thread may have
            // taken it over.
            if (TimeSourceThread() == self) SetTimeSourceThread(0);
            device.timeSource = false;
            EndTimeSourceStatus();
        }
    }
    // A reader that did not return may still write into the rings.
    if (!device.readerAbandoned) FreeRings(device);
    DrainQueue();
    PostQuitMessage();
}

void HandleDeviceMessage(DeviceThreadState& device, const Message& m, const MessageRecord& request,
                         MessageRecord& reply) {
    const DeviceDriver& driver = *device.driver;
    TrackSilence(device, m.message);
    if (driver.handleMessage && driver.handleMessage(device, m, request, reply)) return;
    switch (m.message) {
        case TM_START:
            if (device.reader) break;
            if (device.infoOnly || !device.opened || !device.ringsReady) {
                reply.status = 0;
                reply.code = kReplyRefused;
                break;
            }
            StartReader(device, reply);
            break;
        case TM_STOP: StopReader(device); break;
        case TM_QUIT:
            if (device.ending || (device.reader && !driver.quitWhileReading)) break;
            device.ending = true;
            StartCascadeStop();
            break;
        case TM_DEPENDENTS_STOPPED: HandleDependentsStopped(device); break;
        case TM_CONFIGURE: HandleConfigure(device, reply); break;
        case TM_GET_DEVICE_INFO: reply.data = &device.info; break;
        case TM_GET_DEVICE_NAME: SetRecordText(reply, device.name); break;
        case TM_GET_RESOURCES: SetRecordText(reply, device.resources); break;
        case TM_SUBSCRIBE: HandleSubscribe(device.subscribers, request, reply); break;
        case TM_UNSUBSCRIBE: HandleUnsubscribe(device.subscribers, request); break;
        case TM_LOG_SETTINGS:
            if (driver.logSettings) driver.logSettings(device);
            break;
        case TM_DATA:
            device.lastData = ClockNowUtc();
            device.subscribers.Publish(TM_DATA, device.self, BlockSlot(m));
            if (device.flow.unpublished.fetch_sub(1, std::memory_order_acq_rel) >= int32_t(device.info.slotCount)) {
                std::lock_guard<std::mutex> lock(device.flow.mutex);  // the reader waits for this one
                device.flow.published.notify_all();
            }
            break;
        case TM_GET_HEALTH:
            if (request.data) FillHealth(device, *static_cast<ComponentHealth*>(request.data));
            else reply.status = 0;
            break;
        case TM_COMM_LOST: HandleCommLost(device); break;
        case TM_COMM_OK: HandleCommOk(device); break;
        case TM_BAD_BLOCK:
            LogPost(device.name + ": Received a bad block from device.", kLogWarning);
            device.subscribers.Publish(TM_BAD_BLOCK, device.self, BlockSlot(m));
            break;
        case TM_DATA_LOST:
            LogPost(device.name + (DataMayHaveBeenLost(m) ? ": Data may have been lost!" : ": Data have been lost!"),
                    kLogWarning);
            device.subscribers.Publish(TM_DATA_LOST, device.self, DataMayHaveBeenLost(m));
            break;
        case TM_SYNC_STATUS: device.sync.Write(PublishedSyncStatus(m)); break;
        case TM_GET_SYNC_STATUS:
            if (driver.servesSyncStatus) reply.code = device.ownSyncStatus;
            break;
        case TM_GPS_FIX_LOST:
            if (driver.servesSyncStatus) HandleFix(device, false);
            break;
        case TM_GPS_FIX_OK:
            if (driver.servesSyncStatus) HandleFix(device, true);
            break;
        default: break;
    }
}

}  // namespace

void RunDeviceThread(const DeviceStart& start, const DeviceDriver& driver) {
    // On the heap and not on the stack, so that it can be left to a reader that does not return.
    auto owned = std::make_unique<DeviceThreadState>();
    DeviceThreadState& device = *owned;
    device.driver = &driver;
    device.directory = start.directory;
    device.infoOnly = start.infoOnly != 0;
    device.self = CurrentThreadId();
    device.ownSyncStatus = driver.initialOwnSyncStatus;
    const bool haltWithoutFile = driver.missingConfigHalts && !device.infoOnly;
    // For a driver that halts without its file no defaults are written, or the next start would
    // find them and run with settings nobody chose.
    const bool found = ReadConfiguration(device, !haltWithoutFile);
    device.name = driver.deviceName(device);
    // Such a device stays registered, so that the system's stop ends it, but
    // opens nothing and refuses to start.
    const bool halted = haltWithoutFile && !found;
    if (halted) LogPost(device.name + ": Device configuration file missing or damaged. Operation halted!", kLogError);
    if (!device.infoOnly) RegisterThread(device.name, kThreadDevice, device.self);
    if (driver.setUp) driver.setUp(device);
    device.resources = driver.resourceText ? driver.resourceText(device) : "None";
    if (!device.infoOnly && !halted && driver.decideTimeSource) driver.decideTimeSource(device);
    // With infoOnly or after a halt, opened stays false, and TM_START is refused because of it.
    if (!device.infoOnly && !halted) device.opened = driver.open ? driver.open(device) : true;
    uint16_t ringCount = driver.fillInfo ? driver.fillInfo(device, device.info) : 0;
    AllocateRings(device, ringCount);
    LogThreadStarted(device.name);
    // Set only now, so that the starter finds the name, info and rings complete. It is set after
    // failures too, because the starter is waiting for it.
    SetEvent(start.ready);

    RunMessageLoop(device.name, [&device](const Message& m, const MessageRecord& request, MessageRecord& reply) {
        HandleDeviceMessage(device, m, request, reply);
    });

    LogThreadStopped(device.name);
    // The memory of a reader that never returned stays with it.
    if (device.readerAbandoned) owned.release();
}

bool TryBecomeTimeSource(DeviceThreadState& device, const std::string& alreadyLine, const std::string& takingLine,
                         uint8_t shownStatus) {
    // Only the thread whose claim succeeds takes the role. A device that loses goes on without it,
    // and the caller learns this from the result.
    if (!ClaimTimeSource(device.self)) {
        LogPost(device.name + alreadyLine, kLogWarning);
        return false;
    }
    device.timeSource = true;
    ShowTimeSyncStatus(shownStatus, device.name, 0, 0);
    LogPost(device.name + takingLine, kLogInformation);
    return true;
}

void AnnounceSyncStatus(DeviceThreadState& device) {
    PublishSyncStatus(device.subscribers, device.ownSyncStatus);
    ShowTimeSyncStatus(device.ownSyncStatus, device.name, 0, 0);
}

void LogDeviceLines(const DeviceThreadState& device, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) LogPost(device.name + line, kLogInformation);
}

void ReportGpsFix(const ReaderContext& context, bool fix, bool& reported) {
    if (fix == reported) return;
    reported = fix;
    PostThreadMessage(context.deviceThread, fix ? TM_GPS_FIX_OK : TM_GPS_FIX_LOST, 0, 0);
}

void HaltReader(ReaderContext& context, const std::string& reason) {
    // Called in the reader's thread. The reason is stored before the message is posted, and
    // StopReader reads it only after the reader has ended, so it needs no lock.
    context.haltReason = reason;
    PostThreadMessage(context.deviceThread, TM_STOP, 0, 0);
}

void WriteDeviceSlot(DeviceThreadState& device, uint32_t slot, uint32_t channel, const TimeStamp& time,
                     uint8_t timeQuality, bool discontinuity, const std::vector<int32_t>& samples) {
    uint8_t* address = BlockAddress(&device.info, channel, slot);
    if (!address) return;
    SampleBlock header;
    header.slot = slot;
    header.time = time;
    header.timeQuality = timeQuality;
    header.discontinuity = discontinuity ? 1 : 0;
    EncodeSampleBlockHeader(header, address);
    for (size_t i = 0; i < samples.size() && i < device.info.samplesPerBlock; ++i) PutSample(address, i, samples[i]);
}

void PublishDeviceSlot(DeviceThreadState& device, uint32_t& slot) {
    device.slotIndex = slot;
    device.lastData = ClockNowUtc();
    device.subscribers.Publish(TM_DATA, device.self, slot);
    slot = device.info.slotCount == 0 || slot + 1 >= device.info.slotCount ? 0 : slot + 1;
}

void StartDeviceSlotTimer(DeviceSlotTimer& slots, uint32_t periodMs) {
    slots.slot = 0;
    slots.timer = SetThreadTimer(periodMs);
}

bool HandleDeviceSlotTimer(DeviceThreadState& device, DeviceSlotTimer& slots, const Message& m,
                           const std::function<void()>& writeSecond) {
    switch (m.message) {
        case TM_TIMER:
            if (m.timerId != slots.timer || !device.reader) return false;
            writeSecond();
            return true;
        case TM_STOP:
        case TM_DEPENDENTS_STOPPED:
            if (slots.timer) KillThreadTimer(slots.timer);
            slots.timer = 0;
            return false;  // the common handling stops the reader
        case TM_BAD_BLOCK:
            LogPost(device.name + ": Received a bad block from device.", kLogWarning);
            device.subscribers.Publish(TM_BAD_BLOCK, device.self, slots.slot);
            return true;
        default: return false;
    }
}

void LogDeviceSetting(const DeviceThreadState& device, const std::string& label, const std::string& value) {
    LogPost(device.name + ": " + label + "=" + value, kLogInformation);
}

void StartReaderFrame(ReaderFrame& frame, const ReaderContext& context) {
    frame = ReaderFrame{};
    frame.context = &context;
}

bool ReaderShouldRun(const ReaderFrame& frame) { return frame.context->run->load() != 0; }

void ReaderPause(const ReaderFrame& frame, uint32_t milliseconds) {
    const uint64_t end = ClockTickCount() + milliseconds;
    Message wake;
    // Any message ends the wait early, so the flag and the remaining time are checked again: a
    // pause of 500 ms woken after 200 waits another 300, unless the reader is to stop.
    for (uint64_t now = ClockTickCount(); ReaderShouldRun(frame) && now < end; now = ClockTickCount())
        WaitMessage(wake, static_cast<uint32_t>(end - now));
}

void ReportSilence(ReaderFrame& frame) {
    // Reports only the change to silence, so a reader may call this on every empty read. The next
    // block is then marked as discontinuous.
    if (frame.noData) return;
    frame.noData = true;
    frame.discontinuity = true;
    PostThreadMessage(frame.context->deviceThread, TM_COMM_LOST, 0, 0);
}

void ReportReceiving(ReaderFrame& frame) {
    if (!frame.noData) return;
    frame.noData = false;
    PostThreadMessage(frame.context->deviceThread, TM_COMM_OK, 0, 0);
}

uint8_t* NextBlockSlot(const ReaderFrame& frame, uint32_t channel) {
    const DeviceInfo& info = *frame.context->info;
    if (channel == 0 || channel > static_cast<uint32_t>(kMaxDeviceChannels) || !info.rings[channel - 1])
        return nullptr;
    // Channels count from 1 and slots from 0: with slots of 1024 bytes, slot 3 begins at byte 3072
    // of the ring.
    return info.rings[channel - 1] + size_t(info.slotSize) * frame.slot;
}

void MarkChannelGap(ReaderFrame& frame, uint32_t channel) {
    // Remembered until StoreChannelHeader writes this channel's next header, which takes the mark
    // over and clears it.
    if (channel >= 1 && channel <= static_cast<uint32_t>(kMaxDeviceChannels)) frame.channelGap[channel - 1] = true;
}

namespace {

// A block stamped from a clock that was set since the block before no longer
// follows on from it, though nothing was lost. A block the digitizer stamped
// follows on whatever the clock did, and a block late or early on the line
// is not taken for a step.
void NoteClockSet(ReaderFrame& frame, const TimeStamp& time) {
    int64_t now = 0, monotonic = 0;
    ClockNowAndMonotonic(now, monotonic);
    const int64_t block = TimeStampToMicros(time);
    if (frame.lookedClock != 0 && ClockStepBetween(frame.lookedClock, frame.lookedMonotonic, now, monotonic) != 0) {
        const int64_t off = block - frame.lastBlockMicros - int64_t(frame.context->info->blockDuration) * 1000;
        if (off >= kClockStepMicros || off <= -kClockStepMicros) frame.clockSet = true;
    }
    frame.lookedClock = now;
    frame.lookedMonotonic = monotonic;
    frame.lastBlockMicros = block;
}

}  // namespace

void StoreChannelHeader(ReaderFrame& frame, uint32_t channel, const TimeStamp& time, uint8_t timeQuality, bool gap) {
    if (!frame.blockTimeNoted) NoteClockSet(frame, time);
    frame.blockTimeNoted = true;
    uint8_t* slot = NextBlockSlot(frame, channel);
    if (!slot) return;
    SampleBlock header;
    header.slot = frame.slot;
    header.time = time;
    header.timeQuality = timeQuality;
    const bool afterPause = frame.discontinuity && !frame.onlyLossIsDiscontinuity;
    header.discontinuity = afterPause || frame.dataLost || frame.clockSet ? 1 : 0;
    gap = gap || frame.channelGap[channel - 1];
    header.gap = gap ? 1 : 0;
    EncodeSampleBlockHeader(header, slot);
    const size_t slotSize = frame.context->info->slotSize;
    if (gap) std::memset(slot + kSampleBlockHeaderSize, 0, slotSize - kSampleBlockHeaderSize);
    frame.channelGap[channel - 1] = false;
}

namespace {

// Returns once the next slot holds no block that waits to be published, or
// the reader is to stop.
void WaitForFreeSlot(const ReaderFrame& frame) {
    SlotFlow* flow = frame.context->flow;
    const int32_t slots = frame.context->info->slotCount;
    if (!flow || slots == 0 || flow->unpublished.load(std::memory_order_acquire) < slots) return;
    std::unique_lock<std::mutex> lock(flow->mutex);
    flow->published.wait(lock, [&] {
        return flow->unpublished.load(std::memory_order_acquire) < slots || !ReaderShouldRun(frame);
    });
}

}  // namespace

void PublishBlock(ReaderFrame& frame, bool bad) {
    const ReaderContext& context = *frame.context;
    const DeviceInfo& info = *context.info;
    context.slotIndex->store(frame.slot);
    if (bad) PostBlock(context.deviceThread, TM_BAD_BLOCK, frame.slot);
    if (frame.dataLost) PostThreadMessage(context.deviceThread, TM_DATA_LOST, 0, 0);
    frame.dataLost = false;
    frame.discontinuity = false;
    frame.clockSet = false;
    frame.blockTimeNoted = false;
    if (context.flow) context.flow->unpublished.fetch_add(1, std::memory_order_acq_rel);
    if (!PostBlock(context.deviceThread, TM_DATA, frame.slot) && context.flow)
        context.flow->unpublished.fetch_sub(1, std::memory_order_acq_rel);
    frame.slot = info.slotCount == 0 || frame.slot + 1 >= info.slotCount ? 0 : frame.slot + 1;
    ReportReceiving(frame);
    WaitForFreeSlot(frame);
}

int64_t ClockStepBetween(int64_t clockBefore, int64_t monotonicBefore, int64_t clockNow, int64_t monotonicNow) {
    const int64_t step = (clockNow - clockBefore) - (monotonicNow - monotonicBefore);
    return step >= kClockStepMicros || step <= -kClockStepMicros ? step : 0;
}

void StoreBlock(ReaderFrame& frame, const TimeStamp& time, uint8_t timeQuality, bool bad) {
    // Goes through all possible channels, as those without a ring are skipped. A bad block counts
    // as a gap, so its samples are sent as zeros.
    for (uint32_t c = 1; c <= static_cast<uint32_t>(kMaxDeviceChannels); ++c)
        StoreChannelHeader(frame, c, time, timeQuality, bad);
    PublishBlock(frame, bad);
}

}  // namespace tremora
