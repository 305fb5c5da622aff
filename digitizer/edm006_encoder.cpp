/*
 * Builds one EDM006 packet: 93 bytes of header with the marks MOD and DAT, then the samples in
 * turn, one from each channel, three bytes each with the low byte first. Both permitted shapes
 * carry 225 samples, so the packet has 93 + 675 = 768 bytes.
 */
#include "digitizer/edm006_encoder.h"

namespace tremora::digitizer {

std::string Edm006PacketBytes(const std::vector<std::vector<int32_t>>& channels) {
    std::string out(93, '\0');
    // Bytes the station does not check carry something, as on the line.
    for (size_t i = 4; i < 30; ++i) out[i] = static_cast<char>(0x30 + i);
    for (size_t i = 39; i < 87; ++i) out[i] = static_cast<char>(0xA0 + i);
    // The explicit length 4 keeps the zero byte that ends the mark; without it the string would
    // stop after "MOD".
    out.replace(0, 4, std::string("MOD\0", 4));
    out[30] = out[31] = 0x22;
    out[32] = 0;
    out[33] = out[34] = 0x55;
    out[35] = out[36] = 0;
    out[37] = out[38] = static_cast<char>(0xFF);
    out.replace(87, 4, std::string("DAT\0", 4));
    out[91] = 0x12;
    out[92] = 0x34;
    // The first channel sets the count, so the others must be at least as long.
    const size_t samples = channels.empty() ? 0 : channels[0].size();
    for (size_t k = 0; k < samples; ++k)
        for (const std::vector<int32_t>& channel : channels) {
            const uint32_t v = static_cast<uint32_t>(channel[k]);
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
            out += static_cast<char>((v >> 16) & 0xFF);
        }
    return out;
}

}  // namespace tremora::digitizer
