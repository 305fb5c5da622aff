/*
 * Builds the byte frames of a K2 serial stream. A payload function lays out the contents, and
 * K2Frame wraps them with a header, two sums and escapes. Multi-byte numbers go out high byte
 * first through Put16 and Put32. Nothing is kept between calls, so each data payload can be
 * decoded by itself.
 */
#include "digitizer/k2_encoder.h"

namespace tremora::digitizer {
namespace {

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

}  // namespace

std::string K2Frame(uint8_t type, const std::string& payload) {
    std::string raw;
    raw += static_cast<char>(type);
    raw += std::string(5, '\0');
    Put16(raw, static_cast<uint32_t>(payload.size()));
    uint32_t sum = 0;
    for (unsigned char b : raw) sum += b;
    raw += static_cast<char>(sum & 0xFF);
    raw += payload;
    uint32_t payloadSum = 0;
    for (unsigned char b : payload) payloadSum += b;
    Put16(raw, payloadSum & 0xFFFF);
    std::string out = "\xC0";
    // Escaping comes last, so the sums and the length count the plain bytes.
    for (unsigned char b : raw) {
        if (b == 0xC0) out += "\x5C\xDD";
        else if (b == 0x5C) out += "\x5C\xDC";
        else out += static_cast<char>(b);
    }
    return out + "\xC0\xC0";
}

std::string K2DataPayload(int channel, uint32_t seconds, uint16_t milliseconds, const std::vector<int32_t>& samples) {
    std::string out(2, '\0');
    out += static_cast<char>(channel);
    out += std::string(5, '\0');
    Put32(out, seconds);
    Put16(out, milliseconds);
    out += std::string(2, '\0');
    int32_t previous = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const int32_t half = samples[i] / 2;
        // Differences are taken between halved counts. After 100, a sample of 104 gives 52 - 50 =
        // 2, sent as 00 02; a first sample of 100 is sent whole as 80 00 32. The top bit tells the
        // two forms apart, which is why a difference has just 15 bits.
        const int32_t step = half - previous / 2;
        if (i > 0 && step >= -16384 && step <= 16383) {
            uint32_t v = static_cast<uint32_t>(step) & 0x7FFF;
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v & 0xFF);
        } else {
            uint32_t v = static_cast<uint32_t>(half) & 0x7FFFFF;
            out += static_cast<char>(0x80 | (v >> 16));
            out += static_cast<char>((v >> 8) & 0xFF);
            out += static_cast<char>(v & 0xFF);
        }
        previous = samples[i];
    }
    return out;
}

std::string K2StatusPayload(uint8_t bits) {
    std::string out(58, '\0');
    out[57] = static_cast<char>(bits);
    return out;
}

std::string K2TimePayload(uint32_t seconds) {
    std::string out;
    Put32(out, seconds);
    return out;
}

uint32_t K2Seconds(int64_t unixSeconds) { return static_cast<uint32_t>(unixSeconds - 315532800); }

}  // namespace tremora::digitizer
