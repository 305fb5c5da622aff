/*
 * Guards one serial port pointer for two threads: opening, closing, interrupting, setting up and
 * writing take the line's mutex, while reading goes without it, so a read that waits holds up
 * neither a write nor an interrupt. A null port means closed, and the functions that use the port
 * test for it first. Opening stores the port name that a later reopening maps again.
 */
#include "devices/framework/serial_line.h"

#include "core/eventlog.h"
#include "core/settings.h"

namespace tremora {

bool OpenDeviceSerialLine(DeviceSerialLine& line, const std::string& deviceName, const std::string& portName) {
    std::lock_guard<std::mutex> lock(line.mutex);
    line.portName = portName;
    std::string error;
    line.port = OpenSerialPort(SerialDevicePath(portName), error);
    if (!line.port) {
        LogPost(deviceName + ": Unable to open communication port " + portName + ".", kLogError);
        LogPost(deviceName + ": " + portName + " is " + error + ".", kLogError);
        line.openError = portName + " (" + error + ")";
        return false;
    }
    line.openError.clear();
    return true;
}

void CloseDeviceSerialLine(DeviceSerialLine& line) {
    std::lock_guard<std::mutex> lock(line.mutex);
    if (line.port) CloseSerialPort(line.port);
    line.port = nullptr;
}

void InterruptDeviceSerialLine(DeviceSerialLine& line) {
    std::lock_guard<std::mutex> lock(line.mutex);
    if (line.port) InterruptSerial(line.port);
}

void ClearDeviceSerialInterrupt(DeviceSerialLine& line) {
    std::lock_guard<std::mutex> lock(line.mutex);
    if (line.port) ClearSerialInterrupt(line.port);
}

void SetUpDeviceSerialLine(DeviceSerialLine& line, const std::function<void(SerialPort*)>& setUp) {
    std::lock_guard<std::mutex> lock(line.mutex);
    if (line.port) setUp(line.port);
}

bool WriteDeviceSerialLine(DeviceSerialLine& line, const void* data, size_t size) {
    std::lock_guard<std::mutex> lock(line.mutex);
    size_t written = 0;
    // A null port ends the test before WriteSerial is reached, and a short write fails too: 6 of
    // 10 bytes written gives false.
    return line.port && WriteSerial(line.port, data, size, written) && written == size;
}

bool ReopenDeviceSerialLine(DeviceSerialLine& line, const std::function<void(SerialPort*)>& setUp) {
    std::lock_guard<std::mutex> lock(line.mutex);
    // The pointer is replaced below, so the old port has to be closed here or it would stay open
    // with nothing pointing to it.
    if (line.port) CloseSerialPort(line.port);
    std::string error;
    line.port = OpenSerialPort(SerialDevicePath(line.portName), error);
    if (line.port && setUp) setUp(line.port);
    return line.port != nullptr;
}

bool ReadDeviceSerialLine(DeviceSerialLine& line, void* buffer, size_t size, size_t& got) {
    got = 0;
    // Only the reader changes the pointer while it runs, so it reads without the lock.
    return line.port && ReadSerial(line.port, buffer, size, got);
}

}  // namespace tremora
