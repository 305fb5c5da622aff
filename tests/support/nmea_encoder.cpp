/*
 * Builds RMC sentences from a time stamp. Gprmc formats the changing fields around a constant
 * position, speed and course, and NmeaSentence adds the frame and checksum.
 */
#include "tests/support/nmea_encoder.h"

#include <algorithm>
#include <cstdio>

namespace tremora::test {

std::string NmeaSentence(const std::string& body, bool checksum) {
    std::string s = "$" + body;
    if (checksum) {
        unsigned sum = 0;
        for (char c : body) sum ^= static_cast<unsigned char>(c);
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", sum);
        s += std::string("*") + digits;
    }
    return s + "\r\n";
}

std::string Gprmc(const TimeStamp& t, const RmcOptions& o) {
    char clock[16], fraction[8], date[8];
    // The remainders keep each field at two digits, so the text fits its buffer.
    std::snprintf(clock, sizeof clock, "%02u%02u%02u", t.hour % 100u, t.minute % 100u, t.second % 100u);
    // Millisecond 45 becomes "045000", of which three fraction digits give ".045".
    std::snprintf(fraction, sizeof fraction, "%03u000", t.millisecond % 1000u);
    std::snprintf(date, sizeof date, "%02u%02u%02u", t.day % 100u, t.month % 100u, t.year % 100u);
    std::string time = clock;
    if (o.fractionDigits > 0) time += "." + std::string(fraction, std::min(o.fractionDigits, 6));
    std::string body = o.talker + "RMC," + time + "," + (o.fix ? "A" : "V") +
                       ",4807.038,N,01131.000,E,022.4,084.4," + date + ",003.1,W";
    std::string s = NmeaSentence(body, o.checksum);
    if (o.checksum && o.wrongChecksum) {
        // The last checksum digit, just before CR LF; the replacement always differs from it.
        char& digit = s[s.size() - 3];
        digit = digit == '0' ? '1' : '0';
    }
    return s;
}

}  // namespace tremora::test
