/*
 * Plays a digitizer on a pseudo-terminal or a device, or records and replays what a serial line
 * carries. RunDigitizerProgram reads the options and takes one of three paths: Capture, Replay, or
 * RunPlayer, which asks the protocol's function for the bytes of each second and hands them to
 * Send. All three loops watch one stop flag, which the signal handler sets through g_stop. Playing
 * and replaying take their pace from TrueClock. CompleteOptions must run before RunPlayer, since
 * it fills in the model and rate that the protocol functions use.
 */
#include "digitizer/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/forms.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace tremora::digitizer {
namespace {

constexpr int64_t kSecond = 1000000;

// The true time of play: the process clock at the start, then the real time
// passed at the clock's speed, so that a station that sets the clock does
// not move the digitizer's time.
struct TrueClock {
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
    int64_t start = ClockNowMicros();
    int64_t Now() const { return start + ClockFromReal(std::chrono::steady_clock::now() - realStart); }
    // 0 means the time has come, and only then: the added 1 covers the part lost in rounding down,
    // so 0.4 ms left gives 1. The cap of 1000 makes callers look at their stop flag at least once
    // a second.
    int RealMsUntil(int64_t trueMicros) const {
        int64_t left = trueMicros - Now();
        if (left <= 0) return 0;
        auto real = std::chrono::duration_cast<std::chrono::milliseconds>(ClockToReal(left)).count();
        return static_cast<int>(std::min<int64_t>(real + 1, 1000));
    }
};

// Writes what the line takes; a line nobody reads loses the rest, as a real one would.
void Send(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // The line is full. Waits up to 200 ms for room; if none comes, control falls to the
        // return below and the rest of the bytes is dropped.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 1) continue;
        }
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

bool FixAt(const PlayOptions& o, int64_t index) {
    // The loss runs from fixLostAt up to but not including fixBackAt: 5 and 8 leave seconds 5, 6
    // and 7 without a fix. A negative fixBackAt means the fix does not return, a negative
    // fixLostAt that it is not lost.
    bool lost = o.fixLostAt >= 0 && index >= o.fixLostAt && (o.fixBackAt < 0 || index < o.fixBackAt);
    return o.fix && !lost;
}

bool Silent(const PlayOptions& o, int64_t index) {
    return o.silenceAt >= 0 && index >= o.silenceAt && index < o.silenceAt + o.silenceFor;
}

}  // namespace

// Channel c makes c + 1 whole cycles a second, so the signal repeats every `rate` samples and can
// be computed for any n without history. At 100 sps, channel 0 reaches the full amplitude at
// sample 25.
int32_t DigitizerSineSample(int channel, int64_t n, int rate, int32_t amplitude) {
    if (rate <= 0) return 0;
    double phase = 2.0 * M_PI * double(channel + 1) * double(n % rate) / double(rate);
    return static_cast<int32_t>(std::lround(amplitude * std::sin(phase)));
}

bool CompleteOptions(PlayOptions& o, std::string& error) {
    const DigitizerProtocol* protocol = FindDigitizerProtocol(o.protocol);
    if (!protocol) {
        error = "unknown protocol '" + o.protocol + "'";
        return false;
    }
    if (o.model.empty()) o.model = protocol->defaultModel;
    // 0 asks for the default, so the range check must come after this.
    if (o.rate == 0) o.rate = protocol->defaultRate;
    if (o.rate < 1 || o.rate > 1000) {
        error = "rate out of range";
        return false;
    }
    return true;
}

// Blocks until stop is set or the wanted number of seconds is played; 0 seconds means no end. The
// caller owns fd, and must set it and the completed options first.
void RunPlayer(Player& player) {
    const DigitizerProtocol* protocol = FindDigitizerProtocol(player.options.protocol);
    if (!protocol) return;
    TrueClock clock;
    // The next whole second: a start at 12.3 s gives 13 s, and a start at exactly 12 s also gives
    // 13 s.
    const int64_t first = (clock.start / kSecond + 1) * kSecond;
    for (int64_t k = 0; !player.stop && (player.options.seconds == 0 || k < player.options.seconds); ++k) {
        // Second k goes out 10 ms after it has ended, as a real one could not be sent earlier.
        // With `first` at 13 s, second 0 is due at 14.01 s. Due times are counted from `first`, so
        // delays do not add up.
        const int64_t due = first + (k + 1) * kSecond + 10000;
        while (!player.stop) {
            int wait = clock.RealMsUntil(due);
            if (wait == 0) break;
            // Waits in steps of at most 100 ms to notice stop, and answers the station meanwhile.
            pollfd p{player.fd, POLLIN, 0};
            if (::poll(&p, 1, std::min(wait, 100)) == 1 && (p.revents & POLLIN)) {
                char bytes[512];
                ssize_t n = ::read(player.fd, bytes, sizeof bytes);
                if (n > 0) {
                    std::string in(bytes, static_cast<size_t>(n));
                    player.received += in;
                    if (protocol->answer) Send(player.fd, protocol->answer(player.options, in));
                }
                // Nobody at the other end (a pseudo-terminal without a reader).
                if (n <= 0) ::poll(nullptr, 0, std::min(wait, 50));
            }
        }
        if (player.stop) break;
        if (!Silent(player.options, k)) {
            PlaySecond second;
            second.index = k;
            second.time = MicrosToTimeStamp(first + k * kSecond + static_cast<int64_t>(player.options.clockOffset * kSecond));
            second.fix = FixAt(player.options, k);
            // The last second of each run is spoiled: with badEvery 5, seconds 4, 9 and 14.
            second.bad = player.options.badEvery > 0 && k % player.options.badEvery == player.options.badEvery - 1;
            Send(player.fd, protocol->second(player.options, second));
        }
        player.played = k + 1;
    }
}

namespace {

// A signal handler gets no context, so the flag reaches it through this pointer. Setting the flag
// is all the handler does; the loops then end by themselves.
std::atomic<bool>* g_stop = nullptr;
void OnSignal(int) {
    if (g_stop) *g_stop = true;
}

void Usage(FILE* err) {
    std::fprintf(err,
                 "usage: tremora-digitizer [--protocol NAME] [--model MODEL] [--rate SPS] [--channels N]\n"
                 "                         [--crc] [--serial XXXX] [--amplitude COUNTS] [--clock-offset SECONDS]\n"
                 "                         [--no-fix] [--fix-lost-at S] [--fix-back-at S] [--bad-every N]\n"
                 "                         [--silence-at S] [--silence-for S] [--seconds N] [--device PATH]\n"
                 "       tremora-digitizer --replay FILE [--device PATH]\n"
                 "       tremora-digitizer --capture PORT FILE [--speed BAUD] [--seconds N]\n"
                 "Plays a digitizer on a new pseudo-terminal (its path is printed) or on --device.\n"
                 "Each channel carries a sine of (channel) Hz. Protocols:\n");
    size_t count;
    const DigitizerProtocol* const* protocols = DigitizerProtocols(count);
    for (size_t i = 0; i < count; ++i)
        std::fprintf(err, "  %-8s %s; models %s (default %s, %d sps)\n", protocols[i]->name,
                     protocols[i]->description, protocols[i]->models, protocols[i]->defaultModel,
                     protocols[i]->defaultRate);
}

// A pseudo-terminal whose slave stays open here, so that the line lives while
// the station opens and closes it.
bool OpenPseudoTerminal(int& master, int& slave, std::string& path, std::string& error) {
    // The slave cannot be opened until grantpt and unlockpt have succeeded. O_NOCTTY keeps the
    // terminal from becoming the controlling one of this process.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const char* name = ::ptsname(master);
    if (!name) {
        error = "no slave name";
        return false;
    }
    path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Raw mode, or the terminal would echo bytes and translate line ends and control characters,
    // which ruins binary packets. The master is made non-blocking because Send relies on EAGAIN to
    // give up on a full line.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

void Put64(FILE* f, uint64_t v) {
    for (int i = 0; i < 8; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}
void Put32(FILE* f, uint32_t v) {
    for (int i = 0; i < 4; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}
// Reads `bytes` bytes, at most 8, low byte first. Returns false at the end of the file, with `v`
// perhaps partly filled.
bool Get(FILE* f, uint64_t& v, int bytes) {
    v = 0;
    for (int i = 0; i < bytes; ++i) {
        int c = std::fgetc(f);
        if (c == EOF) return false;
        v |= uint64_t(c) << (8 * i);
    }
    return true;
}

// A capture: "TREMCAP1", then per read the microseconds since the capture
// began (8 bytes), the byte count (4) and the bytes, little-endian.
constexpr char kCaptureMagic[] = "TREMCAP1";

int Capture(const std::string& port, const std::string& file, uint32_t speed, int64_t seconds, FILE* err, std::atomic<bool>& stop) {
    std::string error;
    SerialPort* serial = OpenSerialPort(SerialDevicePath(port), error);
    if (!serial) {
        std::fprintf(err, "tremora-digitizer: cannot open %s: %s\n", port.c_str(), error.c_str());
        return 1;
    }
    SetSerialMode(serial, "baud=" + std::to_string(speed) + " parity=N data=8 stop=1", error);
    SerialTimeouts timeouts;
    timeouts.readInterval = 20;
    timeouts.readTotalConstant = 500;
    SetSerialTimeouts(serial, timeouts);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        std::fprintf(err, "tremora-digitizer: cannot write %s\n", file.c_str());
        CloseSerialPort(serial);
        return 1;
    }
    std::fwrite(kCaptureMagic, 1, 8, f);
    std::fprintf(err, "capturing %s into %s\n", SerialPortPath(serial).c_str(), file.c_str());
    std::fflush(err);
    const int64_t start = ClockNowMicros();
    uint64_t total = 0;
    while (!stop && (seconds == 0 || ClockNowMicros() - start < seconds * kSecond)) {
        uint8_t bytes[4096];
        size_t got = 0;
        // A failed read ends the capture only if it brought no bytes; otherwise they are written
        // first.
        if (!ReadSerial(serial, bytes, sizeof bytes, got) && got == 0) break;
        if (got == 0) continue;
        // The stamp is taken after the read, so it tells when the bytes had arrived, not when they
        // began.
        Put64(f, static_cast<uint64_t>(ClockNowMicros() - start));
        Put32(f, static_cast<uint32_t>(got));
        std::fwrite(bytes, 1, got, f);
        std::fflush(f);
        total += got;
    }
    std::fclose(f);
    CloseSerialPort(serial);
    std::fprintf(err, "captured %llu bytes\n", static_cast<unsigned long long>(total));
    return 0;
}

int Replay(int fd, const std::string& file, FILE* err, std::atomic<bool>& stop) {
    FILE* f = std::fopen(file.c_str(), "rb");
    char magic[8] = {};
    if (!f || std::fread(magic, 1, 8, f) != 8 || std::memcmp(magic, kCaptureMagic, 8) != 0) {
        std::fprintf(err, "tremora-digitizer: %s is not a capture\n", file.c_str());
        if (f) std::fclose(f);
        return 1;
    }
    TrueClock clock;
    uint64_t at, size;
    // A size above 1 MiB ends the replay before anything is allocated; Capture itself writes at
    // most 4096 bytes a record. A record cut off at the end of the file also stops it, still with
    // status 0.
    while (!stop && Get(f, at, 8) && Get(f, size, 4) && size <= (1u << 20)) {
        std::string bytes(size, '\0');
        if (std::fread(bytes.data(), 1, size, f) != size) break;
        while (!stop) {
            int wait = clock.RealMsUntil(clock.start + static_cast<int64_t>(at));
            if (wait == 0) break;
            ::poll(nullptr, 0, wait);
        }
        Send(fd, bytes);
    }
    std::fclose(f);
    return 0;
}

bool Number(const std::string& text, int64_t& value) {
    long v;
    if (!ParseInteger(text, v)) return false;
    value = v;
    return true;
}

}  // namespace

// Returns 0 when done, 1 if a device or file fails, 2 for wrong options.
int RunDigitizerProgram(const std::vector<std::string>& args, FILE* out, FILE* err) {
    PlayOptions options;
    std::string device, replay, capturePort, captureFile;
    uint32_t speed = 38400;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        auto number = [&](int64_t& v) {
            std::string text;
            return next(text) && Number(text, v);
        };
        int64_t n = 0;
        double d = 0;
        std::string text;
        bool ok = true;
        // The comma expressions below yield true after the assignment, so a value of 0 is not
        // taken for a failure.
        if (a == "--protocol") ok = next(options.protocol);
        else if (a == "--model") ok = next(options.model);
        else if (a == "--serial") ok = next(options.serial);
        else if (a == "--rate") ok = number(n) && (options.rate = static_cast<int>(n), true);
        else if (a == "--channels") ok = number(n) && (options.channels = static_cast<int>(n), true);
        else if (a == "--amplitude") ok = number(n) && (options.amplitude = static_cast<int32_t>(n), true);
        else if (a == "--crc") options.crc = true;
        else if (a == "--no-fix") options.fix = false;
        else if (a == "--clock-offset") ok = next(text) && ParseDouble(text, d) && (options.clockOffset = d, true);
        else if (a == "--fix-lost-at") ok = number(options.fixLostAt);
        else if (a == "--fix-back-at") ok = number(options.fixBackAt);
        else if (a == "--bad-every") ok = number(options.badEvery);
        else if (a == "--silence-at") ok = number(options.silenceAt);
        else if (a == "--silence-for") ok = number(options.silenceFor);
        else if (a == "--seconds") ok = number(options.seconds);
        else if (a == "--device") ok = next(device);
        else if (a == "--replay") ok = next(replay);
        else if (a == "--capture") ok = next(capturePort) && next(captureFile);
        else if (a == "--speed") ok = number(n) && n > 0 && (speed = static_cast<uint32_t>(n), true);
        else if (a == "--help" || a == "-h") {
            Usage(out);
            return 0;
        } else if (a == "--version") {
            std::fprintf(out, "tremora-digitizer %s\n", TREMORA_VERSION);
            return 0;
        } else ok = false;
        if (!ok) {
            std::fprintf(err, "tremora-digitizer: bad or incomplete option '%s'\n", a.c_str());
            Usage(err);
            return 2;
        }
    }

    Player player;
    std::atomic<bool>& stop = player.stop;
    g_stop = &stop;
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    // Comes before CompleteOptions, since a capture needs no protocol; --seconds limits its length
    // here.
    if (!capturePort.empty()) return Capture(capturePort, captureFile, speed, options.seconds, err, stop);

    std::string error;
    if (replay.empty() && !CompleteOptions(options, error)) {
        std::fprintf(err, "tremora-digitizer: %s\n", error.c_str());
        Usage(err);
        return 2;
    }
    int fd = -1, slave = -1;
    std::string path = device;
    if (device.empty()) {
        if (!OpenPseudoTerminal(fd, slave, path, error)) {
            std::fprintf(err, "tremora-digitizer: no pseudo-terminal: %s\n", error.c_str());
            return 1;
        }
    } else {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            std::fprintf(err, "tremora-digitizer: cannot open %s: %s\n", device.c_str(), std::strerror(errno));
            return 1;
        }
        termios raw{};
        // Fails for a plain file or a pipe, which is then used as it is.
        if (::tcgetattr(fd, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(fd, TCSANOW, &raw);
        }
    }
    // Printed and flushed before play starts, so that a script can read the path and connect.
    std::fprintf(out, "%s\n", path.c_str());
    std::fflush(out);
    int status = 0;
    if (!replay.empty()) {
        status = Replay(fd, replay, err, stop);
    } else {
        player.fd = fd;
        player.options = options;
        RunPlayer(player);
    }
    if (slave >= 0) ::close(slave);
    ::close(fd);
    // `player` ends with this function; a signal after this must not reach its flag.
    g_stop = nullptr;
    return status;
}

}  // namespace tremora::digitizer
