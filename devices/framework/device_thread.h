#pragma once
// The skeleton every device thread shares: start-up, the common messages,
// starting and stopping the reader, the time-source role, and the end. A
// driver supplies the few steps that differ in a DeviceDriver and calls
// RunDeviceThread from its thread function.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/message_record.h"
#include "devices/framework/device_types.h"
#include "devices/framework/sample_block.h"
#include "devices/framework/time_source.h"

namespace tremora {

struct DeviceThreadState;

// What the device thread hands to its reader; the reader keeps its address.
struct ReaderContext {
    ThreadId deviceThread = 0;
    const std::atomic<uint32_t>* run = nullptr;  // non-zero while the reader is to run
    const DeviceInfo* info = nullptr;
    const uint8_t* config = nullptr;  // the configuration record (device.cnf bytes)
    size_t configSize = 0;
    std::atomic<uint32_t>* slotIndex = nullptr;
    SharedSyncStatus* sync = nullptr;
    std::string deviceName;
    bool timeSource = false;  // the device holds the time-source role
    void* driver = nullptr;   // the driver's own fields (port, speed, ...)
};

struct DeviceDriver {
    uint16_t type = 0;
    std::string (*deviceName)(const DeviceThreadState& device) = nullptr;
    // "None" when null.
    std::string (*resourceText)(const DeviceThreadState& device) = nullptr;
    // Fills the DeviceInfo values (not the rings) and returns the number of
    // rings to allocate.
    uint16_t (*fillInfo)(const DeviceThreadState& device, DeviceInfo& info) = nullptr;
    // Start-up step 6 (not called with InfoOnly); TryBecomeTimeSource helps.
    void (*decideTimeSource)(DeviceThreadState& device) = nullptr;
    // Opens the port, board or directory (not with InfoOnly); logs its own
    // failure and returns false. Null: nothing to open.
    bool (*open)(DeviceThreadState& device) = nullptr;
    void (*close)(DeviceThreadState& device) = nullptr;
    // Prepares the driver's part of the reader context on TM_START; false
    // refuses the start.
    bool (*prepareReader)(DeviceThreadState& device, ReaderContext& context) = nullptr;
    void (*reader)(ReaderContext& context) = nullptr;
    // Makes a reader that did not stop in time return (cancels its read).
    void (*interruptReader)(DeviceThreadState& device) = nullptr;
    void (*logSettings)(const DeviceThreadState& device) = nullptr;
    // After TM_CONFIGURE stored a new record: recompute derived values.
    void (*configured)(DeviceThreadState& device) = nullptr;
    // Messages before the common table; true when the driver handled it.
    bool (*handleMessage)(DeviceThreadState& device, const Message& message, const MessageRecord& request,
                          MessageRecord& reply) = nullptr;

    uint32_t stopTimeoutMs = 2000;     // 0: wait for the reader without limit
    bool quitWhileReading = false;     // TM_QUIT starts the cascade stop even while acquiring
    bool joinsTimeSource = true;       // false: quality comes from the digitizer's own GPS
    bool readerAboveNormal = true;
    bool commOkLoggedOnlyWhenDebug = false;
    bool servesSyncStatus = false;     // can be the time source (TM_GET_SYNC_STATUS, fix messages)
    uint8_t initialOwnSyncStatus = 2;  // of a device in the time-source role
};

struct DeviceThreadState {
    const DeviceType* type = nullptr;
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

    std::atomic<uint32_t> run{0};
    std::atomic<uint32_t> slotIndex{0};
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

// Start-up step 6 for a device with "synchronize system clock" set: takes the
// role when nobody holds it (shows the status and logs takingLine at level 1)
// and returns true; otherwise logs alreadyLine at level 2 and returns false
// (the caller clears the option in memory). The lines follow the device name.
bool TryBecomeTimeSource(DeviceThreadState& device, const std::string& alreadyLine,
                         const std::string& takingLine, uint8_t shownStatus);
// Publishes the own SyncStatus to the subscribers and shows it.
void AnnounceSyncStatus(DeviceThreadState& device);

// One level-1 line "<device name>: <label>=<value>".
void LogDeviceSetting(const DeviceThreadState& device, const std::string& label, const std::string& value);

// The part of the reader loop every driver shares: the slot position, the
// no-data state, the header, and the messages to the device thread.
struct ReaderFrame {
    const ReaderContext* context = nullptr;
    uint32_t slot = 0;
    bool noData = true;         // the next good block posts TM_COMM_OK
    bool discontinuity = true;  // the next block is the first after a start or a silence
};

void StartReaderFrame(ReaderFrame& frame, const ReaderContext& context);
bool ReaderShouldRun(const ReaderFrame& frame);
// Nothing arrived within the driver's time-out: one TM_COMM_LOST per silence.
void ReportSilence(ReaderFrame& frame);
// Where the samples of device channel c (1-based) of the next block go; null
// when the channel has no ring.
uint8_t* NextBlockSlot(const ReaderFrame& frame, uint32_t channel);
// Writes the header into the next slot of every ring (a bad block as a gap
// with all samples 0), posts TM_BAD_BLOCK and TM_DATA, moves on, and posts
// TM_COMM_OK after a silence.
void StoreBlock(ReaderFrame& frame, const TimeStamp& time, uint8_t timeQuality, bool bad);

}  // namespace tremora
