/*
 * Builds SADC sample packets and the revision answer. A packet starts with 0x81 and a head, then
 * PutSample adds one record per channel for each instant. A record's first byte has the top bit
 * set while its other bytes stay below 0x80, so a reader can tell where records begin.
 */
#include "digitizer/sadc_encoder.h"

namespace tremora::digitizer {
namespace {

// Seven bits a data byte, the eighth bits and the sign in the flags byte.
void PutSample(std::string& out, unsigned channel, unsigned bits, int32_t value) {
    out += static_cast<char>(0x82 + channel);
    uint8_t f = 0;
    if (bits == 24) {
        // A negative value is sent as its distance above -8388608, with a sign flag. -2 becomes
        // 0x7FFFFE, so the data bytes are 7E 7F 7F and the flags 7.
        uint32_t u = static_cast<uint32_t>(value < 0 ? value + 8388608 : value);
        if (value < 0) f |= 4;
        uint8_t low = u & 0xFF, mid = (u >> 8) & 0xFF, high = (u >> 16) & 0x7F;
        if (low & 0x80) f |= 1;
        if (mid & 0x80) f |= 2;
        out += static_cast<char>(low & 0x7F);
        out += static_cast<char>(mid & 0x7F);
        out += static_cast<char>(high);
    } else if (bits == 18) {
        uint32_t u = static_cast<uint32_t>(value < 0 ? value + 131072 : value);
        if (value < 0) f |= 8;
        uint8_t low = u & 0xFF, mid = (u >> 8) & 0xFF;
        if (low & 0x80) f |= 1;
        if (mid & 0x80) f |= 2;
        // Two bytes hold 16 of the 17 bits below the sign; bit 16 gets its own flag.
        if (u & 0x10000) f |= 4;
        out += static_cast<char>(low & 0x7F);
        out += static_cast<char>(mid & 0x7F);
    } else {
        uint32_t u = static_cast<uint32_t>(value < 0 ? value + 32768 : value);
        if (value < 0) f |= 2;
        uint8_t low = u & 0xFF, high = (u >> 8) & 0x7F;
        if (low & 0x80) f |= 1;
        out += static_cast<char>(low & 0x7F);
        out += static_cast<char>(high);
    }
    out += static_cast<char>(f);
}

}  // namespace

std::string SadcPacketBytes(const SadcPacketContent& c) {
    std::string out(1, static_cast<char>(0x81));
    if (c.dateAndTime) {
        // Mind the order: the date runs from year to day, but the seconds come before minutes and
        // hours.
        out += static_cast<char>(c.time.year - 2000);
        out += static_cast<char>(c.time.month);
        out += static_cast<char>(c.time.day);
        out += static_cast<char>(c.time.second);
        out += static_cast<char>(c.time.minute);
        out += static_cast<char>(c.time.hour);
        out += static_cast<char>(c.gps ? 0x20 : 0x00);
        out += std::string(1, '\0');
    } else {
        out += std::string(5, '\0');
    }
    const size_t n = c.channels.empty() ? 0 : c.channels[0].size();
    for (size_t i = 0; i < n; ++i)
        for (unsigned ch = 0; ch < c.channels.size(); ++ch) PutSample(out, ch, c.bits, c.channels[ch][i]);
    return out;
}

std::string SadcRevisionAnswer(unsigned revision) { return "SADC V" + std::to_string(revision) + "\r\n"; }

}  // namespace tremora::digitizer
