#pragma once
// The GPS reader's logic: 2-byte chunks from the receiver's line in, clock
// settings and reports to the External GPS thread out. The reader thread is
// thin glue around it; tests drive it directly with a clock of their own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/timestamp.h"
#include "timesync/nmea.h"

namespace tremora {

// System time and millisecond tick count at the last pulse; zero before the first.
struct PpsStampValue {
    TimeStamp time{};
    uint32_t tick = 0;
    int64_t systemMicros = 0;  // the pulse's system time to the microsecond
};

struct GpsReaderSettings {
    std::string name = "External GPS";  // prefix of the log lines
    double meanTimeBeforeGprmc = 0.5;   // seconds from the start of a second to "$"
    uint8_t gpsDebug = 0;
    // The clock is left to the time daemon: the receiver's time goes to hooks.reference.
    bool toTimeDaemon = false;
};

// What the reader reaches outside itself.
struct GpsReaderHooks {
    std::function<TimeStamp()> now;
    std::function<bool(const TimeStamp&)> setClock;  // false when the clock refused
    std::function<void(uint32_t message)> post;  // to the External GPS thread
    std::function<bool()> ppsHooked;
    std::function<bool()> ppsMissing;
    std::function<PpsStampValue()> ppsStamp;
    // A sample for the time daemon: the receiver's time and the system time of
    // the same instant (microseconds since 1970); pulse for a pulse's sample.
    std::function<void(int64_t referenceMicros, int64_t systemMicros, bool fix, bool pulse)> reference;
};

// RMC sentences without a time on the whole second for this long mean that
// the receiver gives no usable time (several sentences a second are fine).
constexpr uint32_t kNoUsableTimeMs = 2000;

struct GpsReader {
    NmeaAssembler assembler;
    bool noData = true;  // so that the first full read reports TM_COMM_OK
    bool lastFix = false;       // last reported: a fix, and the clock follows the receiver
    bool timeSet = false;       // the clock was set or confirmed from the receiver's time
    bool withoutTime = false;   // RMC sentences without a usable time since withoutTimeSince
    uint32_t withoutTimeSince = 0;
    bool withoutTimeLogged = false;
};

// One read of the line: got is 2 for a full chunk, less after a time-out, with
// the system time and tick count taken right after the read. Returns true
// when the reader is to pause for a second before it reads again.
bool GpsReaderTake(GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks,
                   const uint8_t* bytes, size_t got, const TimeStamp& now, uint32_t tick);

// The clock corrections, applied through hooks.setClock (T = sentence time).
// True when the sentence set or confirmed the clock.
bool PpsBasedCorrection(const GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks,
                        const TimeStamp& sentenceTime);
bool NonPpsCorrection(const GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks,
                      const TimeStamp& sentenceTime);

}  // namespace tremora
