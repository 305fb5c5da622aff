/*
 * Reads fields straight out of a raw packet by fixed offsets, without copying it. Only
 * Hrd24PacketGood is given a length; the other readers trust the caller to pass a complete packet
 * and the bundle count it was framed with, so the check has to come first. Data packets are then
 * unpacked into differences and summed in place, while status packets are searched for their GPS
 * byte.
 */
#include "devices/hrd24/hrd24_format.h"

#include "core/byteorder.h"
#include "platform/clock.h"

namespace tremora {
namespace {

constexpr uint8_t kStatusBundleMark = 7;
constexpr size_t kStatusGpsAt = 16;

// Holds the CRC effect of each byte value, so that Hrd24Crc takes one lookup per byte instead of
// eight shifts.
struct CrcTable {
    uint16_t entry[256];
    CrcTable() {
        for (int i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
            entry[i] = crc;
        }
    }
};
const CrcTable kCrcTable;

}  // namespace

// The 25 are the 23-byte head and the 2-byte CRC; 7 bundles make 144 bytes.
size_t Hrd24PacketSize(int bundles) { return kHrd24BundleSize * size_t(bundles) + 25; }

std::string Hrd24Sync() { return "\xAA\xBB"; }

uint16_t Hrd24Crc(const uint8_t* bytes, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable.entry[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

bool Hrd24PacketGood(const uint8_t* p, size_t size) {
    return size >= 25 && p[0] == 0xAA && p[1] == 0xBB && Hrd24Crc(p, size) == 0;
}

uint8_t Hrd24PacketType(const uint8_t* p) { return p[6]; }

// Widened to 64 bits before multiplying, since seconds times a million overflows 32 bits. A
// fraction field of 1234 adds 123400 microseconds.
int64_t Hrd24PacketMicros(const uint8_t* p) { return int64_t(GetLE32(p + 7)) * 1000000 + int64_t(GetLE16(p + 11)) * 100; }

TimeStamp Hrd24PacketTime(const uint8_t* p) { return MicrosToTimeStamp(Hrd24PacketMicros(p)); }

uint32_t Hrd24Sequence(const uint8_t* p) { return GetLE32(p + 15); }

// Three bits can name channels 6 and 7, which have no queue, so the caller must compare the result
// with its channel count.
int Hrd24Channel(const uint8_t* p) { return p[19] & 7; }

void Hrd24Samples(const uint8_t* p, int bundles, std::vector<int32_t>& samples) {
    samples.clear();
    for (int b = 0; b < bundles; ++b) {
        const uint8_t* bundle = p + kHrd24HeadSize + kHrd24BundleSize * size_t(b);
        for (int g = 0; g < 4; ++g) {
            const uint8_t* group = bundle + 1 + 4 * g;
            // The bundle's first byte holds four 2-bit codes, highest bits first, one per 4-byte
            // group. For 0x6C they are 1, 2, 3, 0: four 8-bit differences, two of 16 bits, one of
            // 32 bits and an unused group, seven samples in all.
            switch ((bundle[0] >> (6 - 2 * g)) & 3) {
                case 1:
                    for (int i = 0; i < 4; ++i) samples.push_back(static_cast<int8_t>(group[i]));
                    break;
                case 2:
                    samples.push_back(GetLE16s(group));
                    samples.push_back(GetLE16s(group + 2));
                    break;
                case 3: samples.push_back(GetLE32s(group)); break;
                default: break;
            }
        }
    }
    // Wrapping sums: a damaged difference must not be undefined behaviour.
    uint32_t value = static_cast<uint32_t>(GetLE24s(p + 20));
    for (int32_t& s : samples) {
        value += static_cast<uint32_t>(s);
        s = static_cast<int32_t>(value);
    }
}

Hrd24Gps Hrd24GpsState(const uint8_t* p, int bundles) {
    for (int b = 0; b < bundles; ++b) {
        const uint8_t* bundle = p + kHrd24HeadSize + kHrd24BundleSize * size_t(b);
        if (bundle[0] != kStatusBundleMark) continue;
        const uint8_t gps = bundle[kStatusGpsAt];
        if (gps <= 1) return Hrd24Gps::Fix;
        if (gps <= 4) return Hrd24Gps::NoFix;
        // An unlisted state ends the search too; later status bundles are not consulted.
        return Hrd24Gps::Unknown;
    }
    return Hrd24Gps::Unknown;
}

}  // namespace tremora
