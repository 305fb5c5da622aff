/*
 * Builds the HRD24's data, status and filler packets: a 23-byte head, a number of 17-byte bundles
 * and a two-byte CRC, 25 + 17 x bundles in all. Data bundles hold differences between samples,
 * packed as tightly as they fit. A long series takes several calls to Hrd24DataPacket: each
 * reports in taken how many samples it used, and the next starts that much further on with the
 * last one used as previous.
 */
#include "digitizer/hrd24_encoder.h"

namespace tremora::digitizer {
namespace {

void PutLE(std::string& out, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Of first only the low 24 bits are sent. Bytes 4, 5, 13 and 14 stay zero.
std::string Head(const Hrd24PacketHead& h, int32_t first) {
    std::string out(23, '\0');
    out[0] = static_cast<char>(0xAA);
    out[1] = static_cast<char>(0xBB);
    out[2] = 0x11;
    out[3] = 0x22;
    out[6] = static_cast<char>(h.type);
    PutLE(out, 7, h.seconds, 4);
    PutLE(out, 11, h.fraction, 2);
    PutLE(out, 15, h.sequence, 4);
    out[19] = static_cast<char>(0xA0 | (h.channel & 7));  // upper bits are not the channel's
    PutLE(out, 20, static_cast<uint32_t>(first), 3);
    return out;
}

// CRC-16/KERMIT, low byte first, so that the CRC over the whole packet is 0.
std::string WithCrc(std::string out) {
    uint16_t crc = 0;
    for (unsigned char byte : out) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    out += static_cast<char>(crc & 0xFF);
    out += static_cast<char>(crc >> 8);
    return out;
}

bool Fits(const std::vector<int64_t>& d, size_t at, size_t n, int64_t low, int64_t high) {
    // Near the end there may be too few differences for a group of four or two; the group then
    // falls to a wider code with fewer samples.
    if (at + n > d.size()) return false;
    for (size_t i = at; i < at + n; ++i)
        if (d[i] < low || d[i] > high) return false;
    return true;
}

}  // namespace

std::string Hrd24DataPacket(const Hrd24PacketHead& head, int bundles, const std::vector<int32_t>& samples,
                            size_t from, int32_t previous, size_t& taken, bool widest) {
    std::vector<int64_t> d;
    int64_t before = previous;
    for (size_t i = from; i < samples.size(); ++i) {
        // Taken in 64 bits, so the difference of two extreme values is still right when Fits tests
        // it.
        d.push_back(int64_t(samples[i]) - before);
        before = samples[i];
    }
    std::string out = Head(head, previous);
    size_t at = 0;
    for (int b = 0; b < bundles; ++b) {
        std::string bundle(17, '\0');
        uint8_t codes = 0;
        // When the samples run out, the groups left over keep code 0 and zero bytes.
        for (int g = 0; g < 4 && at < d.size(); ++g) {
            const size_t groupAt = 1 + 4 * size_t(g);
            uint8_t code;
            // The narrowest code that fits wins, for each group by itself. A full bundle thus
            // holds 4 to 16 samples; with widest set it holds 4.
            if (!widest && Fits(d, at, 4, -128, 127)) {
                code = 1;
                for (int i = 0; i < 4; ++i) bundle[groupAt + i] = static_cast<char>(d[at + i]);
                at += 4;
            } else if (!widest && Fits(d, at, 2, -32768, 32767)) {
                code = 2;
                PutLE(bundle, groupAt, static_cast<uint32_t>(d[at]), 2);
                PutLE(bundle, groupAt + 2, static_cast<uint32_t>(d[at + 1]), 2);
                at += 2;
            } else {
                code = 3;
                PutLE(bundle, groupAt, static_cast<uint32_t>(d[at]), 4);
                at += 1;
            }
            // The first group has the top two bits: codes 1, 2, 3 and 0 give binary 01 10 11 00,
            // or 0x6C.
            codes = static_cast<uint8_t>(codes | (code << (6 - 2 * g)));
        }
        bundle[0] = static_cast<char>(codes);
        out += bundle;
    }
    taken = at;
    return WithCrc(out);
}

std::string Hrd24StatusPacket(const Hrd24PacketHead& head, int bundles, uint8_t gpsState) {
    std::string out = Head(head, 0);
    for (int b = 0; b < bundles; ++b) {
        std::string bundle(17, '\0');
        // Only the last bundle carries the GPS state, so at least one bundle is needed for it to
        // be sent.
        if (b == bundles - 1) {
            bundle[0] = 7;
            bundle[16] = static_cast<char>(gpsState);
        } else {
            bundle[0] = 3;  // another kind of status bundle
            bundle[16] = 5;
        }
        out += bundle;
    }
    return WithCrc(out);
}

std::string Hrd24FillerPacket(const Hrd24PacketHead& head, int bundles) {
    // All-zero bundles have code 0 in every group, the same as unused groups in a data packet.
    return WithCrc(Head(head, 0) + std::string(17 * size_t(bundles), '\0'));
}

}  // namespace tremora::digitizer
