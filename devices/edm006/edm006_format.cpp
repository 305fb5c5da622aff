/*
 * Recognises an EDM006 packet by its fixed bytes and picks single samples out of it.
 */
#include "devices/edm006/edm006_format.h"

#include <cstring>

#include "core/byteorder.h"

namespace tremora {
namespace {

// The size is stored because the bytes may contain zeros, where strlen would stop.
struct FixedField {
    size_t at;
    const char* bytes;
    size_t size;
};
const FixedField kFixedFields[] = {
    {0, "MOD\0", 4}, {30, "\x22\x22", 2}, {32, "\x00", 1}, {33, "\x55\x55", 2},
    {35, "\x00\x00", 2}, {37, "\xFF\xFF", 2}, {87, "DAT\0", 4},
};

}  // namespace

std::string Edm006Sync() { return std::string("MOD\0", 4); }

bool Edm006PacketGood(const uint8_t* p) {
    for (const FixedField& f : kFixedFields)
        if (std::memcmp(p + f.at, f.bytes, f.size) != 0) return false;
    return true;
}

int32_t Edm006Sample(const uint8_t* p, int channels, int k, int c) {
    // The last sample of three channels, k = 74 and c = 3, starts at 93 + 3 * 224 = 765 and ends
    // with the packet.
    const uint8_t* b = p + kEdm006SamplesAt + 3 * (size_t(channels == 1 ? 1 : 3) * size_t(k) + size_t(c - 1));
    return GetLE24s(b);
}

}  // namespace tremora
