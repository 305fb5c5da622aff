#pragma once
// The RD3 (three channels) and RD6 (six channels) digitizers, software
// revision 3 or 5, on a serial port in burst mode: one frame a second,
// stamped from the computer clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kRd3Type = 300;
constexpr size_t kRd3CnfSize = 26;
// The editor's limit: no line the digitizer speaks carries more.
constexpr unsigned kRd3MaxRate = 1000;

struct Rd3Config {
    uint16_t type = kRd3Type;
    uint8_t channels = 3;  // 3 RD3, 6 RD6
    std::string port = "COM2";
    std::string speed = "9600";
    uint8_t outputFormat = 3;  // 1 IIR, 2 IIR and FIR, 3 no filter, 4 FIR
    uint16_t rate = 50;
    double timeCorrection = 0.0;
};

void EncodeRd3Cnf(const Rd3Config& config, uint8_t* record);
Rd3Config DecodeRd3Cnf(const uint8_t* record);
// "NMRD3 at COM2" or "NMRD6 at COM2"
std::string Rd3DeviceName(const Rd3Config& config);
std::vector<std::string> Rd3SettingsLines(const Rd3Config& config);

void Rd3Defaults(uint8_t* record);
Form Rd3EditorForm(const uint8_t* record);
void Rd3StoreForm(const Form& form, uint8_t* record);

extern const DeviceDriver kRd3Driver;

}  // namespace tremora
