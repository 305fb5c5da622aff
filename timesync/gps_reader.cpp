// The receiver sends its RMC sentence once a second, a fixed but unknown time after the
// second begins; with the pulse-per-second line wired, the pulse marks the
// second exactly and the sentence that follows names it. Without the pulse
// the arrival of the sentence is all there is, so the clock is only stepped
// when it is far off and otherwise nudged 10 ms per sentence, which keeps the
// jitter of the line out of the clock.
#include "timesync/gps_reader.h"

#include <cmath>

#include "core/eventlog.h"
#include "core/messages.h"
#include "platform/clock.h"

namespace tremora {

namespace {

// Time stamps hold whole milliseconds; comparing in them keeps 50 ms from
// counting as a hair more.
long Milliseconds(double seconds) { return std::lround(seconds * 1000); }

// Moves a time by a signed number of seconds.
void Shift(TimeStamp& t, double seconds) {
    if (seconds > 0) AddSeconds(t, seconds);
    else if (seconds < 0) SubtractSeconds(t, -seconds);
}

// What the clock should read when the sentence's CR arrived.
TimeStamp SentenceEstimate(const GpsReader& reader, const GpsReaderSettings& settings, const TimeStamp& t) {
    TimeStamp e = t;
    // A negative mean delay (the sentence starts before its second) moves the
    // estimate back; the editor allows down to -1 s.
    Shift(e, settings.meanTimeBeforeGprmc);
    AddSeconds(e, reader.assembler.transferTime);
    return e;
}

// The pulse that the sentence names: one within 999 ms before its "$", while
// the pulse is not reported missing. A pulse ten seconds older than the
// sentence is reported missing.
bool PulseOfSentence(const GpsReader& reader, const GpsReaderHooks& hooks, const TimeStamp& t, PpsStampValue& pulse,
                     uint32_t& delay) {
    pulse = hooks.ppsStamp();
    delay = reader.assembler.dollarTick - pulse.tick;
    if (delay > 999) {
        if (Milliseconds(TimeDiff(t, pulse.time)) >= 10000 && !hooks.ppsMissing()) hooks.post(TM_PPS_MISSING);
        return false;
    }
    return !hooks.ppsMissing();
}

// The time daemon steers the clock: every sentence goes to it as a sample,
// and the pulse it names as a sample of its own, sharper one.
bool HandToTimeDaemon(const GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks,
                      const TimeStamp& t, bool fix) {
    hooks.reference(TimeStampToMicros(SentenceEstimate(reader, settings, t)),
                    TimeStampToMicros(reader.assembler.crTime), fix, false);
    if (!hooks.ppsHooked()) return true;
    PpsStampValue pulse;
    uint32_t delay;
    if (!PulseOfSentence(reader, hooks, t, pulse, delay)) return true;
    hooks.reference(TimeStampToMicros(t), pulse.systemMicros, fix, true);
    if (settings.gpsDebug != 0)
        LogPost(settings.name + ": Delay time from PPS until GPS starts sending $GPRMC sentence: " +
                    std::to_string(delay) + "ms.",
                kLogInformation);
    return true;
}

// The clock follows the sentence on the whole second; the others of a
// receiver that sends several a second only tell the fix. A fix is reported
// only while the clock follows the receiver: a receiver whose time cannot be
// read must not pass for a synchronised one.
void TakeRmcTime(GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks, bool fix) {
    const std::string& sentence = reader.assembler.sentence;
    TimeStamp t;
    if (RmcTime(sentence, t) && t.millisecond == 0) {
        bool disciplined = false;
        if (settings.toTimeDaemon) {
            disciplined = HandToTimeDaemon(reader, settings, hooks, t, fix);
        } else {
            bool hooked = hooks.ppsHooked();
            if (hooked) disciplined = PpsBasedCorrection(reader, settings, hooks, t);
            if (!hooked || hooks.ppsMissing()) disciplined = NonPpsCorrection(reader, settings, hooks, t) || disciplined;
        }
        reader.withoutTime = false;
        if (disciplined) {
            reader.timeSet = true;
            reader.withoutTimeLogged = false;
        }
        return;
    }
    uint32_t tick = reader.assembler.dollarTick;
    if (!reader.withoutTime) {
        reader.withoutTime = true;
        reader.withoutTimeSince = tick;
    }
    if (tick - reader.withoutTimeSince < kNoUsableTimeMs) return;
    reader.timeSet = false;
    if (fix && !reader.withoutTimeLogged) {
        reader.withoutTimeLogged = true;
        std::string problem = RmcTimeProblem(sentence);
        if (problem.empty()) problem = "time field " + RmcTimeForm(sentence) + " never falls on a whole second";
        LogPost(settings.name + ": No usable time in " + sentence.substr(0, 6) + " sentences (" + problem +
                    "). The clock is not synchronized.",
                kLogWarning);
    }
}

void ProcessSentence(GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks) {
    const std::string& sentence = reader.assembler.sentence;
    if (NmeaCheck(sentence) == NmeaChecksum::Bad) {
        LogPost(settings.name + ": Received a bad NMEA sentence from GPS.", kLogWarning);
    } else if (IsRmcSentence(sentence)) {
        bool fix = RmcFix(sentence);
        TakeRmcTime(reader, settings, hooks, fix);
        bool synchronised = fix && reader.timeSet;
        if (synchronised != reader.lastFix) {
            reader.lastFix = synchronised;
            hooks.post(synchronised ? TM_GPS_FIX_OK : TM_GPS_FIX_LOST);
        }
    }
    if (settings.gpsDebug == 2) LogPost(settings.name + ": Received sentence: " + sentence, kLogInformation);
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
            // A receiver that comes back has to show its fix and its time again.
            reader.lastFix = false;
            reader.timeSet = false;
            reader.withoutTime = false;
            reader.withoutTimeLogged = false;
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

bool PpsBasedCorrection(const GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks,
                        const TimeStamp& t) {
    PpsStampValue pulse;
    uint32_t delay;
    if (!PulseOfSentence(reader, hooks, t, pulse, delay)) return false;
    double d = TimeDiff(t, pulse.time);
    bool debug = settings.gpsDebug != 0;
    if (Milliseconds(d) != 0) {
        TimeStamp n = hooks.now();
        int order = CompareTime(t, pulse.time);
        if (order == 1) AddSeconds(n, d);
        else if (order == -1) SubtractSeconds(n, d);
        // A clock that cannot be set does not follow the receiver, whatever the pulse says.
        if (!hooks.setClock(n)) return false;
        if (debug) LogPost(settings.name + ": Clock adjusted " + std::to_string(Milliseconds(d)) + "ms.", kLogInformation);
    }
    if (debug)
        LogPost(settings.name + ": Delay time from PPS until GPS starts sending $GPRMC sentence: " +
                    std::to_string(delay) + "ms.",
                kLogInformation);
    return true;
}

bool NonPpsCorrection(const GpsReader& reader, const GpsReaderSettings& settings, const GpsReaderHooks& hooks,
                      const TimeStamp& t) {
    TimeStamp e = SentenceEstimate(reader, settings, t);
    TimeStamp n = hooks.now();
    double d = TimeDiff(e, n);
    bool debug = settings.gpsDebug != 0;
    if (Milliseconds(d) <= 50) return true;
    if (Milliseconds(d) <= 500) {
        bool late = CompareTime(e, n) == 1;
        if (late) AddSeconds(n, 0.01);
        else SubtractSeconds(n, 0.01);
        if (!hooks.setClock(n)) return false;
        if (debug) LogPost(settings.name + (late ? ": Clock adjusted +10ms" : ": Clock adjusted -10ms"), kLogInformation);
        return true;
    }
    if (!hooks.setClock(e)) return false;
    if (debug) LogPost(settings.name + ", Clock adjusted more then 10ms.", kLogInformation);
    return true;
}

}  // namespace tremora
