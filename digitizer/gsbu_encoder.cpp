/*
 * Builds a GSBU packet: a 59-byte header, the samples in turn from each channel, and a check value
 * over everything before it. Header fields are written at fixed places into a string that already
 * has its full length, while samples and check are appended, so the order of the steps matters.
 * Two small functions give a model's converter code and resolution.
 */
#include "digitizer/gsbu_encoder.h"

namespace tremora::digitizer {
namespace {

// Holds two decimal digits, 59 as 0x59; hundreds are dropped, so larger values are split before
// the call.
uint8_t Bcd(int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

void Put16(std::string& out, size_t at, uint32_t v) {
    out[at] = static_cast<char>(v >> 8);
    out[at + 1] = static_cast<char>(v);
}

}  // namespace

uint8_t GsbuConverterCodeOf(const std::string& model) {
    if (model == "GSR-24") return 3;
    if (model == "GSR-18") return 2;
    if (model == "GBD-318") return 4;
    // A model not named above counts as a 16-bit one, here and in GsbuResolutionOf.
    return 1;
}

int GsbuResolutionOf(const std::string& model) {
    switch (GsbuConverterCodeOf(model)) {
        case 2: return 22;
        case 3: return 24;
        case 4: return 18;
        default: return 16;
    }
}

std::string GsbuPacketBytes(const GsbuPacketContent& content) {
    std::string out(59, '\0');
    out[0] = 'G';
    out[1] = 'B';
    Put16(out, 38, content.filterDelayMs);
    out[46] = static_cast<char>(content.converterCode);
    out[49] = static_cast<char>(content.qualityCode);
    const TimeStamp& t = content.time;
    // The year is split into century and year, 2024 as 0x20 0x24, and the milliseconds below
    // likewise, 457 as 0x04 0x57.
    const int fields[] = {t.year / 100, t.year % 100, t.month, t.day, t.hour, t.minute, t.second};
    for (int k = 0; k < 7; ++k) out[50 + k] = static_cast<char>(Bcd(fields[k]));
    out[57] = static_cast<char>(Bcd(t.millisecond / 100));
    out[58] = static_cast<char>(Bcd(t.millisecond % 100));
    // Taken from the first channel; the others need at least as many samples.
    size_t samples = content.channels.empty() ? 0 : content.channels[0].size();
    for (size_t i = 0; i < samples; ++i)
        for (const std::vector<int32_t>& channel : content.channels) {
            // Keeps the low 24 bits, the two's complement of the value: -1 goes out as FF FF FF.
            uint32_t v = static_cast<uint32_t>(channel[i]) & 0xFFFFFFu;
            out += static_cast<char>(v >> 16);
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v);
        }
    if (content.crc) {
        // The usual reflected CRC-32 with a start of all ones, but without the final inversion, so
        // it is the complement of what zlib's crc32 gives. It goes out high byte first.
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char byte : out) {
            crc ^= byte;
            for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(crc >> shift);
    } else {
        uint32_t sum = 0;
        for (unsigned char byte : out) sum += byte;
        out += static_cast<char>((sum >> 8) & 0xFF);
        out += static_cast<char>(sum & 0xFF);
    }
    return out;
}

}  // namespace tremora::digitizer
