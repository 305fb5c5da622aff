#pragma once
// A device type is one record, exported by its driver's folder: what the
// device table and the editors know of the type (code, list text, record size,
// defaults, editor form) and the steps its device thread runs. The type table
// lists these records; a new driver is one folder and one line in that table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/forms.h"
#include "platform/runtime.h"

namespace tremora {

constexpr size_t kDevicePathChars = 260;

struct DeviceThreadState;
struct DeviceInfo;
struct ReaderContext;
struct Message;
struct MessageRecord;

// Handed by the creator to a new device thread.
struct DeviceStart {
    std::string directory;  // the device's directory
    uint32_t infoOnly = 0;  // editor or information only: no registration, no port, no start
    EventHandle ready = nullptr;
};

struct DeviceDriver {
    uint16_t code = 0;
    const char* listText = "";  // shown in "Add new device"
    size_t recordSize = 0;      // size of device.cnf

    // Fills recordSize bytes with the type's defaults (type and channels included).
    void (*defaults)(uint8_t* record) = nullptr;
    // The editor run by TM_CONFIGURE on a copy of the record, and the storing
    // of an accepted form back into the record.
    Form (*editorForm)(const uint8_t* record) = nullptr;
    void (*storeForm)(const Form& form, uint8_t* record) = nullptr;

    // The device thread's steps. A type without deviceName and reader has no
    // driver in this build: creating its thread fails.
    std::string (*deviceName)(const DeviceThreadState& device) = nullptr;
    // Start-up work that also an information-only thread does, before the
    // resource text is built (a board's library and configuration values).
    void (*setUp)(DeviceThreadState& device) = nullptr;
    // "None" when null.
    std::string (*resourceText)(const DeviceThreadState& device) = nullptr;
    // Fills the DeviceInfo values (not the rings) and returns the number of
    // rings to allocate.
    uint16_t (*fillInfo)(const DeviceThreadState& device, DeviceInfo& info) = nullptr;
    // For digitizers with a GPS of their own: whether this device takes the
    // time-source role (not called with InfoOnly); TryBecomeTimeSource helps.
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
    // In the time-source role, each report sets the SyncStatus outright
    // (TM_COMM_OK 1, TM_GPS_FIX_LOST 1, TM_GPS_FIX_OK 0) instead of following
    // a fix flag.
    bool directSyncStatus = false;
    // Without a readable device.cnf (and not InfoOnly) the device logs that it
    // halts, writes no defaults, opens nothing and refuses to start.
    bool missingConfigHalts = false;
    // In the time-source role, TM_COMM_LOST and TM_COMM_OK change and announce
    // the SyncStatus; false: only the fix reports do.
    bool commChangesSyncStatus = true;
};

// True when this build has a driver for the type.
inline bool HasDriver(const DeviceDriver& type) { return type.deviceName && type.reader; }

// The twelve types in code order.
const DeviceDriver* const* DeviceTypes(size_t& count);
// The first lines of every driver's row: its code, its text in the list of
// types and its record with the record's editor.
constexpr DeviceDriver DriverRecord(uint16_t code, const char* listText, size_t recordSize,
                                    void (*defaults)(uint8_t*), Form (*editorForm)(const uint8_t*),
                                    void (*storeForm)(const Form&, uint8_t*)) {
    DeviceDriver d;
    d.code = code;
    d.listText = listText;
    d.recordSize = recordSize;
    d.defaults = defaults;
    d.editorForm = editorForm;
    d.storeForm = storeForm;
    return d;
}

// Null for a code that is not in the table.
const DeviceDriver* FindDeviceType(uint16_t code);

// Fills an all-zero record with the common head (type, channels).
void PutDeviceCnfHeader(uint8_t* record, uint16_t type, uint8_t channels);
uint16_t DeviceCnfType(const uint8_t* record);
uint8_t DeviceCnfChannels(const uint8_t* record);
constexpr size_t kDeviceCnfHeaderSize = 3;

}  // namespace tremora
