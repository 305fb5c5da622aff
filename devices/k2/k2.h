#pragma once
// The K2 recorder in its serial data stream mode with compressed data: 100
// samples per second on up to 12 channels, and requests from the station.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kK2Type = 500;
constexpr size_t kK2CnfSize = 28;
constexpr int kK2MaxChannels = 12;
constexpr int kK2Rate = 100;

struct K2Config {
    uint16_t type = kK2Type;
    uint8_t channels = 4;  // 1 to 12
    std::string port = "COM1";
    std::string speed = "38400";
    double timeCorrection = 0.0;
    uint32_t synchronize = 0;
};

void EncodeK2Cnf(const K2Config& config, uint8_t* record);
K2Config DecodeK2Cnf(const uint8_t* record);

std::string K2DeviceName(const K2Config& config);  // "K2 at COM1"
std::vector<std::string> K2SettingsLines(const K2Config& config);

void K2Defaults(uint8_t* record);
Form K2EditorForm(const uint8_t* record);
void K2StoreForm(const Form& form, uint8_t* record);

// The K2's record in the device-type table.
extern const DeviceDriver kK2Driver;

}  // namespace tremora
