#pragma once
// Frames as a K2 sends them in its serial data stream, built from the
// protocol's tables (for the digitizer simulator and the tests; it shares no
// code with the station's decoder).
#include <cstdint>
#include <string>
#include <vector>

namespace tremora::digitizer {

// A whole frame: start, header with its sum, payload, payload sum, end, with
// 0xC0 and 0x5C escaped between start and end.
std::string K2Frame(uint8_t type, const std::string& payload);
// The payload of a data frame: 100 samples (even counts) compressed, the
// first as a 3-byte value, the others as 2-byte differences where they fit.
std::string K2DataPayload(int channel, uint32_t secondsSince1980, uint16_t milliseconds,
                          const std::vector<int32_t>& samples);
// A status payload of 58 bytes whose byte 57 holds the status bits.
std::string K2StatusPayload(uint8_t bits);
std::string K2TimePayload(uint32_t secondsSince1980);
// Seconds from 1 January 1980 to a UTC time given in seconds since 1970.
uint32_t K2Seconds(int64_t unixSeconds);

}  // namespace tremora::digitizer
