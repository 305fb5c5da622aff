#pragma once
// The SADC10/18/20 digitizers: 1, 3 or 4 channels, one packet a second; the
// station stops them, asks for their firmware and starts their stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kSadcType = 510;
constexpr size_t kSadcCnfSize = 41;

struct SadcConfig {
    uint16_t type = kSadcType;
    uint8_t channels = 1;        // 1, 3 or 4
    std::string port = "COM1";
    std::string baud = "38400";  // "14400" or "38400"
    uint8_t rate = 50;           // 50, 100 or 200; also samples per block
    uint32_t upTo200 = 0;        // the digitizer runs up to 200 Hz
    uint8_t bits = 16;           // 16, 18 or 24
    uint32_t dateAndTime = 0;    // the packets carry the digitizer's date and time
    uint32_t systemClock = 1;    // stamp blocks from the computer clock
    uint32_t syncClock = 0;      // set the computer clock from the digitizer
    double timeCorrection = 0.0;
};

void EncodeSadcCnf(const SadcConfig& config, uint8_t* record);
SadcConfig DecodeSadcCnf(const uint8_t* record);
std::string SadcDeviceName(const SadcConfig& config);
std::vector<std::string> SadcSettingsLines(const SadcConfig& config);

void SadcDefaults(uint8_t* record);
Form SadcEditorForm(const uint8_t* record);
void SadcStoreForm(const Form& form, uint8_t* record);

// The digitizer's record in the device-type table.
extern const DeviceDriver kSadcDriver;

}  // namespace tremora
