#include "devices/framework/device_types.h"

#include "core/byteorder.h"
#include "devices/filestream/filestream.h"
#include "devices/filestream/filestream_config.h"
#include "devices/wavegen/wavegen.h"

namespace tremora {
namespace {

// Rows without a thread function belong to drivers that are not built yet.
const DeviceType kDeviceTypes[] = {
    {10, "Internal Wave Generator", kWaveGenCnfSize, WaveGenDefaults, WaveGenThread, WaveGenEditorForm, WaveGenStoreForm},
    {15, "Data from TFS file", kFileStreamConfigSize, FileStreamDefaultRecord, FileStreamThread, FileStreamRecordForm,
     FileStreamStoreForm},
    {100, "Earth Data Ltd - EDM006", 17, nullptr, nullptr, nullptr, nullptr},
    {105, "Earth Data Ltd - PS2400", 34, nullptr, nullptr, nullptr, nullptr},
    {200, "GeoSIG AG - GSBU Recorders", 41, nullptr, nullptr, nullptr, nullptr},
    {210, "SeisProd - SEISAD18", 18, nullptr, nullptr, nullptr, nullptr},
    {300, "Nanometrics - RD3/RD6", 26, nullptr, nullptr, nullptr, nullptr},
    {310, "Nanometrics - HRD24", 25, nullptr, nullptr, nullptr, nullptr},
    {400, "ComputerBoards - CIO-DAS6402/16", 20, nullptr, nullptr, nullptr, nullptr},
    {500, "Kinemetrics - K2", 28, nullptr, nullptr, nullptr, nullptr},
    {510, "Vantrel - SADC10/18/20", 41, nullptr, nullptr, nullptr, nullptr},
    {600, "Guralp Systems - CMG-DM24", 45, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const DeviceType* DeviceTypes(size_t& count) {
    count = sizeof kDeviceTypes / sizeof kDeviceTypes[0];
    return kDeviceTypes;
}

const DeviceType* FindDeviceType(uint16_t code) {
    for (const DeviceType& t : kDeviceTypes)
        if (t.code == code) return &t;
    return nullptr;
}

void PutDeviceCnfHeader(uint8_t* record, uint16_t type, uint8_t channels) {
    PutLE16(record, type);
    record[2] = channels;
}

uint16_t DeviceCnfType(const uint8_t* record) { return GetLE16(record); }
uint8_t DeviceCnfChannels(const uint8_t* record) { return record[2]; }

}  // namespace tremora
