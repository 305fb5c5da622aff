#pragma once
// The analog-to-digital board: channels 0 to n-1 scanned continuously in the
// background; one block per channel for every second of scans.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kDas6402Type = 400;
constexpr size_t kDas6402CnfSize = 20;

struct Das6402Config {
    uint16_t type = kDas6402Type;
    uint8_t channels = 64;  // 32 differential or 64 single-ended inputs
    uint8_t board = 0;      // 0 to 9
    uint32_t rate = 100;    // samples per second per channel
    uint32_t range = 2;     // input-range code
    double timeCorrection = 0.0;
};

void EncodeDas6402Cnf(const Das6402Config& config, uint8_t* record);
Das6402Config DecodeDas6402Cnf(const uint8_t* record);
std::string Das6402DeviceName(const Das6402Config& config);

// The editor's input-range texts and their codes, in the editor's order.
struct Das6402Range {
    const char* text;
    uint32_t code;
};
extern const Das6402Range kDas6402Ranges[8];

// The board's record in the device-type table.
extern const DeviceDriver kDas6402Driver;

}  // namespace tremora
