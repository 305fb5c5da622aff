#pragma once
// The device types: one row per type. A new driver is one new folder under
// devices/ and its functions in its row.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/forms.h"
#include "platform/runtime.h"

namespace tremora {

constexpr size_t kDevicePathChars = 260;

// Handed by the creator to a new device thread.
struct DeviceStart {
    std::string directory;  // the device's directory
    uint32_t infoOnly = 0;  // editor or information only: no registration, no port, no start
    EventHandle ready = nullptr;
};

// The body of a device thread; it signals start.ready once it serves messages.
using DeviceThreadFunction = void (*)(const DeviceStart& start);

struct DeviceType {
    uint16_t code;
    const char* listText;  // shown in "Add new device"
    size_t recordSize;     // size of device.cnf
    // Fills recordSize bytes with the type's defaults (type and channels included).
    void (*defaults)(uint8_t* record);
    DeviceThreadFunction thread;  // null: no driver yet, creating the thread fails
    // The editor run by TM_CONFIGURE on a copy of the record, and the storing
    // of an accepted form back into the record.
    Form (*editorForm)(const uint8_t* record);
    void (*storeForm)(const Form& form, uint8_t* record);
};

// The twelve types in code order.
const DeviceType* DeviceTypes(size_t& count);
// Null for a code that is not in the table.
const DeviceType* FindDeviceType(uint16_t code);

// Fills an all-zero record with the common head (type, channels).
void PutDeviceCnfHeader(uint8_t* record, uint16_t type, uint8_t channels);
uint16_t DeviceCnfType(const uint8_t* record);
uint8_t DeviceCnfChannels(const uint8_t* record);
constexpr size_t kDeviceCnfHeaderSize = 3;

}  // namespace tremora
