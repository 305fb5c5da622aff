/*
 * Checks RD3/RD6 burst frames and expands their samples from a 16-bit mantissa and a 2-bit
 * exponent to 32-bit integers.
 */
#include "devices/rd3/rd3_format.h"

#include "core/byteorder.h"

namespace tremora {

size_t Rd3FrameSize(int channels, int rate) {
    return (channels == 6 ? 2 : 1) * kRd3PartSize * size_t(rate) + 24;
}

std::string Rd3Sync() { return "\xAA\x16"; }

uint16_t Rd3Checksum(const uint8_t* frame, size_t size) {
    // Too short to hold sync and checksum; 1 is returned because 0 would mean a good frame.
    if (size < 4) return 1;
    uint32_t sum = BigEndian16(frame[size - 2], frame[size - 1]);
    for (size_t i = 2; i + 2 < size; ++i) sum += frame[i];
    return static_cast<uint16_t>(sum);
}

bool Rd3FrameGood(const uint8_t* frame, size_t size) {
    return size >= 24 && frame[0] == 0xAA && frame[1] == 0x16 && Rd3Checksum(frame, size) == 0;
}

int Rd3ExponentBase(int outputFormat) { return outputFormat == 3 ? 10 : 8; }

int32_t Rd3Sample(const uint8_t* frame, int channels, int k, int c, int base) {
    const size_t parts = channels == 6 ? 2 : 1;
    // On an RD6, k = 2 and c = 5 give part 2 x 2 + 1 = 5, at byte 22 + 35 = 57.
    const uint8_t* part = frame + kRd3HeadSize + kRd3PartSize * (parts * size_t(k) + size_t((c - 1) / 3));
    const int within = (c - 1) % 3;
    const int32_t mantissa = static_cast<int16_t>(BigEndian16(part[2 * within], part[2 * within + 1]));
    // The first channel's exponent is in bits 5 and 4, the third's in bits 1 and 0. At most 3, it
    // keeps even -32768 x 1000 within 32 bits.
    const int exponent = (part[6] >> (4 - 2 * within)) & 3;
    int32_t value = mantissa;
    for (int e = 0; e < exponent; ++e) value *= base;
    return value;
}

}  // namespace tremora
