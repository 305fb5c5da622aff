/*
 * Gives the program its time, from the system's clocks or from a simulated station clock that
 * environment variables start at a chosen moment and run faster. One shared state, set up on first
 * use, pairs a steady clock reading with a station time; simulated time is that station time plus
 * the real time elapsed since, multiplied by the speed. Waits and deadlines are converted by the
 * same speed, so they keep step with the simulated clock. The rest converts between microseconds
 * since 1970 and calendar fields, and reads ISO times.
 */
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/calendar.h"

namespace tremora {
namespace {

struct ClockState {
    std::mutex mutex;
    bool initialised = false;
    bool simulated = false;
    double speed = 1.0;
    // Together with stationOrigin this is one anchor; both have to be replaced under the mutex at
    // once, or simulated time would jump.
    std::chrono::steady_clock::time_point realOrigin;
    int64_t stationOrigin = 0;  // station micros at realOrigin
    std::chrono::steady_clock::time_point processStart;
    int64_t bootAtStart = 0;  // CLOCK_BOOTTIME microseconds at processStart
};

ClockState& State() {
    static ClockState state;
    return state;
}

int64_t MicrosOf(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t RealUtcMicros() { return MicrosOf(CLOCK_REALTIME); }

// The caller holds the mutex. Both variables are read anew on each call.
void InitialiseLocked(ClockState& s) {
    s.initialised = true;
    s.simulated = false;
    s.speed = 1.0;
    s.realOrigin = std::chrono::steady_clock::now();
    s.processStart = s.realOrigin;
    s.bootAtStart = MicrosOf(CLOCK_BOOTTIME);
    s.stationOrigin = RealUtcMicros();
    const char* speedText = std::getenv("TREMORA_CLOCK_SPEED");
    const char* startText = std::getenv("TREMORA_CLOCK_START");
    if (speedText && *speedText) {
        char* end = nullptr;
        double v = std::strtod(speedText, &end);
        // The whole text must be a finite number of at least 1, otherwise the speed stays 1. Any
        // text that is not empty makes the clock simulated, and without a start it sets out from
        // the real UTC.
        if (end != speedText && *end == 0 && std::isfinite(v) && v >= 1.0) s.speed = v;
        s.simulated = true;
    }
    if (startText && *startText) {
        int64_t micros;
        if (ParseIsoTime(startText, micros)) s.stationOrigin = micros;
        s.simulated = true;
    }
}

// The lock is released on return, and callers take it again for the origins. The mutex is not
// recursive, so nothing that calls this may run while it is held.
ClockState& Ready() {
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.initialised) InitialiseLocked(s);
    return s;
}

}  // namespace

void ClockReinitialise() {
    ClockState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    InitialiseLocked(s);
}

bool ClockIsSimulated() { return Ready().simulated; }
double ClockSpeed() { return Ready().speed; }

int64_t ClockNowMicros() {
    ClockState& s = Ready();
    if (!s.simulated) return RealUtcMicros();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - s.realOrigin);
    // At speed 60, two real seconds after the origin are 120 s of station time.
    return s.stationOrigin + static_cast<int64_t>(static_cast<double>(elapsed.count()) * s.speed);
}

TimeStamp ClockNowUtc() { return MicrosToTimeStamp(ClockNowMicros()); }

TimeStamp ClockNowLocal() {
    int64_t micros = ClockNowMicros();
    time_t seconds = static_cast<time_t>(micros / 1000000);
    tm local{};
    ::localtime_r(&seconds, &local);
    TimeStamp t;
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    t.second = static_cast<uint16_t>(local.tm_sec);
    t.millisecond = static_cast<uint16_t>((micros / 1000) % 1000);
    return t;
}

// Milliseconds of station time since the clock was initialised. Counted from processStart and not
// from the movable origin, so setting the clock does not disturb it.
uint64_t ClockTickCount() {
    ClockState& s = Ready();
    auto elapsed = std::chrono::steady_clock::now() - s.processStart;
    return static_cast<uint64_t>(ClockFromReal(elapsed) / 1000);
}

int64_t ClockMonotonicMicros() {
    ClockState& s = Ready();
    // The boot clock also counts time spent suspended, and setting the wall clock does not move
    // it.
    if (!s.simulated) return MicrosOf(CLOCK_BOOTTIME) - s.bootAtStart;
    return ClockFromReal(std::chrono::steady_clock::now() - s.processStart);
}

void ClockNowAndMonotonic(int64_t& nowMicros, int64_t& monotonicMicros) {
    ClockState& s = Ready();
    if (s.simulated) {
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto real = std::chrono::steady_clock::now();
        // Does the work of ClockFromReal, which cannot be called here: it goes through Ready and
        // would lock the held mutex again.
        const auto station = [&s](std::chrono::steady_clock::duration d) {
            return static_cast<int64_t>(std::chrono::duration<double, std::micro>(d).count() * s.speed);
        };
        nowMicros = s.stationOrigin + station(real - s.realOrigin);
        monotonicMicros = station(real - s.processStart);
        return;
    }
    // The closest pair of a few tries: a thread can be held up between any two readings.
    int64_t closest = INT64_MAX;
    // Stops early once a pair lies within a millisecond. The first try is below the initial limit,
    // so both results are set.
    for (int k = 0; k < 3 && closest > 1000; ++k) {
        const int64_t before = MicrosOf(CLOCK_BOOTTIME), now = RealUtcMicros(), after = MicrosOf(CLOCK_BOOTTIME);
        if (after - before >= closest) continue;
        closest = after - before;
        nowMicros = now;
        // The wall reading is taken to lie halfway between the two around it: 100 before and 140
        // after give 120.
        monotonicMicros = before + (after - before) / 2 - s.bootAtStart;
    }
}

std::chrono::steady_clock::duration ClockToReal(int64_t stationMicros) {
    double speed = Ready().speed;
    // Speed is never below 1, so the division holds. A station minute at speed 60 is one real
    // second.
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::micro>(static_cast<double>(stationMicros) / speed));
}

int64_t ClockFromReal(std::chrono::steady_clock::duration real) {
    double speed = Ready().speed;
    return static_cast<int64_t>(
        std::chrono::duration<double, std::micro>(real).count() * speed);
}

std::chrono::steady_clock::time_point ClockDeadline(uint32_t milliseconds) {
    return std::chrono::steady_clock::now() + ClockToReal(int64_t(milliseconds) * 1000);
}

void ClockSleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(ClockToReal(int64_t(milliseconds) * 1000));
}

bool ClockSetMicros(int64_t micros, std::string* reason) {
    ClockState& s = Ready();
    if (s.simulated) {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A new anchor for simulated time; speed and processStart stay, so tick counts run on. The
        // real branch below needs the right to set the system's clock and reports the system's
        // error text.
        s.realOrigin = std::chrono::steady_clock::now();
        s.stationOrigin = micros;
        return true;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(micros / 1000000);
    ts.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
    if (::clock_settime(CLOCK_REALTIME, &ts) == 0) return true;
    if (reason) *reason = std::strerror(errno);
    return false;
}

bool ClockSet(const TimeStamp& utc, std::string* reason) { return ClockSetMicros(TimeStampToMicros(utc), reason); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian). Signed, so
// that a stamp read from a damaged file (day 0, month 13) counts on from its
// month instead of wrapping into a day count whose microseconds overflow.
static int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years of 146097 days. 1970-01-01 has era 4 and day 135080 in it, together
    // 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

// The day of week is not consulted.
int64_t TimeStampToMicros(const TimeStamp& t) {
    int64_t days = DaysFromCivil(t.year, t.month, t.day);
    int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return seconds * 1000000 + int64_t(t.millisecond) * 1000;
}

TimeStamp MicrosToTimeStamp(int64_t micros) {
    // Rounded down, not towards zero, so the rest is never negative: -1 becomes second -1 with
    // 999999 microseconds left, which is 1969-12-31 23:59:59.999.
    int64_t seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    int64_t rest = micros - seconds * 1000000;
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t secOfDay = seconds - days * 86400;
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Back from months counted from March: 0 to 9 are March to December, 10 and 11 January and
    // February, which belong to the next calendar year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    TimeStamp t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(m);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(secOfDay / 3600);
    t.minute = static_cast<uint16_t>((secOfDay / 60) % 60);
    t.second = static_cast<uint16_t>(secOfDay % 60);
    // Microseconds below a millisecond are dropped, so a round trip does not return them.
    t.millisecond = static_cast<uint16_t>(rest / 1000);
    int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
    // Before 1970 the remainder can be negative: day -5 gives -1 and so 6, a Saturday. Sunday is
    // 0.
    if (wd < 0) wd += 7;
    t.dayOfWeek = static_cast<uint16_t>(wd);
    return t;
}

bool ParseIsoTime(const std::string& text, int64_t& micros) {
    int y, mo, d, h, mi, s, consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6)
        return false;
    int ms = 0;
    size_t pos = static_cast<size_t>(consumed);
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits past the third are read but dropped: .1239 is 123 ms, and .5 is filled up to
            // 500.
            if (digits < 3) ms = ms * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return false;
        for (int i = digits; i < 3; ++i) ms *= 10;
    }
    if (pos < text.size() && text[pos] == 'Z') ++pos;
    // Nothing may follow the optional Z, so a text with a zone offset is refused; without the Z
    // the time is taken as UTC too.
    if (pos != text.size()) return false;
    // The month is tested before DaysInMonth, which uses it as an index. The result is written
    // only after all checks have passed.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return false;
    TimeStamp t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    t.millisecond = static_cast<uint16_t>(ms);
    micros = TimeStampToMicros(t);
    return true;
}

}  // namespace tremora
