#pragma once
// The EDM006's packet: 768 bytes a second at a fixed 19200 baud, "MOD" and
// "DAT" markers with a few fixed bytes between them, then 225 samples of
// 24 bits, least significant byte first: one channel at 225 Hz or three
// interleaved at 75 Hz. The packet has no checksum; the fixed bytes are the
// only check, so a damaged sample cannot be told from a good one.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tremora {

constexpr size_t kEdm006PacketSize = 768;
constexpr size_t kEdm006SamplesAt = 93;
constexpr int kEdm006SamplesPerPacket = 225;
// The packet leaves the digitizer this long after its first sample, including
// its 0.4 s on the line.
constexpr double kEdm006DelaySeconds = 1.4;

// "MOD" and a zero byte.
std::string Edm006Sync();
// Every fixed field has its value.
bool Edm006PacketGood(const uint8_t* packet);
// Sample k (0-based) of channel c (1-based) in a packet of 1 or 3 channels.
int32_t Edm006Sample(const uint8_t* packet, int channels, int k, int c);

}  // namespace tremora
