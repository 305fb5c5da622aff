#pragma once
// The reading side of a serial digitizer that sends one fixed-length frame
// per burst: reads sized to end where a frame ends, silences and cut frames
// reported once, a failed port opened again. The driver checks and decodes
// the frames it is handed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/timestamp.h"
#include "devices/framework/device_thread.h"
#include "devices/framework/frame_finder.h"
#include "devices/framework/serial_line.h"

namespace tremora {

struct SerialFrameReader {
    ReaderFrame* frame = nullptr;
    DeviceSerialLine* line = nullptr;
    std::function<void(SerialPort*)> setUp;  // the line settings, for a port opened again
    FrameFinder finder;
    // A read shorter than asked (a pause inside a frame, or nothing at all
    // within the read's time-out); the driver may reset what it keeps.
    std::function<void()> onShortRead;
    std::vector<uint8_t> chunk;
};

void StartSerialFrameReader(SerialFrameReader& reader, ReaderFrame& frame, DeviceSerialLine& line,
                            const std::string& sync, size_t length);
// Reads until a frame stands at the front of the finder: good (it passed
// check) or damaged while in step. received is the clock when the read that
// completed it returned. False when the reader is to stop. The driver ends
// with DropFrame(reader.finder, good).
bool AwaitFrame(SerialFrameReader& reader, const std::function<bool(const uint8_t*)>& check, bool& good,
                TimeStamp& received);

// The speed of a line from its text in device.cnf; fallback for a text that
// is no speed.
uint32_t LineSpeed(const std::string& text, uint32_t fallback);
// A burst digitizer's line: 8 data bits, no parity, one stop bit at speed,
// the input buffer, the read time-outs between bytes and in total, and what
// waits at the input purged.
void SetUpBurstLine(SerialPort* port, uint32_t speed, size_t inputBuffer, uint32_t intervalMs, uint32_t totalMs);

// The total time-out of a frame's read: timeoutMs, or the frame's time on the
// line plus timeoutMs when the frame takes longer than that on a slow line.
uint32_t FrameReadTimeoutMs(uint32_t timeoutMs, double frameLineSeconds);

// The device-thread steps of a serial digitizer, for a driver state that is
// its line or that holds it as its member line.
inline DeviceSerialLine& LineOf(DeviceSerialLine& line) { return line; }
template <class State>
DeviceSerialLine& LineOf(State& state) {
    return state.line;
}

template <class State = DeviceSerialLine>
bool OpenSerialDevice(DeviceThreadState& device, const std::string& portName) {
    DeviceSerialLine& line = LineOf(DriverState<State>(device));
    const bool opened = OpenDeviceSerialLine(line, device.name, portName);
    device.openFailure = opened ? "" : line.openError;
    return opened;
}
template <class State = DeviceSerialLine>
void CloseSerialDevice(DeviceThreadState& device) {
    // A reader that did not stop may still read the port.
    if (!device.readerAbandoned) CloseDeviceSerialLine(LineOf(DriverState<State>(device)));
}
template <class State = DeviceSerialLine>
void InterruptSerialDevice(DeviceThreadState& device) {
    InterruptDeviceSerialLine(LineOf(DriverState<State>(device)));
}
// A serial digitizer's row: the line closed and a blocked read interrupted
// through the driver state's line.
template <class State = DeviceSerialLine>
constexpr void UseSerialLine(DeviceDriver& driver) {
    driver.close = CloseSerialDevice<State>;
    driver.interruptReader = InterruptSerialDevice<State>;
}
// The steps of a serial digitizer's row that follow from its record (decoded
// by decode), which names its one port: the device's name, its resources line
// ("Serial ports: " or "Serial port: " and the port), the port opened, closed
// and interrupted through the driver state's line, and the settings lines
// (none: the driver logs its own).
enum class PortWording { Ports, Port };
template <class Config, Config (*decode)(const uint8_t*), std::string (*name)(const Config&)>
std::string RecordDeviceName(const DeviceThreadState& device) {
    return name(decode(device.config.data()));
}
template <class Config, Config (*decode)(const uint8_t*), PortWording wording>
std::string RecordPortText(const DeviceThreadState& device) {
    return (wording == PortWording::Ports ? "Serial ports: " : "Serial port: ") + decode(device.config.data()).port;
}
template <class Config, Config (*decode)(const uint8_t*), class State>
bool OpenRecordPort(DeviceThreadState& device) {
    return OpenSerialDevice<State>(device, decode(device.config.data()).port);
}
template <class Config, Config (*decode)(const uint8_t*), std::string (*name)(const Config&),
          std::vector<std::string> (*lines)(const Config&), PortWording wording, class State = DeviceSerialLine>
constexpr void UseSerialRecord(DeviceDriver& driver) {
    driver.deviceName = RecordDeviceName<Config, decode, name>;
    driver.resourceText = RecordPortText<Config, decode, wording>;
    driver.open = OpenRecordPort<Config, decode, State>;
    UseSerialLine<State>(driver);
    if constexpr (lines != nullptr) driver.logSettings = LogSettingsLines<Config, decode, lines>;
}
// Before the reader starts: the line set up afresh; the driver state back.
template <class State = DeviceSerialLine>
State& SetUpSerialDevice(DeviceThreadState& device, const std::function<void(SerialPort*)>& setUp) {
    State& state = DriverState<State>(device);
    ClearDeviceSerialInterrupt(LineOf(state));
    SetUpDeviceSerialLine(LineOf(state), setUp);
    return state;
}
// The same for a driver whose state is its line, which the reader is handed.
void PrepareSerialDevice(DeviceThreadState& device, ReaderContext& context,
                         const std::function<void(SerialPort*)>& setUp);

}  // namespace tremora
