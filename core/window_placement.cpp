/*
 * Turns a window placement into a fixed little-endian record and back, and moves that record to or
 * from a file in one piece. The file functions add only a buffer and the file call around the
 * codec. The encoder and the decoder must therefore agree on the field order, since nothing else
 * fixes the layout.
 */
#include "core/window_placement.h"

#include "core/byteorder.h"
#include "core/files.h"

namespace tremora {

void EncodeWindowPlacement(const WindowPlacement& p, uint8_t* out) {
    const uint32_t f[] = {p.length, p.flags, p.showState,
                          uint32_t(p.minX), uint32_t(p.minY), uint32_t(p.maxX), uint32_t(p.maxY),
                          uint32_t(p.left), uint32_t(p.top), uint32_t(p.right), uint32_t(p.bottom)};
    // Word i goes to offset 4 * i, so minX at index 3 lands at byte 12, where the decoder reads
    // it. Negative coordinates survive the unsigned cast.
    for (int i = 0; i < 11; ++i) PutLE32(out + 4 * i, f[i]);
}

WindowPlacement DecodeWindowPlacement(const uint8_t* in) {
    WindowPlacement p;
    p.length = GetLE32(in);
    p.flags = GetLE32(in + 4);
    p.showState = GetLE32(in + 8);
    p.minX = GetLE32s(in + 12);
    p.minY = GetLE32s(in + 16);
    p.maxX = GetLE32s(in + 20);
    p.maxY = GetLE32s(in + 24);
    p.left = GetLE32s(in + 28);
    p.top = GetLE32s(in + 32);
    p.right = GetLE32s(in + 36);
    p.bottom = GetLE32s(in + 40);
    return p;
}

bool ReadWindowPlacement(const std::string& path, WindowPlacement& placement) {
    uint8_t bytes[kWindowPlacementSize];
    if (!ReadWholeFile(path, bytes, sizeof bytes)) return false;
    placement = DecodeWindowPlacement(bytes);
    return true;
}

bool WriteWindowPlacement(const std::string& path, const WindowPlacement& placement) {
    uint8_t bytes[kWindowPlacementSize];
    EncodeWindowPlacement(placement, bytes);
    return WriteWholeFile(path, bytes, sizeof bytes);
}

}  // namespace tremora
