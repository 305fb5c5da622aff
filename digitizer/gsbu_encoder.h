#pragma once
// Packets as a GSBU recorder sends them in its packet protocol, built from the
// protocol's tables (for the digitizer simulator and the tests; it shares no
// code with the station's decoder).
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora::digitizer {

struct GsbuPacketContent {
    TimeStamp time;              // first sample, the recorder's clock
    uint8_t qualityCode = 7;     // 7: GPS fix
    uint8_t converterCode = 1;   // 1 16-bit, 2 22-bit, 3 24-bit, 4 18-bit
    uint16_t filterDelayMs = 0;  // GSR-24
    bool crc = false;            // CRC-32 instead of the 16-bit sum
    // channels[c][i]: 24-bit two's-complement values (1 or 3 channels).
    std::vector<std::vector<int32_t>> channels;
};

std::string GsbuPacketBytes(const GsbuPacketContent& content);
// The converter code of a model ("GBV-316" -> 1, "GSR-24" -> 3, ...).
uint8_t GsbuConverterCodeOf(const std::string& model);
// Bits a model's samples keep; the encoder puts a count of that resolution
// into the top of the 24-bit word.
int GsbuResolutionOf(const std::string& model);

}  // namespace tremora::digitizer
