// Receivers send the line without pause and never wait for us, so a sentence
// is cut out of whatever 2-byte chunks the port delivers; garbage, zero bytes
// and lost line ends are normal on a long cable and must only cost a sentence.
#include "timesync/nmea.h"

#include <cstring>

namespace tremora {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool TwoDigits(const std::string& text, size_t at, int& value) {
    char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    value = (a - '0') * 10 + (b - '0');
    return true;
}

int DaysInMonth(int month, int year) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

NmeaChunk NmeaTakeChunk(NmeaAssembler& a, const uint8_t* bytes, size_t size, const TimeStamp& now,
                        uint32_t tick) {
    a.complete = false;
    std::string text;
    for (size_t i = 0; i < size && bytes[i] != 0; ++i) text += static_cast<char>(bytes[i]);
    if (a.state == 1) {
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
        a.sentence += '\n';
        a.transferTime = TimeDiff(a.crTime, a.dollarTime);
        a.complete = true;
        a.state = 1;
        return NmeaChunk::Complete;
    }
    a.sentence += text;
    if (a.sentence.size() > kNmeaMaxSentence) {
        a.state = 1;
        return NmeaChunk::TooLong;
    }
    return NmeaChunk::Nothing;
}

NmeaChecksum NmeaCheck(const std::string& s) {
    if (s.size() < 6 || s[s.size() - 5] != '*') return NmeaChecksum::Unchecked;
    size_t star = s.size() - 5;
    uint8_t sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<uint8_t>(s[i]);
    int high = HexDigit(s[star + 1]), low = HexDigit(s[star + 2]);
    if (high < 0 || low < 0) return NmeaChecksum::Bad;
    return sum == high * 16 + low ? NmeaChecksum::Good : NmeaChecksum::Bad;
}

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

bool RmcTime(const std::string& sentence, TimeStamp& time) {
    std::string clock, date;
    if (!NmeaField(sentence, 1, clock) || !NmeaField(sentence, 9, date)) return false;
    if (clock.size() != 6 || date.size() != 6) return false;
    int hour, minute, second, day, month, year;
    if (!TwoDigits(clock, 0, hour) || !TwoDigits(clock, 2, minute) || !TwoDigits(clock, 4, second) ||
        !TwoDigits(date, 0, day) || !TwoDigits(date, 2, month) || !TwoDigits(date, 4, year))
        return false;
    year += year >= 80 ? 1900 : 2000;
    // A damaged sentence that slipped through without a checksum must not set
    // the clock to a time that does not exist.
    if (hour > 23 || minute > 59 || second > 59 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(month, year))
        return false;
    time = MakeTime(year, month, day, hour, minute, second, 0);
    time.dayOfWeek = 0;
    return true;
}

bool RmcFix(const std::string& sentence) {
    std::string status;
    return NmeaField(sentence, 2, status) && (status == "A" || status == "a");
}

}  // namespace tremora
