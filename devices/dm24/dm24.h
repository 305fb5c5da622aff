#pragma once
// The CMG-DM24 digitizer on a serial line: compressed blocks of up to six
// streams, assembled into one-second blocks of all channels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kDm24Type = 600;
constexpr size_t kDm24CnfSize = 45;
constexpr int kDm24MaxChannels = 6;

struct Dm24Config {
    uint16_t type = kDm24Type;
    uint8_t channels = 3;  // 3 or 6
    uint8_t rate = 100;
    std::string serial;    // exactly 4 characters
    std::string tails[kDm24MaxChannels] = {"Z2", "N2", "E2", "ZA", "NA", "EA"};
    std::string port = "COM1";
    std::string speed = "9600";
    uint8_t stopBits = 1;
    uint32_t synchronize = 0;
};

void EncodeDm24Cnf(const Dm24Config& config, uint8_t* record);
Dm24Config DecodeDm24Cnf(const uint8_t* record);

std::string Dm24DeviceName(const Dm24Config& config);  // "CMG DM24 at COM1"
std::vector<std::string> Dm24SettingsLines(const Dm24Config& config);

void Dm24Defaults(uint8_t* record);
Form Dm24EditorForm(const uint8_t* record);
void Dm24StoreForm(const Form& form, uint8_t* record);

// The CMG-DM24's record in the device-type table.
extern const DeviceDriver kDm24Driver;

}  // namespace tremora
