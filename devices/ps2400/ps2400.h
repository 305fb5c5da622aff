#pragma once
// The PS2400 digitizer on a serial port: three channels, one packet a second,
// dated by its own GPS or by the computer clock; it can be the station's time
// source.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kPs2400Type = 105;
constexpr size_t kPs2400CnfSize = 34;

struct Ps2400Config {
    uint16_t type = kPs2400Type;
    uint8_t channels = 3;
    std::string port = "COM1";
    std::string speed = "19200";
    uint8_t rate = 75;
    uint8_t bytesPerSample = 3;
    double timeCorrection = 0.0;
    uint32_t useSystemClock = 0;  // stamp blocks from the computer clock
    uint32_t syncClock = 0;       // set the computer clock from the GPS
};

void EncodePs2400Cnf(const Ps2400Config& config, uint8_t* record);
Ps2400Config DecodePs2400Cnf(const uint8_t* record);
// "PS2400 at COM1"
std::string Ps2400DeviceName(const Ps2400Config& config);
std::vector<std::string> Ps2400SettingsLines(const Ps2400Config& config);

void Ps2400Defaults(uint8_t* record);
Form Ps2400EditorForm(const uint8_t* record);
void Ps2400StoreForm(const Form& form, uint8_t* record);

extern const DeviceDriver kPs2400Driver;

}  // namespace tremora
