#pragma once
// Frames as an RD3 or RD6 sends them in burst mode, built from the frame's
// table (for the digitizer simulator and the tests; it shares no code with the
// decoder).
#include <cstdint>
#include <string>
#include <vector>

namespace tremora::digitizer {

struct Rd3Value {
    int16_t mantissa = 0;
    uint8_t exponent = 0;  // 0 to 3
};

// channels[c][k]: 3 or 6 channels of the same length.
std::string Rd3FrameBytes(const std::vector<std::vector<Rd3Value>>& channels);
// The smallest exponent whose mantissa holds the value (cut toward zero).
Rd3Value Rd3ValueOf(int32_t value, int base);

}  // namespace tremora::digitizer
