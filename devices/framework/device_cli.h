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
// `modify-device NAME field=value ...`: the device's editor on its own
// settings; oldName and newName receive its name before and after.
int ConfigModifyDevice(const std::vector<std::string>& args, std::string* oldName = nullptr,
                       std::string* newName = nullptr);
// The device name in the words of a command (the words before any field=value).
std::string DeviceNameOfWords(const std::vector<std::string>& args);

}  // namespace tremora
