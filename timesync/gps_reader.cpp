// The receiver sends $GPRMC once a second, a fixed but unknown time after the
// second begins; with the pulse-per-second line wired, the pulse marks the
// second exactly and the sentence that follows names it. Without the pulse
// the arrival of the sentence is all there is, so the clock is only stepped
// when it is far off and otherwise nudged 10 ms per sentence, which keeps the
// jitter of the line out of the clock.
#include "timesync/gps_reader.h"

#include <cmath>

#include "core/eventlog.h"
#include "core/messages.h"

namespace tremora {

namespace {

void ProcessSentence(GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks) {
    const std::string& sentence = reader.assembler.sentence;
    if (NmeaCheck(sentence) == NmeaChecksum::Bad) {
        LogPost(settings.name + ": Received a bad NMEA sentence from GPS.", kLogWarning);
    } else if (sentence.compare(0, 6, "$GPRMC") == 0) {
        TimeStamp t;
        if (RmcTime(sentence, t)) {
            bool hooked = hooks.ppsHooked();
            if (hooked) PpsBasedCorrection(reader, settings, hooks, t);
            if (!hooked || hooks.ppsMissing()) NonPpsCorrection(reader, settings, hooks, t);
        }
        bool fix = RmcFix(sentence);
        if (fix != reader.lastFix) {
            reader.lastFix = fix;
            hooks.post(fix ? TM_GPS_FIX_OK : TM_GPS_FIX_LOST);
        }
    }
    if (settings.gpsDebug == 2) LogPost(settings.name + ": Received sentence: " + sentence, kLogInformation);
}

// Time stamps hold whole milliseconds; comparing in them keeps 50 ms from
// counting as a hair more.
long Milliseconds(double seconds) { return std::lround(seconds * 1000); }

// Moves a time by a signed number of seconds.
void Shift(TimeStamp& t, double seconds) {
    if (seconds > 0) AddSeconds(t, seconds);
    else if (seconds < 0) SubtractSeconds(t, -seconds);
}

}  // namespace

bool GpsReaderTake(GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks,
                   const uint8_t* bytes, size_t got, const TimeStamp& now, uint32_t tick) {
    if (got < 2) {
        if (!reader.noData) {
            hooks.post(TM_COMM_LOST);
            reader.noData = true;
            reader.assembler.state = 1;
            reader.assembler.complete = false;
            // A receiver that comes back has to show its fix again.
            reader.lastFix = false;
        }
        return true;
    }
    NmeaChunk chunk = NmeaTakeChunk(reader.assembler, bytes, got, now, tick);
    if (chunk == NmeaChunk::TooLong)
        LogPost(settings.name + ": Sentence longer than 82 bytes read, this is not a valid NMEA-0183 sentence.", kLogError);
    if (chunk == NmeaChunk::Complete) ProcessSentence(reader, settings, hooks);
    if (reader.noData) {
        hooks.post(TM_COMM_OK);
        reader.noData = false;
    }
    reader.assembler.complete = false;
    return false;
}

void PpsBasedCorrection(const GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks,
                        const TimeStamp& t) {
    PpsStampValue pulse = hooks.ppsStamp();
    uint32_t delay = reader.assembler.dollarTick - pulse.tick;
    double d = TimeDiff(t, pulse.time);
    if (delay > 999) {
        if (Milliseconds(d) >= 10000 && !hooks.ppsMissing()) hooks.post(TM_PPS_MISSING);
        return;
    }
    if (hooks.ppsMissing()) return;
    bool debug = settings.gpsDebug != 0;
    if (Milliseconds(d) != 0) {
        TimeStamp n = hooks.now();
        int order = CompareTime(t, pulse.time);
        if (order == 1) AddSeconds(n, d);
        else if (order == -1) SubtractSeconds(n, d);
        hooks.setClock(n);
        if (debug) LogPost(settings.name + ": Clock adjusted " + std::to_string(Milliseconds(d)) + "ms.", kLogInformation);
    }
    if (debug)
        LogPost(settings.name + ": Delay time from PPS until GPS starts sending $GPRMC sentence: " +
                    std::to_string(delay) + "ms.",
                kLogInformation);
}

void NonPpsCorrection(const GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks,
                      const TimeStamp& t) {
    TimeStamp e = t;
    // A negative mean delay (the sentence starts before its second) moves the
    // estimate back; the editor allows down to -1 s.
    Shift(e, settings.meanTimeBeforeGprmc);
    AddSeconds(e, reader.assembler.transferTime);
    TimeStamp n = hooks.now();
    double d = TimeDiff(e, n);
    bool debug = settings.gpsDebug != 0;
    if (Milliseconds(d) <= 50) return;
    if (Milliseconds(d) <= 500) {
        bool late = CompareTime(e, n) == 1;
        if (late) AddSeconds(n, 0.01);
        else SubtractSeconds(n, 0.01);
        hooks.setClock(n);
        if (debug) LogPost(settings.name + (late ? ": Clock adjusted +10ms" : ": Clock adjusted -10ms"), kLogInformation);
        return;
    }
    hooks.setClock(e);
    if (debug) LogPost(settings.name + ", Clock adjusted more then 10ms.", kLogInformation);
}

}  // namespace tremora
