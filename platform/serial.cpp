/*
 * Drives serial lines through termios, with all waiting done in one poll on the port and an
 * eventfd. OpenSerialPort claims the device, puts it in raw mode and records the settings it
 * found; mode texts are then parsed over that record and applied by SetSerialLine. ReadSerial and
 * WriteSerial take a copy of the time-outs, try the non-blocking transfer first and call WaitPort
 * only when nothing moves. InterruptSerial makes the eventfd readable, which ends a waiting
 * transfer and fails later ones until ClearSerialInterrupt.
 */
#include "platform/serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"

namespace tremora {

bool SetSerialCustomSpeed(int fd, uint32_t baud);  // serial_speed.cpp
// Gives 0 when the speed cannot be read.
uint32_t GetSerialSpeed(int fd);

// The descriptors and path are set once at open and read without the lock; mutex guards only mode
// and timeouts, so no lock is held while a transfer waits.
struct SerialPort {
    int fd = -1;
    int wakeFd = -1;  // eventfd: InterruptSerial
    std::string path;
    mutable std::mutex mutex;
    SerialMode mode;
    SerialTimeouts timeouts;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

struct SpeedCode {
    uint32_t baud;
    speed_t code;
};
constexpr SpeedCode kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// No value means the rate has no B-constant, as with 14400; SetSerialLine then sets it through
// SetSerialCustomSpeed.
std::optional<speed_t> SpeedCodeOf(uint32_t baud) {
    for (const SpeedCode& s : kSpeeds)
        if (s.baud == baud) return s.code;
    return std::nullopt;
}

bool ParseOnOff(const std::string& value, bool& out) {
    if (value == "on") out = true;
    else if (value == "off") out = false;
    else return false;
    return true;
}

std::string Reason(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Reads the line settings the device has now, so that a mode text changes
// only what it names.
SerialMode ModeFromDevice(int fd, const termios& t) {
    SerialMode mode;
    mode.baud = GetSerialSpeed(fd);
    // Without a speed from the termios2 query, the B-constant in t is looked up in the table
    // instead.
    if (mode.baud == 0) {
        speed_t code = cfgetospeed(&t);
        for (const SpeedCode& s : kSpeeds)
            if (s.code == code) mode.baud = s.baud;
    }
    switch (t.c_cflag & CSIZE) {
    case CS5: mode.dataBits = 5; break;
    case CS6: mode.dataBits = 6; break;
    case CS7: mode.dataBits = 7; break;
    default: mode.dataBits = 8; break;
    }
    // CMSPAR turns the parity bit into a fixed one, and PARODD then picks its value: set for mark,
    // clear for space. Without CMSPAR the same flag picks odd or even.
    if (!(t.c_cflag & PARENB)) mode.parity = SerialParity::None;
    else if (t.c_cflag & CMSPAR) mode.parity = (t.c_cflag & PARODD) ? SerialParity::Mark : SerialParity::Space;
    else mode.parity = (t.c_cflag & PARODD) ? SerialParity::Odd : SerialParity::Even;
    mode.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    mode.ctsFlow = (t.c_cflag & CRTSCTS) != 0;
    mode.xonXoff = (t.c_iflag & IXON) != 0;
    return mode;
}

void SetModemLine(int fd, int bit, bool on) {
    // Pseudo-terminals have no modem lines; their refusal does not matter.
    ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

SteadyClock::time_point StationDeadline(SteadyClock::time_point from, uint64_t milliseconds) {
    // Beyond a few weeks a time-out is as good as none; keep the sum finite.
    milliseconds = std::min<uint64_t>(milliseconds, uint64_t(1) << 40);
    // The limit also keeps the product in range: 2^40 times 1000 is about 1.1e15, well inside
    // int64_t. ClockToReal turns the station time into a span that can be added to the steady
    // clock.
    return from + ClockToReal(static_cast<int64_t>(milliseconds) * 1000);
}

enum class WaitResult { Ready, TimedOut, Interrupted, Failed };

// Waits for the port to become readable or writable, for the wake event, or
// for the deadline (none: wait without limit). hangUp tells that the line was
// hung up (a pseudo-terminal's other end closed, a USB adapter pulled): the
// port then polls readable while a read finds nothing.
WaitResult WaitPort(const SerialPort& port, short events,
                    std::optional<SteadyClock::time_point> deadline, bool& hangUp) {
    hangUp = false;
    for (;;) {
        pollfd fds[2] = {{port.fd, events, 0}, {port.wakeFd, POLLIN, 0}};
        timespec wait{};
        timespec* waitPtr = nullptr;
        // The time left is worked out anew on each turn, so a signal that cuts ppoll short does
        // not lengthen the whole wait.
        if (deadline) {
            auto left = *deadline - SteadyClock::now();
            if (left <= SteadyClock::duration::zero()) return WaitResult::TimedOut;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // ppoll takes seconds and nanoseconds apart: 1.5 s left becomes tv_sec 1 and tv_nsec
            // 500000000.
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            waitPtr = &wait;
        }
        int n = ::ppoll(fds, 2, waitPtr, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (n == 0) return WaitResult::TimedOut;
        // The wake event is looked at before the port, so an interrupt wins even when data is
        // ready at the same moment.
        if (fds[1].revents & POLLIN) return WaitResult::Interrupted;
        hangUp = (fds[0].revents & POLLHUP) != 0;
        // Readiness comes before the error test because a hung-up line can still hold unread
        // bytes; ReadSerial drains them and gives up once a read finds nothing.
        if (fds[0].revents & events) return WaitResult::Ready;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return WaitResult::Failed;
    }
}

// Polls with a zero time-out and leaves the eventfd's count in place, so the interrupt stays
// pending for the calls that follow.
bool IsInterrupted(const SerialPort& port) {
    pollfd fd{port.wakeFd, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
}

// A directory that cannot be opened gives an empty list. Names that start with a dot, "." and ".."
// among them, are left out.
std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Shorter names come first, which puts numbered devices in number order: ttyS2 before
        // ttyS10, where plain text order would reverse them.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// Every ttyS node exists whether or not a UART is behind it; the kernel says
// which ones it found by a type other than 0.
bool UartPresent(const std::string& sysTtyDir, const std::string& name) {
    std::string type;
    if (FILE* f = std::fopen((sysTtyDir + "/" + name + "/type").c_str(), "r")) {
        char line[16] = {};
        if (std::fgets(line, sizeof line, f)) type = line;
        std::fclose(f);
    }
    // Only the first character counts, so the newline that fgets keeps does no harm. A type file
    // that is missing or empty counts as no UART.
    return !type.empty() && type[0] != '0';
}

}  // namespace

std::vector<std::string> ListSerialDevices(const std::string& devDir, const std::string& sysTtyDir) {
    std::vector<std::string> devices;
    const std::vector<std::string> nodes = NamesIn(devDir);
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"})
        for (const std::string& name : nodes) {
            // The name must be the prefix followed by digits alone: ttyS0 passes, while ttyS and
            // ttySAC0 do not.
            if (name.rfind(prefix, 0) != 0 || name.size() == std::strlen(prefix) ||
                name.find_first_not_of("0123456789", std::strlen(prefix)) != std::string::npos)
                continue;
            if (std::strcmp(prefix, "ttyS") == 0 && !UartPresent(sysTtyDir, name)) continue;
            devices.push_back(devDir + "/" + name);
        }
    // These entries are links to adapters, so one device can be listed both by its tty name and by
    // its stable name.
    for (const std::string& name : NamesIn(devDir + "/serial/by-id")) devices.push_back(devDir + "/serial/by-id/" + name);
    return devices;
}

bool ParseSerialMode(const std::string& text, SerialMode& mode, std::string& error) {
    // All changes go to a copy that is stored only at the end, so a bad word late in the text
    // leaves none of the earlier ones applied.
    SerialMode result = mode;
    size_t pos = 0;
    bool any = false;
    while (pos < text.size()) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos >= text.size()) break;
        size_t end = pos;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        std::string word = LowerAscii(text.substr(pos, end - pos));
        pos = end;
        size_t eq = word.find('=');
        // A word needs text on both sides of the equals sign. Blanks end a word, so "baud = 9600"
        // fails at its first word, "baud".
        if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) {
            error = "bad setting \"" + word + "\"";
            return false;
        }
        std::string key = word.substr(0, eq);
        std::string value = word.substr(eq + 1);
        bool ok = true;
        if (key == "baud") {
            char* stop = nullptr;
            unsigned long baud = std::strtoul(value.c_str(), &stop, 10);
            // The digit test turns away the signs and leading blanks strtoul would accept; "-1"
            // would otherwise wrap round. A number too large for strtoul comes back as its maximum
            // and fails the upper limit.
            ok = *stop == 0 && std::isdigit(static_cast<unsigned char>(value[0])) && baud > 0 &&
                 baud <= 4000000;
            if (ok) result.baud = static_cast<uint32_t>(baud);
        } else if (key == "parity") {
            if (value == "n") result.parity = SerialParity::None;
            else if (value == "o") result.parity = SerialParity::Odd;
            else if (value == "e") result.parity = SerialParity::Even;
            else if (value == "m") result.parity = SerialParity::Mark;
            else if (value == "s") result.parity = SerialParity::Space;
            else ok = false;
        } else if (key == "data") {
            ok = value.size() == 1 && value[0] >= '5' && value[0] <= '8';
            if (ok) result.dataBits = value[0] - '0';
        } else if (key == "stop") {
            if (value == "1") result.stopBits = 1;
            else if (value == "1.5" || value == "2") result.stopBits = 2;
            else ok = false;
        } else if (key == "xon") {
            ok = ParseOnOff(value, result.xonXoff);
        } else if (key == "octs") {
            ok = ParseOnOff(value, result.ctsFlow);
        } else if (key == "odsr" || key == "idsr" || key == "to") {
            bool ignored;  // no Linux counterpart; accepted so that such texts still open
            ok = ParseOnOff(value, ignored);
        } else if (key == "dtr") {
            if (value == "hs") result.dtr = true;
            else ok = ParseOnOff(value, result.dtr);
        } else if (key == "rts") {
            // Words apply from left to right and later ones win: "rts=hs octs=off" ends with
            // ctsFlow off, "octs=off rts=hs" with it on. The values on, off and tg leave ctsFlow
            // as it was.
            if (value == "hs") {
                result.rts = true;
                result.ctsFlow = true;
            } else if (value == "tg") {
                result.rts = true;
            } else {
                ok = ParseOnOff(value, result.rts);
            }
        } else {
            error = "unknown setting \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "bad value in \"" + word + "\"";
            return false;
        }
        any = true;
    }
    // An empty or blank text is an error, not a request to change nothing.
    if (!any) {
        error = "no line settings";
        return false;
    }
    mode = result;
    return true;
}

SerialPort* OpenSerialPort(const std::string& devicePath, std::string& error) {
    const std::string& path = devicePath;
    // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps open from waiting for a carrier signal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno == EBUSY ? path + ": in use by another program" : Reason(path, errno);
        return nullptr;
    }
    termios t{};
    // Besides fetching the settings, this tells a terminal device from any other file, on which
    // tcgetattr fails.
    if (::tcgetattr(fd, &t) != 0) {
        error = path + ": not a serial device";
        ::close(fd);
        return nullptr;
    }
    // The two claims work differently: flock keeps out programs that also take the lock, while
    // TIOCEXCL below makes later opens by ordinary users fail with EBUSY. TIOCEXCL is set on the
    // device, so the exits after it undo it with TIOCNXCL.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? path + ": in use by another program" : Reason(path, errno);
        ::close(fd);
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = Reason(path, errno);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return nullptr;
    }
    // Must come before cfmakeraw, which sets 8 data bits without parity and clears IXON; read
    // later, the mode would show those values instead of the device's own.
    SerialMode current = ModeFromDevice(fd, t);
    ::cfmakeraw(&t);
    // CLOCAL ignores the carrier line, so a cable without it still works; CREAD turns the receiver
    // on. With VMIN and VTIME at 0 a read returns at once, which leaves the waiting to WaitPort.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        error = Reason(path, errno);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        ::close(wakeFd);
        return nullptr;
    }
    auto* port = new SerialPort;
    port->fd = fd;
    port->wakeFd = wakeFd;
    port->path = path;
    port->mode = current;
    return port;
}

// Accepts null. The port is deleted here, so no other call may still be using it; a waiting
// transfer has to be interrupted and have returned first.
void CloseSerialPort(SerialPort* port) {
    if (!port) return;
    ::ioctl(port->fd, TIOCNXCL);
    ::close(port->fd);  // also releases the flock
    ::close(port->wakeFd);
    delete port;
}

// The reference points into the port and is valid only until CloseSerialPort.
const std::string& SerialPortPath(const SerialPort* port) { return port->path; }

bool SetSerialLine(SerialPort* port, const SerialMode& mode) {
    termios t{};
    if (::tcgetattr(port->fd, &t) != 0) return false;
    // Each field is cleared before its new value is put in, since leftover bits would mix with it:
    // CS7 or'ed onto an old CS6 could give another size.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The clamp keeps the index within the table: 7 data bits give index 2, CS7, and 9 is taken as
    // 8.
    t.c_cflag |= kSizes[std::clamp(mode.dataBits, 5, 8) - 5];
    switch (mode.parity) {
    case SerialParity::None: break;
    case SerialParity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case SerialParity::Even: t.c_cflag |= PARENB; break;
    case SerialParity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SerialParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (mode.stopBits >= 2) t.c_cflag |= CSTOPB;
    if (mode.ctsFlow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (mode.xonXoff) t.c_iflag |= IXON | IXOFF;
    std::optional<speed_t> code = SpeedCodeOf(mode.baud);
    if (code) {
        ::cfsetispeed(&t, *code);
        ::cfsetospeed(&t, *code);
    }
    if (::tcsetattr(port->fd, TCSANOW, &t) != 0) return false;
    // This has to follow tcsetattr, because t still carries the old speed and would overwrite the
    // custom one.
    if (!code && !SetSerialCustomSpeed(port->fd, mode.baud)) return false;
    SetModemLine(port->fd, TIOCM_DTR, mode.dtr);
    // With CTS flow control on, RTS belongs to the driver's handshake and is not set by hand.
    if (!mode.ctsFlow) SetModemLine(port->fd, TIOCM_RTS, mode.rts);
    std::lock_guard<std::mutex> lock(port->mutex);
    // Recorded only after the device took the settings, so a failure before this point leaves the
    // stored mode as it was.
    port->mode = mode;
    return true;
}

bool SetSerialMode(SerialPort* port, const std::string& modeText, std::string& error) {
    // Starting from the stored mode keeps every setting the text does not name.
    SerialMode mode = GetSerialMode(port);
    if (!ParseSerialMode(modeText, mode, error)) return false;
    if (!SetSerialLine(port, mode)) {
        error = Reason(port->path, errno);
        return false;
    }
    return true;
}

SerialMode GetSerialMode(const SerialPort* port) {
    std::lock_guard<std::mutex> lock(port->mutex);
    return port->mode;
}

bool SetSerialBufferSizes(SerialPort*, uint32_t, uint32_t) { return true; }

void SetSerialTimeouts(SerialPort* port, const SerialTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(port->mutex);
    port->timeouts = timeouts;
}

SerialTimeouts GetSerialTimeouts(const SerialPort* port) {
    std::lock_guard<std::mutex> lock(port->mutex);
    return port->timeouts;
}

// With neither flag set there is nothing to discard, and the call succeeds.
bool PurgeSerial(SerialPort* port, unsigned what) {
    int queue;
    if ((what & kPurgeInput) && (what & kPurgeOutput)) queue = TCIOFLUSH;
    else if (what & kPurgeInput) queue = TCIFLUSH;
    else if (what & kPurgeOutput) queue = TCOFLUSH;
    else return true;
    return ::tcflush(port->fd, queue) == 0;
}

bool ReadSerial(SerialPort* port, void* buffer, size_t size, size_t& got) {
    got = 0;
    if (size == 0) return true;
    // A copy taken once: time-outs changed during a read count from the next call on.
    const SerialTimeouts t = GetSerialTimeouts(port);
    const auto start = SteadyClock::now();
    const bool atOnce = t.readInterval == kSerialMaxTimeout && t.readTotalMultiplier == 0 &&
                        t.readTotalConstant == 0;
    const bool firstArrival = t.readInterval == kSerialMaxTimeout &&
                              t.readTotalMultiplier == kSerialMaxTimeout &&
                              t.readTotalConstant != 0 && t.readTotalConstant != kSerialMaxTimeout;
    std::optional<SteadyClock::time_point> totalDeadline;
    if (firstArrival) {
        totalDeadline = StationDeadline(start, t.readTotalConstant);
    } else if (!atOnce) {
        // Widened to 64 bits before multiplying. Multiplier 10, size 100 and constant 500 give
        // 1500 ms; a sum of 0 leaves no total deadline.
        uint64_t total = uint64_t(t.readTotalMultiplier) * size + t.readTotalConstant;
        if (total > 0) totalDeadline = StationDeadline(start, total);
    }
    const bool useInterval = !atOnce && !firstArrival && t.readInterval != 0 &&
                             t.readInterval != kSerialMaxTimeout;
    SteadyClock::time_point lastByte{};
    auto* bytes = static_cast<unsigned char*>(buffer);
    // An interrupt that came before the call still ends it, even if data is waiting.
    if (IsInterrupted(*port)) return false;
    bool hangUp = false;
    for (;;) {
        ssize_t n = ::read(port->fd, bytes + got, size - got);
        // A read of 0 bytes alone only means nothing is waiting; after a hang-up seen by WaitPort
        // it means the line is gone.
        if (n == 0 && hangUp) return false;
        if (n > 0) {
            got += static_cast<size_t>(n);
            lastByte = SteadyClock::now();
            if (got == size) return true;
            continue;  // take what else is waiting before deciding
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        if (atOnce || (firstArrival && got > 0)) return true;
        std::optional<SteadyClock::time_point> wake = totalDeadline;
        // The interval runs from the last byte, so it cannot start before the first one. With
        // interval 50 and no total, an idle line is waited on without limit, but 50 ms of silence
        // after a byte ends the read.
        if (useInterval && got > 0) {
            auto intervalEnd = StationDeadline(lastByte, t.readInterval);
            if (!wake || intervalEnd < *wake) wake = intervalEnd;
        }
        switch (WaitPort(*port, POLLIN, wake, hangUp)) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut: return true;
        case WaitResult::Interrupted:
        case WaitResult::Failed: return false;
        }
    }
}

bool WriteSerial(SerialPort* port, const void* data, size_t size, size_t& written) {
    written = 0;
    if (size == 0) return true;
    const SerialTimeouts t = GetSerialTimeouts(port);
    std::optional<SteadyClock::time_point> deadline;
    uint64_t total = uint64_t(t.writeTotalMultiplier) * size + t.writeTotalConstant;
    if (total > 0) deadline = StationDeadline(SteadyClock::now(), total);
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (IsInterrupted(*port)) return false;
    bool hangUp = false;
    for (;;) {
        ssize_t n = ::write(port->fd, bytes + written, size - written);
        if (n > 0) {
            // Counts bytes the kernel accepted, which may not have gone out on the line yet.
            written += static_cast<size_t>(n);
            if (written == size) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        switch (WaitPort(*port, POLLOUT, deadline, hangUp)) {
        case WaitResult::Ready: break;
        // A time-out returns true with part of the data written, so callers must compare written
        // with size.
        case WaitResult::TimedOut: return true;
        case WaitResult::Interrupted:
        case WaitResult::Failed: return false;
        }
    }
}

// The count stays in the eventfd, so one call stops the transfers in both directions and also
// those started later.
void InterruptSerial(SerialPort* port) {
    uint64_t one = 1;
    ssize_t ignored = ::write(port->wakeFd, &one, sizeof one);
    (void)ignored;
}

void ClearSerialInterrupt(SerialPort* port) {
    uint64_t count;
    // One read sets the count back to 0 however many interrupts were added. With none pending the
    // non-blocking read fails at once, which is harmless.
    ssize_t ignored = ::read(port->wakeFd, &count, sizeof count);
    (void)ignored;
}

}  // namespace tremora
