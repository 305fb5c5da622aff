/*
 * Lays one second of samples out as 12-byte frames, one per group of three channels at each
 * instant. A frame has 3 bytes for the group's 18-byte header and 9 for samples. The header
 * carries the sums of the preceding second, which the caller gets from Seisad18Sums.
 */
#include "digitizer/seisad18_encoder.h"

namespace tremora::digitizer {
namespace {

void SampleBytes(int32_t value, uint8_t* out) {
    // Shifts the range to start at zero: 0 becomes 80 00 00 and -1 becomes 7F FF FF.
    const uint32_t u = static_cast<uint32_t>(value + 8388608);
    out[0] = static_cast<uint8_t>(u >> 16);
    out[1] = static_cast<uint8_t>(u >> 8);
    out[2] = static_cast<uint8_t>(u);
}

}  // namespace

std::vector<std::vector<uint8_t>> Seisad18Sums(const std::vector<std::vector<int32_t>>& channels) {
    const size_t groups = channels.size() / 3;
    std::vector<std::vector<uint8_t>> sums(groups, std::vector<uint8_t>(3, 0));
    for (size_t c = 0; c < groups * 3; ++c)
        for (int32_t v : channels[c]) {
            uint8_t b[3];
            SampleBytes(v, b);
            // One sum per byte position over the group's three channels, modulo 256.
            for (int k = 0; k < 3; ++k) sums[c / 3][k] = static_cast<uint8_t>(sums[c / 3][k] + b[k]);
        }
    return sums;
}

std::string Seisad18SecondBytes(const Seisad18SecondContent& content) {
    const size_t groups = content.channels.size() / 3;
    const size_t rate = groups ? content.channels[0].size() : 0;
    std::vector<std::vector<uint8_t>> headers(groups, std::vector<uint8_t>(18, 0));
    for (size_t g = 0; g < groups; ++g) {
        std::vector<uint8_t>& h = headers[g];
        if (g == 0) h[0] = h[1] = h[2] = 0x55;
        h[3] = static_cast<uint8_t>(g + 1);
        for (int k = 0; k < 3; ++k) h[4 + k] = g < content.previousSums.size() ? content.previousSums[g][k] : 0;
        h[10] = content.timeStatus;
    }
    std::string out;
    for (size_t i = 0; i < rate; ++i)
        for (size_t g = 0; g < groups; ++g) {
            uint8_t frame[12] = {};
            // Six frames of 3 bytes carry the 18 header bytes; later frames keep zeros there.
            if (i < 6)
                for (int k = 0; k < 3; ++k) frame[k] = headers[g][3 * i + k];
            for (int k = 0; k < 3; ++k) SampleBytes(content.channels[3 * g + k][i], frame + 3 + 3 * k);
            out.append(reinterpret_cast<const char*>(frame), sizeof frame);
        }
    return out;
}

}  // namespace tremora::digitizer
