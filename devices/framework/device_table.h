#pragma once
// The configured devices: the process-wide DeviceTable rebuilt from the
// devices directory, and the operations that load, create, start and remove
// devices. They run in the caller's thread (the frame or the start worker).
#include <cstdint>
#include <string>

#include "platform/runtime.h"

namespace tremora {

constexpr int kMaxDevices = 50;
constexpr size_t kDeviceNameChars = 64;  // the name field holds 65 with its NUL
constexpr uint8_t kDeviceNotFound = 255;
constexpr const char* kDeviceCnfName = "device.cnf";
constexpr const char* kNewDeviceDirName = "New Device";

struct DeviceEntry {
    uint16_t type = 0;
    char name[kDeviceNameChars + 1] = {};
    uint8_t channels = 0;
};

struct DeviceTable {
    DeviceEntry entries[kMaxDevices];
    uint8_t count = 0;
};

// The process-wide table.
DeviceTable& Devices();

// Rebuilds the table from DevicesDir; directories without device.cnf are
// removed (with a level-2 line).
void LoadDevices();
// Case-insensitive search; index is kDeviceNotFound when not found.
bool FindDevice(const std::string& name, uint8_t& index);
// Starts the device thread of table entry index and waits until it is ready;
// 0 when it could not be created.
ThreadId CreateDeviceThread(uint8_t index, bool infoOnly);
// The same for a device that is not in the table yet (the addition).
ThreadId CreateDeviceThreadIn(const std::string& directory, uint16_t type, bool infoOnly);
// Creates every table entry's thread in table order; a failure is logged and
// the others go on.
void StartDeviceThreads();
// Posts TM_START to every registered device thread.
void StartAcquisition();
// Deletes the device's directory and reloads the table. Only a configured
// device can be removed.
bool RemoveDevice(const std::string& name);

// The directory of a device name under DevicesDir.
std::string DeviceDirectory(const std::string& name);
// Case-insensitive ASCII comparison of device names.
bool SameDeviceName(const std::string& a, const std::string& b);

}  // namespace tremora
