#pragma once
// The skeleton every device thread shares: start-up, the common messages,
// starting and stopping the reader, the time-source role, and the end. A
// driver supplies the few steps that differ in its DeviceDriver record; the
// device table runs RunDeviceThread with that record.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/health.h"
#include "core/message_record.h"
#include "devices/framework/device_types.h"
#include "devices/framework/sample_block.h"
#include "timesync/time_source.h"

namespace tremora {

struct DeviceThreadState;

// The blocks a reader has handed to its device thread that the device thread
// has not published yet. A reader whose next slot still holds such a block
// waits until it is published instead of overwriting it: on a station that
// cannot keep up, the source falls behind (and a source that cannot wait says
// what it lost) rather than recording another block in its place.
struct SlotFlow {
    std::atomic<int32_t> unpublished{0};
    std::mutex mutex;
    std::condition_variable published;
};

// What the device thread hands to its reader; the reader keeps its address.
struct ReaderContext {
    ThreadId deviceThread = 0;
    const std::atomic<uint32_t>* run = nullptr;  // non-zero while the reader is to run
    const DeviceInfo* info = nullptr;
    const uint8_t* config = nullptr;  // the configuration record (device.cnf bytes)
    size_t configSize = 0;
    std::atomic<uint32_t>* slotIndex = nullptr;
    SlotFlow* flow = nullptr;
    SharedSyncStatus* sync = nullptr;
    std::string deviceName;
    bool timeSource = false;  // the device holds the time-source role
    void* driver = nullptr;   // the driver's own fields (port, speed, ...)
    std::string haltReason;   // set by HaltReader before its TM_STOP
};

struct DeviceThreadState {
    const DeviceDriver* driver = nullptr;
    std::string directory;
    bool infoOnly = false;
    ThreadId self = 0;
    std::vector<uint8_t> config;  // a copy of device.cnf
    std::string name;
    std::string resources;
    SubscriberList subscribers;
    DeviceInfo info;
    std::vector<std::unique_ptr<uint8_t[]>> rings;
    bool ringsReady = false;
    bool opened = false;  // the port, board or directory is open (or nothing needs opening)
    std::string openFailure;  // what could not be opened and the system's reason, when the driver says

    std::atomic<uint32_t> run{0};
    std::atomic<uint32_t> slotIndex{0};
    SlotFlow flow;
    SharedSyncStatus sync;
    std::unique_ptr<ReaderContext> reader;  // null while no reader runs
    ThreadId readerThread = 0;
    bool readerAbandoned = false;           // did not stop; its memory is never freed
    ThreadId joinedSource = 0;              // the time source subscribed to, 0 if none
    bool joined = false;

    bool timeSource = false;  // holds the time-source role
    uint8_t ownSyncStatus = 2;
    bool fix = false;
    bool ending = false;

    // For TM_GET_HEALTH.
    TimeStamp acquiringSince, lastData, silentSince, haltedSince;
    bool silent = false;
    std::string haltReason;  // empty unless the reader halted itself

    std::shared_ptr<void> driverState;  // the driver's own thread state
};

template <typename T>
T& DriverState(DeviceThreadState& device) {
    if (!device.driverState) device.driverState = std::make_shared<T>();
    return *static_cast<T*>(device.driverState.get());
}
template <typename T>
const T* DriverState(const DeviceThreadState& device) {
    return static_cast<const T*>(device.driverState.get());
}

// Runs a device thread from start-up to its end.
void RunDeviceThread(const DeviceStart& start, const DeviceDriver& driver);

// For a device with "synchronize system clock" set, at start-up: takes the
// role when nobody holds it (shows the status and logs takingLine at level 1)
// and returns true; otherwise logs alreadyLine at level 2 and returns false
// (the caller clears the option in memory). The lines follow the device name.
bool TryBecomeTimeSource(DeviceThreadState& device, const std::string& alreadyLine,
                         const std::string& takingLine, uint8_t shownStatus);
// "... Clock already synchronized.": the line of most digitizers that find the role taken.
constexpr const char* kClockAlreadySynchronized = ": Cannot synchronize system clock. Clock already synchronized.";
// The decision of a digitizer whose record has an option to set the system
// clock: with it set, the device takes the role, or, when another holds it,
// runs without the option (its record in memory; the file keeps it).
template <class Config, class Option>
void DecideTimeSourceBy(DeviceThreadState& device, Config config, Option Config::*option,
                        void (*encode)(const Config&, uint8_t*), const std::string& alreadyLine,
                        const std::string& takingLine, uint8_t shownStatus) {
    if (!(config.*option)) return;
    if (TryBecomeTimeSource(device, alreadyLine, takingLine, shownStatus)) return;
    config.*option = 0;
    encode(config, device.config.data());
}
// Logs each line after the device's name, at level 1.
void LogDeviceLines(const DeviceThreadState& device, const std::vector<std::string>& lines);
// A driver's logSettings: the settings lines of its record.
template <class Config, Config (*decode)(const uint8_t*), std::vector<std::string> (*lines)(const Config&)>
void LogSettingsLines(const DeviceThreadState& device) {
    LogDeviceLines(device, lines(decode(device.config.data())));
}
// Publishes the own SyncStatus to the subscribers and shows it.
void AnnounceSyncStatus(DeviceThreadState& device);
// From the reader: tells the device thread when the digitizer's GPS gained or
// lost its fix since it was last told (reported holds what it was told).
void ReportGpsFix(const ReaderContext& context, bool fix, bool& reported);

// A reader that cannot go on: the reason is kept for the device's state of
// health, and TM_STOP ends acquisition (a later TM_START tries again).
void HaltReader(ReaderContext& context, const std::string& reason);

// For drivers whose device thread writes the blocks itself, from what its
// reader queued: device channel c (1-based) of the block in slot, gap 0.
void WriteDeviceSlot(DeviceThreadState& device, uint32_t slot, uint32_t channel, const TimeStamp& time,
                     uint8_t timeQuality, bool discontinuity, const std::vector<int32_t>& samples);
// Then the block in slot is published as the newest, the device's last data
// stamped, and slot moves on to the next one.
void PublishDeviceSlot(DeviceThreadState& device, uint32_t& slot);
// Both for one second of channels 1 to channels, seconds[c] holding channel
// c + 1's time, discontinuity and samples, quality(seconds[c]) its TimeQuality.
template <class Second, class Quality>
void PublishDeviceSeconds(DeviceThreadState& device, uint32_t& slot, const Second* seconds, int channels,
                          Quality quality) {
    for (int c = 0; c < channels; ++c)
        WriteDeviceSlot(device, slot, static_cast<uint32_t>(c + 1), seconds[c].time, quality(seconds[c]),
                        seconds[c].discontinuity, seconds[c].samples);
    PublishDeviceSlot(device, slot);
}

// The timer on the device thread of such a driver, and the slot it writes next.
struct DeviceSlotTimer {
    uint32_t timer = 0;
    uint32_t slot = 0;
};
// When the reader is prepared: from the first slot, a tick every periodMs.
void StartDeviceSlotTimer(DeviceSlotTimer& slots, uint32_t periodMs);
// The timer's share of a driver's handleMessage: a tick while the reader runs
// calls writeSecond; TM_STOP and TM_DEPENDENTS_STOPPED end the timer and go on
// to the common handling; a bad block is logged, then published with the slot
// the timer writes next. Returns true when the message needs nothing more.
bool HandleDeviceSlotTimer(DeviceThreadState& device, DeviceSlotTimer& slots, const Message& m,
                           const std::function<void()>& writeSecond);

// One level-1 line "<device name>: <label>=<value>".
void LogDeviceSetting(const DeviceThreadState& device, const std::string& label, const std::string& value);

// The part of the reader loop every driver shares: the slot position, the
// no-data state, the gap and lost-data flags, the header, and the messages to
// the device thread.
struct ReaderFrame {
    const ReaderContext* context = nullptr;
    uint32_t slot = 0;
    bool noData = true;  // the next good block brings TM_COMM_OK
    // The next block is the first after a start or a silence.
    bool discontinuity = true;
    // Data were lost before the next block: it is a discontinuity and
    // TM_DATA_LOST precedes its TM_DATA.
    bool dataLost = false;
    // For digitizers that mark only lost data as a discontinuity, not the
    // first block after a start or a silence.
    bool onlyLossIsDiscontinuity = false;
    // Channels (index c-1) that have no data in the next block.
    bool channelGap[kMaxDeviceChannels] = {};
    // The clock was set since the block before and the next block does not
    // follow on from it: stamped from that clock, it is a discontinuity.
    bool clockSet = false;
    bool blockTimeNoted = false;  // the next block's time was looked at
    int64_t lastBlockMicros = 0, lookedClock = 0, lookedMonotonic = 0;
};

void StartReaderFrame(ReaderFrame& frame, const ReaderContext& context);
bool ReaderShouldRun(const ReaderFrame& frame);
// Sleeps for the station milliseconds, or less when the reader is stopped
// meanwhile (the device thread wakes it), so that a stop never waits out a pause.
void ReaderPause(const ReaderFrame& frame, uint32_t milliseconds);
// Nothing arrived within the driver's time-out: one TM_COMM_LOST per silence.
void ReportSilence(ReaderFrame& frame);
// Data arrive: one TM_COMM_OK after the start or a silence. StoreBlock does
// this after the block's TM_DATA; readers whose digitizer only marks lost data
// as a discontinuity report it before storing.
void ReportReceiving(ReaderFrame& frame);
// Where the samples of device channel c (1-based) of the next block go; null
// when the channel has no ring.
uint8_t* NextBlockSlot(const ReaderFrame& frame, uint32_t channel);
// Device channel c (1-based) has no data in the next block: a gap, samples 0.
void MarkChannelGap(ReaderFrame& frame, uint32_t channel);
// Writes the header into the next slot of every ring (a bad block as a gap
// on every channel), posts TM_BAD_BLOCK, TM_DATA_LOST and TM_DATA, moves on,
// and reports receiving after a silence.
void StoreBlock(ReaderFrame& frame, const TimeStamp& time, uint8_t timeQuality, bool bad);
// The two halves of StoreBlock, for digitizers whose channels of one block
// carry times or qualities of their own: the header of channel c (1-based)
// into the next slot (gap: samples 0), then the messages for the whole block.
void StoreChannelHeader(ReaderFrame& frame, uint32_t channel, const TimeStamp& time, uint8_t timeQuality, bool gap);
void PublishBlock(ReaderFrame& frame, bool bad);

// How far the station clock was set between two looks (station microseconds
// since the epoch, and the monotonic reading of the same moments): its change
// less the time that passed. 0 below kClockStepMicros, the small moves of a
// clock being steered. A block stamped from a clock that was set is a
// discontinuity (StoreBlock and StoreChannelHeader see to it): nothing was
// lost, but the blocks no longer follow each other; a reader that was held
// up is no step.
constexpr int64_t kClockStepMicros = 500000;
int64_t ClockStepBetween(int64_t clockBefore, int64_t monotonicBefore, int64_t clockNow, int64_t monotonicNow);

}  // namespace tremora
