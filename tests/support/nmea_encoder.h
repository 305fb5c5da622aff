#pragma once
// Builds the sentences a GPS receiver sends (NMEA-0183 $GPRMC), written from
// the sentence format: "$", comma-separated fields, "*" and two hexadecimal
// digits of the XOR of every character between "$" and "*", CR LF.
#include <string>

#include "core/timestamp.h"

namespace tremora::test {

struct RmcOptions {
    bool fix = true;              // status field "A", else "V"
    bool checksum = true;         // append "*hh"
    bool wrongChecksum = false;   // with one digit wrong
    bool fractionalSeconds = false;  // time field "hhmmss.00"
};

// "$" + body + "*hh\r\n".
std::string NmeaSentence(const std::string& body, bool checksum = true);
std::string Gprmc(const TimeStamp& utc, const RmcOptions& options = {});

}  // namespace tremora::test
