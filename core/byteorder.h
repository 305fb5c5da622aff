#pragma once
// Byte-order helpers. Records are read and written byte by byte, never by laying
// a structure over a buffer.
#include <cstdint>
#include <cstring>
#include <string>

namespace tremora {

inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline uint32_t BigEndian32(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | uint32_t(b3);
}
inline int32_t BigEndian24(uint8_t b0, uint8_t b1, uint8_t b2) {
    uint32_t v = (uint32_t(b0) << 16) | (uint32_t(b1) << 8) | uint32_t(b2);
    if (v & 0x800000u) v |= 0xFF000000u;
    return static_cast<int32_t>(v);
}
inline uint16_t BigEndian16(uint8_t b0, uint8_t b1) { return static_cast<uint16_t>(b0 * 256 + b1); }
inline int BcdToInt(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// Little-endian field access for the station's fixed-size records.
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetLE32s(const uint8_t* p) { return static_cast<int32_t>(GetLE32(p)); }
inline int32_t GetLE24s(const uint8_t* p) { return BigEndian24(p[2], p[1], p[0]); }
inline int16_t GetLE16s(const uint8_t* p) { return static_cast<int16_t>(GetLE16(p)); }
inline double GetLEDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
inline float GetLEFloat(const uint8_t* p) {
    uint32_t bits = GetLE32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
inline void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLEDouble(uint8_t* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}
inline void PutLEFloat(uint8_t* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutLE32(p, bits);
}

// A NUL-terminated text field of fixed width inside a record.
inline void PutText(uint8_t* p, size_t width, const char* text) {
    std::memset(p, 0, width);
    if (!text) return;
    size_t n = std::strlen(text);
    if (n > width) n = width;
    std::memcpy(p, text, n);
}
// The same, for a field whose last byte is always its terminator: at most
// width - 1 characters are kept, so that a reader never runs past the field.
inline void PutTerminatedText(uint8_t* p, size_t width, const std::string& text) {
    PutText(p, width - 1, text.c_str());
    p[width - 1] = 0;
}
inline void GetText(const uint8_t* p, size_t width, char* out) {
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    std::memcpy(out, p, n);
    out[n] = 0;
}
// The text of a fixed-width field up to its first zero byte.
inline std::string GetTextString(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace tremora
