#pragma once
// The EDM006 digitizer on a serial port: one 768-byte packet a second with one
// or three channels, stamped from the computer clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kEdm006Type = 100;
constexpr size_t kEdm006CnfSize = 17;

struct Edm006Config {
    uint16_t type = kEdm006Type;
    uint8_t channels = 3;  // 1 or 3
    std::string port = "COM1";
    double timeCorrection = 0.0;
};

void EncodeEdm006Cnf(const Edm006Config& config, uint8_t* record);
Edm006Config DecodeEdm006Cnf(const uint8_t* record);
// "EDM006 at COM1"
std::string Edm006DeviceName(const Edm006Config& config);
// 225 samples a second shared by the channels.
int Edm006SampleRate(const Edm006Config& config);
std::vector<std::string> Edm006SettingsLines(const Edm006Config& config);

void Edm006Defaults(uint8_t* record);
Form Edm006EditorForm(const uint8_t* record);
void Edm006StoreForm(const Form& form, uint8_t* record);

extern const DeviceDriver kEdm006Driver;

}  // namespace tremora
