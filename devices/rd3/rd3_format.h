#pragma once
// The RD3/RD6 frame in burst mode: one second of every channel, 0xAA 0x16
// first, a 20-byte head the station does not read, then per sample time the
// 16-bit mantissas (most significant byte first) of three channels and one
// byte with their 2-bit exponents (two such parts on the RD6), and a 16-bit
// checksum that makes the sum of everything after the sync bytes 0. The
// exponent's base depends on the output format the digitizer is set to,
// which the frame does not say.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tremora {

constexpr size_t kRd3HeadSize = 22;
constexpr size_t kRd3PartSize = 7;  // three mantissas and their exponents

// F = 7 x N + 24 (RD3) or 14 x N + 24 (RD6).
size_t Rd3FrameSize(int channels, int rate);
// 0xAA 0x16.
std::string Rd3Sync();
// The 16-bit sum of bytes 2 to F-3 plus the checksum word: 0 for a good frame.
uint16_t Rd3Checksum(const uint8_t* frame, size_t size);
bool Rd3FrameGood(const uint8_t* frame, size_t size);
// 10 for output format 3 (no filter), 8 for the others.
int Rd3ExponentBase(int outputFormat);
// Sample k (0-based) of channel c (1-based): mantissa x base^exponent.
int32_t Rd3Sample(const uint8_t* frame, int channels, int k, int c, int base);

}  // namespace tremora
