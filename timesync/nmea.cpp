// Receivers send the line without pause and never wait for us, so a sentence
// is cut out of whatever 2-byte chunks the port delivers; garbage, zero bytes
// and lost line ends are normal on a long cable and must only cost a sentence.
#include "timesync/nmea.h"

#include <algorithm>
#include <cstring>

#include "platform/calendar.h"
#include "platform/text.h"

namespace tremora {

namespace {

// Gives -1 for anything that is not a hex digit, which NmeaCheck turns into a bad checksum.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// A two-state machine: state 1 drops chunks until one holds "$", state 2 appends chunks until one
// holds CR or the sentence grows too long, and both ways out lead back to state 1. The partial
// sentence lives in the assembler, so consecutive chunks of a stream must come with the same one.
NmeaChunk NmeaTakeChunk(NmeaAssembler& a, const uint8_t* bytes, size_t size, const TimeStamp& now,
                        uint32_t tick) {
    a.complete = false;
    std::string text;
    for (size_t i = 0; i < size && bytes[i] != 0; ++i) text += static_cast<char>(bytes[i]);
    if (a.state == 1) {
        // Noise before the "$" is cut off, so the sentence starts with "$" at index 0; the fixed
        // offsets in the functions below count on that.
        size_t dollar = text.find('$');
        if (dollar == std::string::npos) return NmeaChunk::Nothing;
        a.dollarTime = now;
        a.dollarTick = tick;
        a.sentence = text.substr(dollar);
        a.state = 2;
        return NmeaChunk::Nothing;
    }
    size_t cr = text.find('\r');
    if (cr != std::string::npos) {
        a.crTime = now;
        // What follows the CR is not part of the sentence; keeping it would
        // move the checksum away from where it is looked for.
        a.sentence += text.substr(0, cr + 1);
        // The LF is added rather than awaited, because NmeaCheck needs both line-end characters;
        // the real one holds no "$" and is dropped in state 1.
        a.sentence += '\n';
        a.transferTime = TimeDiff(a.crTime, a.dollarTime);
        a.complete = true;
        a.state = 1;
        return NmeaChunk::Complete;
    }
    a.sentence += text;
    // After a lost CR the sentence would grow without end: 82 characters are still kept, 83 send
    // the machine back to hunting.
    if (a.sentence.size() > kNmeaMaxSentence) {
        a.state = 1;
        return NmeaChunk::TooLong;
    }
    return NmeaChunk::Nothing;
}

// "*47" with CR LF is five characters, so the star must sit at size - 5. The sum is the XOR of
// what lies between "$" and "*"; for "47" it must equal 4 * 16 + 7 = 71.
NmeaChecksum NmeaCheck(const std::string& s) {
    if (s.size() < 6 || s[s.size() - 5] != '*') return NmeaChecksum::Unchecked;
    size_t star = s.size() - 5;
    uint8_t sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<uint8_t>(s[i]);
    int high = HexDigit(s[star + 1]), low = HexDigit(s[star + 2]);
    if (high < 0 || low < 0) return NmeaChecksum::Bad;
    return sum == high * 16 + low ? NmeaChecksum::Good : NmeaChecksum::Bad;
}

// Index 6 is the comma behind the id. In "$GPRMC,123519,A" field 1 lies between the commas at 6
// and 13; field 2 has no comma behind it and runs to the end. An empty field still returns true,
// and on false the output string is left untouched.
bool NmeaField(const std::string& s, int n, std::string& field) {
    if (s.size() < 7 || n < 1) return false;
    size_t end = s.find('\r');
    if (end == std::string::npos) end = s.size();
    size_t at = 6;
    int commas = 0;
    for (; at < end; ++at) {
        if (s[at] == ',' && ++commas == n) break;
    }
    if (commas < n) return false;
    size_t next = s.find(',', at + 1);
    if (next == std::string::npos || next > end) next = end;
    field = s.substr(at + 1, next - at - 1);
    return true;
}

bool IsRmcSentence(const std::string& s) {
    static const char* const kTalkers[] = {"GP", "GN", "GL", "GA", "GB", "BD"};
    if (s.size() < 6 || s[0] != '$' || s.compare(3, 3, "RMC") != 0) return false;
    for (const char* talker : kTalkers)
        if (s.compare(1, 2, talker) == 0) return true;
    return false;
}

namespace {

enum class RmcTimeFault { None, NoFields, TimeForm, DateForm, NoSuchTime };

// An empty range is false, which makes TimeFieldForm refuse "123519." with nothing behind the
// point.
bool AllDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// hhmmss or hhmmss.s...
bool TimeFieldForm(const std::string& clock) {
    if (!AllDigits(clock, 0, std::min<size_t>(clock.size(), 6)) || clock.size() < 6) return false;
    if (clock.size() == 6) return true;
    return clock[6] == '.' && AllDigits(clock, 7, clock.size());
}

// Form is checked before value, so the digit pairs can be read without looking at their results.
// The output time is written only on success.
RmcTimeFault ReadRmcTime(const std::string& sentence, TimeStamp& time) {
    std::string clock, date;
    if (!NmeaField(sentence, 1, clock) || !NmeaField(sentence, 9, date)) return RmcTimeFault::NoFields;
    if (!TimeFieldForm(clock)) return RmcTimeFault::TimeForm;
    if (date.size() != 6 || !AllDigits(date, 0, 6)) return RmcTimeFault::DateForm;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    DigitsAt(clock, 0, 2, hour);
    DigitsAt(clock, 2, 2, minute);
    DigitsAt(clock, 4, 2, second);
    DigitsAt(date, 0, 2, day);
    DigitsAt(date, 2, 2, month);
    DigitsAt(date, 4, 2, year);
    int millisecond = 0;
    // The fraction counts by position: ".25" gives 200 + 50 = 250 ms. Digits after the third are
    // dropped, as scale has reached 0.
    for (size_t i = 7, scale = 100; i < clock.size() && scale > 0; ++i, scale /= 10)
        millisecond += (clock[i] - '0') * static_cast<int>(scale);
    // Two-digit years pivot at 80: 80 becomes 1980, 79 becomes 2079.
    year += year >= 80 ? 1900 : 2000;
    // A damaged sentence that slipped through without a checksum must not set
    // the clock to a time that does not exist.
    if (hour > 23 || minute > 59 || second > 59 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return RmcTimeFault::NoSuchTime;
    time = MakeTime(year, month, day, hour, minute, second, millisecond);
    time.dayOfWeek = 0;
    return RmcTimeFault::None;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bool RmcTime(const std::string& sentence, TimeStamp& time) {
    return ReadRmcTime(sentence, time) == RmcTimeFault::None;
}

// "123519.25" has 9 characters, hence 9 - 7 = 2 letters and "hhmmss.ss".
std::string RmcTimeForm(const std::string& sentence) {
    std::string clock;
    NmeaField(sentence, 1, clock);
    if (!TimeFieldForm(clock)) return Quoted(clock);
    return clock.size() == 6 ? "hhmmss" : "hhmmss." + std::string(clock.size() - 7, 's');
}

// Runs the same check as RmcTime, so the two cannot disagree. Fields that are missing stay empty
// here, but the NoFields text does not quote them.
std::string RmcTimeProblem(const std::string& sentence) {
    TimeStamp ignored;
    std::string clock, date;
    NmeaField(sentence, 1, clock);
    NmeaField(sentence, 9, date);
    switch (ReadRmcTime(sentence, ignored)) {
    case RmcTimeFault::None: return "";
    case RmcTimeFault::NoFields: return "the sentence has no time and date fields";
    case RmcTimeFault::TimeForm: return "time field " + Quoted(clock) + " is neither hhmmss nor hhmmss.sss";
    case RmcTimeFault::DateForm: return "date field " + Quoted(date) + " is not ddmmyy";
    case RmcTimeFault::NoSuchTime: return "time field " + Quoted(clock) + " and date field " + Quoted(date) + " name no real time";
    }
    return "";
}

bool RmcFix(const std::string& sentence) {
    std::string status;
    return NmeaField(sentence, 2, status) && (status == "A" || status == "a");
}

}  // namespace tremora
