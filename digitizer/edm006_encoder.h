#pragma once
// Packets as an EDM006 sends them, built from the packet's table (for the
// digitizer simulator and the tests; it shares no code with the decoder).
#include <cstdint>
#include <string>
#include <vector>

namespace tremora::digitizer {

// channels[c][k]: 1 channel of 225 or 3 of 75 samples (24-bit values).
std::string Edm006PacketBytes(const std::vector<std::vector<int32_t>>& channels);

}  // namespace tremora::digitizer
