#pragma once
// Serial ports: a port is opened by its configuration name ("COM1", mapped to a
// device through [SerialPorts]), exclusively, in raw mode. Reads and writes
// keep the time-out rules the drivers were written against; every time-out is
// in station milliseconds on the process clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tremora {

struct SerialPort;

// The special value of the time-out fields (all bits set).
constexpr uint32_t kSerialMaxTimeout = 0xFFFFFFFFu;

// A read ends when the requested bytes are in, when more than
// readInterval ms pass between two bytes (0: no interval time-out), or when
// readTotalConstant + readTotalMultiplier x requested bytes ms have passed
// since the read began (both 0: no total time-out). Two settings are special:
//   readInterval = max, multiplier 0, constant 0: return at once with what is waiting;
//   readInterval = max, multiplier max, constant c: return at once with what is
//     waiting, or else with the first bytes to arrive within c ms.
// A write ends when everything is written or after
// writeTotalConstant + writeTotalMultiplier x bytes ms (both 0: no time-out).
// A time-out is not an error: the call succeeds with fewer bytes.
struct SerialTimeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// Line settings. A mode text names only what it changes; the rest keeps the
// port's current setting.
enum class SerialParity { None, Odd, Even, Mark, Space };
struct SerialMode {
    uint32_t baud = 9600;
    SerialParity parity = SerialParity::None;
    int dataBits = 8;
    int stopBits = 1;  // 1 or 2 (1.5 is taken as 2)
    bool dtr = true;
    bool rts = true;
    bool ctsFlow = false;  // octs=on / rts=hs
    bool xonXoff = false;
};

// Applies a mode text such as "baud=19200 parity=N data=8 stop=1" over mode.
// Keys, case-insensitive: baud, parity (n, e, o, m, s), data (5 to 8),
// stop (1, 1.5, 2), xon, octs, odsr, idsr, to (on/off), dtr (on, off, hs),
// rts (on, off, hs, tg).
// Returns false (mode unchanged) and says why in error on a bad text.
// The serial devices this computer has: UARTs the kernel found (ttyS with a
// known type), USB and ACM adapters, and the stable names under
// serial/by-id; sorted within each kind. The roots are for tests.
std::vector<std::string> ListSerialDevices(const std::string& devDir = "/dev",
                                           const std::string& sysTtyDir = "/sys/class/tty");

bool ParseSerialMode(const std::string& text, SerialMode& mode, std::string& error);

// Opens the serial device at devicePath (the COMn names of the configuration
// are mapped to devices by the settings). Returns nullptr and a readable
// reason when the device is missing or held by another program.
SerialPort* OpenSerialPort(const std::string& devicePath, std::string& error);
void CloseSerialPort(SerialPort* port);
// The device the port was opened on.
const std::string& SerialPortPath(const SerialPort* port);

bool SetSerialMode(SerialPort* port, const std::string& modeText, std::string& error);
bool SetSerialLine(SerialPort* port, const SerialMode& mode);
SerialMode GetSerialMode(const SerialPort* port);
// Input and output queue sizes: the kernel's buffers serve; accepted as given.
bool SetSerialBufferSizes(SerialPort* port, uint32_t inputBytes, uint32_t outputBytes);
void SetSerialTimeouts(SerialPort* port, const SerialTimeouts& timeouts);
SerialTimeouts GetSerialTimeouts(const SerialPort* port);

// Discards bytes received and not yet read, or written and not yet sent.
enum SerialPurge : unsigned { kPurgeInput = 1, kPurgeOutput = 2 };
bool PurgeSerial(SerialPort* port, unsigned what);

// Both return false only when the device failed (for example it went away) or
// the call was interrupted; got / written tell how many bytes moved either way.
bool ReadSerial(SerialPort* port, void* buffer, size_t size, size_t& got);
bool WriteSerial(SerialPort* port, const void* data, size_t size, size_t& written);

// Wakes a read or write that is waiting on the port (it returns false); the
// reader of a stopping device uses it so that it need not sit out a time-out.
// Cleared by the next ClearSerialInterrupt.
void InterruptSerial(SerialPort* port);
void ClearSerialInterrupt(SerialPort* port);

}  // namespace tremora
