#pragma once
// Headless device administration: `tremora config list-devices`,
// `add-device TYPE [field=value ...]`, `remove-device NAME`, `device-info NAME`.
// They run the dialogs' operations and forms; a refusal is printed on
// standard error and answered with exit status 1, leaving the disk unchanged.
#include <string>
#include <vector>

namespace tremora {

int ConfigListDevices(const std::vector<std::string>& args);
int ConfigAddDevice(const std::vector<std::string>& args);
int ConfigRemoveDevice(const std::vector<std::string>& args);
int ConfigDeviceInfo(const std::vector<std::string>& args);

}  // namespace tremora
