/*
 * Turns counts into 16-bit mantissas with exponents and packs them into a burst frame with a check
 * word. Rd3ValueOf scales one value; Rd3FrameBytes takes the scaled channels in threes, with one
 * exponent byte per three.
 */
#include "digitizer/rd3_encoder.h"

namespace tremora::digitizer {

Rd3Value Rd3ValueOf(int32_t value, int base) {
    Rd3Value v;
    int64_t m = value;
    // With base 8, 100000 becomes 12500 with exponent 1. After three divisions the clamp below
    // limits what is still too large.
    while ((m > 32767 || m < -32768) && v.exponent < 3) {
        m /= base;
        ++v.exponent;
    }
    if (m > 32767) m = 32767;
    if (m < -32768) m = -32768;
    v.mantissa = static_cast<int16_t>(m);
    return v;
}

std::string Rd3FrameBytes(const std::vector<std::vector<Rd3Value>>& channels) {
    std::string out;
    out += '\xAA';
    out += '\x16';
    for (int i = 0; i < 20; ++i) out += static_cast<char>(0x40 + i);
    const size_t samples = channels.empty() ? 0 : channels[0].size();
    for (size_t k = 0; k < samples; ++k)
        for (size_t first = 0; first < channels.size(); first += 3) {
            uint8_t exponents = 0;
            for (size_t c = first; c < first + 3; ++c) {
                const Rd3Value& v = channels[c][k];
                const uint16_t m = static_cast<uint16_t>(v.mantissa);
                out += static_cast<char>(m >> 8);
                out += static_cast<char>(m & 0xFF);
                // The first channel of three takes bits 4 and 5: exponents 1, 0, 2 give 0x12.
                exponents = static_cast<uint8_t>(exponents | ((v.exponent & 3) << (2 * (2 - (c - first)))));
            }
            out += static_cast<char>(exponents);
        }
    uint32_t sum = 0;
    for (size_t i = 2; i < out.size(); ++i) sum += static_cast<unsigned char>(out[i]);
    // Added to the sum of the bytes from index 2 on, the check gives 0 modulo 65536.
    const uint16_t check = static_cast<uint16_t>(0x10000u - (sum & 0xFFFF));
    out += static_cast<char>(check >> 8);
    out += static_cast<char>(check & 0xFF);
    return out;
}

}  // namespace tremora::digitizer
