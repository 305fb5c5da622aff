#pragma once
// Packets and answers as an SADC digitizer sends them, built from the
// protocol's tables (for the digitizer simulator and the tests; it shares no
// code with the station's decoder).
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora::digitizer {

struct SadcPacketContent {
    unsigned bits = 16;          // 16, 18 or 24
    bool dateAndTime = false;    // the firmware sends its clock
    TimeStamp time;              // the digitizer's clock (month 0: no date yet)
    bool gps = false;            // its clock follows GPS
    // channels[c][i]: the values as the station stores them.
    std::vector<std::vector<int32_t>> channels;
};

// Samples in time order, the channels of each instant in turn.
std::string SadcPacketBytes(const SadcPacketContent& content);
// The firmware's answer to the revision query: revision 161 gives "V161".
std::string SadcRevisionAnswer(unsigned revision);

}  // namespace tremora::digitizer
