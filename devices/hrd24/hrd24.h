#pragma once
// The HRD24 digitizer on a serial port: compressed packets of one channel
// each, queued per channel and written as one-second blocks by the device
// thread; the quality comes from the digitizer's own GPS.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kHrd24Type = 310;
constexpr size_t kHrd24CnfSize = 25;

struct Hrd24Config {
    uint16_t type = kHrd24Type;
    uint8_t channels = 3;  // 1 to 6
    std::string port = "COM1";
    std::string speed = "19200";
    uint8_t rate = 50;
    uint8_t bundles = 7;  // per packet, as set in the digitizer
    double timeCorrection = 0.0;
};

void EncodeHrd24Cnf(const Hrd24Config& config, uint8_t* record);
Hrd24Config DecodeHrd24Cnf(const uint8_t* record);
// "HRD24 at COM1"
std::string Hrd24DeviceName(const Hrd24Config& config);
std::vector<std::string> Hrd24SettingsLines(const Hrd24Config& config);

void Hrd24Defaults(uint8_t* record);
Form Hrd24EditorForm(const uint8_t* record);
void Hrd24StoreForm(const Form& form, uint8_t* record);

extern const DeviceDriver kHrd24Driver;

}  // namespace tremora
