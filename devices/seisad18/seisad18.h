#pragma once
// The SEISAD18 digitizer: 3 to 12 channels in groups of three, 24-bit
// samples; the station selects its operating configuration.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/device_types.h"

namespace tremora {

constexpr uint16_t kSeisad18Type = 210;
constexpr size_t kSeisad18CnfSize = 18;

struct Seisad18Config {
    uint16_t type = kSeisad18Type;
    uint8_t channels = 3;  // 3, 6, 9 or 12
    std::string port = "COM1";
    uint8_t configuration = 17;  // 1 to 24
    double timeCorrection = 0.0;
};

void EncodeSeisad18Cnf(const Seisad18Config& config, uint8_t* record);
Seisad18Config DecodeSeisad18Cnf(const uint8_t* record);

void Seisad18Defaults(uint8_t* record);
Form Seisad18EditorForm(const uint8_t* record);
void Seisad18StoreForm(const Form& form, uint8_t* record);

// The digitizer's record in the device-type table.
extern const DeviceDriver kSeisad18Driver;

}  // namespace tremora
