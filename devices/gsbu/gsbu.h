#pragma once
// The GSBU recorders (GBV-116, GBV-316, GBD-318, GSR-18, GSR-24) on a serial
// port in their packet protocol: one packet per second with every channel.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kGsbuType = 200;
constexpr size_t kGsbuCnfSize = 41;

constexpr uint32_t kGsbuPcClockTagging = 1u << 0;
constexpr uint32_t kGsbuSyncClock = 1u << 1;
constexpr uint32_t kGsbuCrc32 = 1u << 2;

struct GsbuConfig {
    uint16_t type = kGsbuType;
    uint8_t channels = 3;
    std::string port = "COM1";
    std::string speed = "38400";
    std::string model = "GBV-316";
    uint8_t rate = 100;
    double timeCorrection = 0.0;
    uint32_t flags = kGsbuSyncClock;
    uint8_t fullScale = 0;  // 0 "±2.5", 1 "±5", 2 "±20" volts; for the editor only
};

void EncodeGsbuCnf(const GsbuConfig& config, uint8_t* record);
GsbuConfig DecodeGsbuCnf(const uint8_t* record);

// "GBV-316 at COM1"
std::string GsbuDeviceName(const GsbuConfig& config);
// The level-1 lines of TM_LOG_SETTINGS, each after the device name.
std::vector<std::string> GsbuSettingsLines(const GsbuConfig& config);

void GsbuDefaults(uint8_t* record);
Form GsbuEditorForm(const uint8_t* record);
void GsbuStoreForm(const Form& form, uint8_t* record);

// The GSBU recorders' record in the device-type table.
extern const DeviceDriver kGsbuDriver;

}  // namespace tremora
