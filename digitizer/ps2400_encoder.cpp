/*
 * Builds a PS2400 packet: a fixed 200-byte head, the samples, a 10-byte tail and a 16-bit sum. The
 * caller makes the dating sentence with Ps2400RmcSentence and hands it over in the content.
 * Numbers go out low byte first, and the sum covers all the bytes before it.
 */
#include "digitizer/ps2400_encoder.h"

#include <cstdio>

namespace tremora::digitizer {
namespace {

void Put32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string Ps2400RmcSentence(const TimeStamp& t, bool fix) {
    char body[96];
    std::snprintf(body, sizeof body, "GPRMC,%02d%02d%02d,%c,4717.1130,N,00832.9215,E,000.0,000.0,%02d%02d%02d,,",
                  t.hour, t.minute, t.second, fix ? 'A' : 'V', t.day, t.month, t.year % 100);
    // XOR of the characters between the dollar sign and the asterisk, neither included.
    unsigned check = 0;
    for (const char* c = body; *c; ++c) check ^= static_cast<unsigned char>(*c);
    char sentence[112];
    std::snprintf(sentence, sizeof sentence, "$%s*%02X\r\n", body, check);
    return sentence;
}

std::string Ps2400PacketBytes(const Ps2400PacketContent& content) {
    std::string out(200, '\0');
    out.replace(0, 4, std::string("MOD\0", 4));
    for (size_t i = 4; i < 40; ++i) out[i] = static_cast<char>(i);
    Put32(out, 40, content.markerA);
    for (size_t i = 44; i < 116; ++i) out[i] = static_cast<char>(0x80 + i);
    Put32(out, 116, content.markerB);
    // Cut to 80 characters, the sentence ends at byte 199 at the latest; replacing equal lengths
    // keeps the head at 200 bytes.
    out.replace(120, std::min<size_t>(content.sentence.size(), 80), content.sentence.substr(0, 80));
    const size_t samples = content.channels.empty() ? 0 : content.channels[0].size();
    for (size_t k = 0; k < samples; ++k)
        for (const std::vector<int32_t>& channel : content.channels) {
            const uint32_t v = static_cast<uint32_t>(channel[k]);
            // With 3 bytes, -2 goes out as FE FF FF.
            for (int i = 0; i < content.bytesPerSample; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    out += std::string(10, '\x5A');
    uint32_t sum = 0;
    for (unsigned char byte : out) sum += byte;
    out += static_cast<char>(sum & 0xFF);
    out += static_cast<char>((sum >> 8) & 0xFF);
    return out;
}

}  // namespace tremora::digitizer
