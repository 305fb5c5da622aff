#pragma once
// The serial port of a serial digitizer, shared by its device thread (which
// opens and closes it, writes requests and wakes a stopping reader) and its
// reader (which reads and, when the port failed, opens it again).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/serial.h"

namespace tremora {

struct DeviceSerialLine {
    std::string portName;  // as configured: COMn
    SerialPort* port = nullptr;
    std::mutex mutex;  // the pointer changes under it; writes hold it so frames stay whole
    std::string openError;  // why the last open failed: "COM3 (/dev/ttyUSB0: No such file or directory)"
};

// Opens the port mapped from its COMn name; on failure logs at level 3
// "<device>: Unable to open communication port <port>." and returns false.
bool OpenDeviceSerialLine(DeviceSerialLine& line, const std::string& deviceName, const std::string& portName);
void CloseDeviceSerialLine(DeviceSerialLine& line);
// Wakes a read that is waiting (the stopping reader need not sit out its time-out).
void InterruptDeviceSerialLine(DeviceSerialLine& line);
// Before a reader starts again: reads and writes wait again after an interrupt.
void ClearDeviceSerialInterrupt(DeviceSerialLine& line);
// Applies line settings, time-outs and purges before a reader starts.
void SetUpDeviceSerialLine(DeviceSerialLine& line, const std::function<void(SerialPort*)>& setUp);
// Writes all bytes as one piece; false when the port is closed or failed.
bool WriteDeviceSerialLine(DeviceSerialLine& line, const void* data, size_t size);

// For the reader: a port that failed (an adapter pulled out) is opened again
// and set up; true when it is open now. The reader alone calls it.
bool ReopenDeviceSerialLine(DeviceSerialLine& line, const std::function<void(SerialPort*)>& setUp);
// A read by the reader: false when the port is closed or failed.
bool ReadDeviceSerialLine(DeviceSerialLine& line, void* buffer, size_t size, size_t& got);

}  // namespace tremora
