#pragma once
// The file-stream device: seconds of samples from data files that another
// program drops into an incoming directory.
#include "devices/framework/device_types.h"

namespace tremora {

void FileStreamThread(const DeviceStart& start);

}  // namespace tremora
