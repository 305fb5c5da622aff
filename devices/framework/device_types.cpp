/*
 * Keeps the table of driver records, finds a type in it by code, and writes and reads the
 * three-byte head of a device.cnf record. The table holds addresses of records defined in the
 * drivers' folders, so callers get pointers they must not free.
 */
#include "devices/framework/device_types.h"

#include "core/byteorder.h"
#include "devices/das6402/das6402.h"
#include "devices/dm24/dm24.h"
#include "devices/edm006/edm006.h"
#include "devices/filestream/filestream.h"
#include "devices/gsbu/gsbu.h"
#include "devices/hrd24/hrd24.h"
#include "devices/k2/k2.h"
#include "devices/ps2400/ps2400.h"
#include "devices/rd3/rd3.h"
#include "devices/sadc/sadc.h"
#include "devices/seisad18/seisad18.h"
#include "devices/wavegen/wavegen.h"

namespace tremora {
namespace {

// In code order.
const DeviceDriver* const kDeviceTypes[] = {
    &kWaveGenDriver,
    &kFileStreamDriver,
    &kEdm006Driver,
    &kPs2400Driver,
    &kGsbuDriver,
    &kSeisad18Driver,
    &kRd3Driver,
    &kHrd24Driver,
    &kDas6402Driver,
    &kK2Driver,
    &kSadcDriver,
    &kDm24Driver,
};

}  // namespace

const DeviceDriver* const* DeviceTypes(size_t& count) {
    // Taken from the array itself, so the count follows when a driver is added.
    count = sizeof kDeviceTypes / sizeof kDeviceTypes[0];
    return kDeviceTypes;
}

const DeviceDriver* FindDeviceType(uint16_t code) {
    for (const DeviceDriver* t : kDeviceTypes)
        if (t->code == code) return t;
    return nullptr;
}

void PutDeviceCnfHeader(uint8_t* record, uint16_t type, uint8_t channels) {
    // Low byte first: type 0x0102 is stored as 02 01, then the channels in byte 2.
    PutLE16(record, type);
    record[2] = channels;
}

// No size is checked here; the caller passes at least kDeviceCnfHeaderSize bytes.
uint16_t DeviceCnfType(const uint8_t* record) { return GetLE16(record); }
uint8_t DeviceCnfChannels(const uint8_t* record) { return record[2]; }

}  // namespace tremora
