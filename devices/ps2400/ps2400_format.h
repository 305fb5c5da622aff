#pragma once
// The PS2400's packet: one second of its three channels, "MOD" first, two
// markers and the $GPRMC sentence of its GPS receiver in a 200-byte head,
// the samples interleaved by sample time (3 or 4 bytes each, least
// significant first), and a 16-bit byte sum at the end. The markers are
// equal when the sentence dates the first sample; marker B is all ones in a
// digitizer without GPS time. The sentence's own checksum is not to be
// trusted and is not tested.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/timestamp.h"

namespace tremora {

constexpr size_t kPs2400HeadSize = 200;
constexpr size_t kPs2400MarkerAAt = 40;
constexpr size_t kPs2400MarkerBAt = 116;
constexpr size_t kPs2400SentenceAt = 120;
constexpr size_t kPs2400SentenceSize = 80;
constexpr uint32_t kPs2400NoGpsTime = 0xFFFFFFFFu;

// P = 3 x b x N + 212.
size_t Ps2400PacketSize(int rate, int bytesPerSample);
// "MOD" and a zero byte.
std::string Ps2400Sync();
// The sum of every byte before the last two, modulo 65536.
uint16_t Ps2400Checksum(const uint8_t* packet, size_t size);
// The sync and the checksum (little-endian in the last two bytes) are right.
bool Ps2400PacketGood(const uint8_t* packet, size_t size);

enum class Ps2400Gps : uint8_t { NoGpsTime = 0, NotDating = 1, Dating = 2 };
// The packet's GPS state; with Dating, time is the sentence's time (of the
// first sample).
Ps2400Gps Ps2400GpsState(const uint8_t* packet, TimeStamp& time);
// The sentence as text (up to its first zero byte).
std::string Ps2400Sentence(const uint8_t* packet);
// Sample k (0-based) of channel c (1-based).
int32_t Ps2400Sample(const uint8_t* packet, int bytesPerSample, int k, int c);

}  // namespace tremora
