#pragma once
// Builds the sentences a GPS receiver sends (NMEA-0183 RMC), written from
// the sentence format: "$", comma-separated fields, "*" and two hexadecimal
// digits of the XOR of every character between "$" and "*", CR LF.
#include <string>

#include "core/timestamp.h"

namespace tremora::test {

struct RmcOptions {
    bool fix = true;              // status field "A", else "V"
    bool checksum = true;         // append "*hh"
    bool wrongChecksum = false;   // with one digit wrong
    int fractionDigits = 0;       // time field "hhmmss" or, with digits, "hhmmss.sss" of the millisecond
    std::string talker = "GP";    // "$GPRMC", "$GNRMC", ...
};

// "$" + body + "*hh\r\n".
std::string NmeaSentence(const std::string& body, bool checksum = true);
// The RMC sentence of utc (to the millisecond with fractionDigits).
std::string Gprmc(const TimeStamp& utc, const RmcOptions& options = {});

}  // namespace tremora::test
