#pragma once
// The file-stream device: seconds of samples from data files that another
// program drops into an incoming directory.
#include "devices/framework/device_types.h"

namespace tremora {

// The file-stream device's record in the device-type table.
extern const DeviceDriver kFileStreamDriver;

}  // namespace tremora
