#pragma once
// Packets as a PS2400 sends them, built from the packet's table (for the
// digitizer simulator and the tests; it shares no code with the decoder).
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora::digitizer {

struct Ps2400PacketContent {
    int bytesPerSample = 3;
    uint32_t markerA = 1, markerB = 1;  // equal: the sentence dates the first sample
    std::string sentence;               // up to 80 characters
    // channels[c][k], three channels of the same length.
    std::vector<std::vector<int32_t>> channels;
};

std::string Ps2400PacketBytes(const Ps2400PacketContent& content);
// "$GPRMC,hhmmss,A,...,ddmmyy,,*hh\r\n" for a time (fix "A" or "V").
std::string Ps2400RmcSentence(const TimeStamp& time, bool fix);

}  // namespace tremora::digitizer
