#pragma once
// The HRD24's packets: one channel each, 0xAA 0xBB first, the time of the
// first sample as seconds since 1970 and tenths of milliseconds, a sequence
// number, the first sample and B bundles of 17 bytes of compressed
// differences (B as set in the digitizer), and a CRC-16 that leaves 0 over
// the whole packet. Status packets carry the GPS state in a status bundle,
// filler packets nothing; a packet says neither its length nor B.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

constexpr size_t kHrd24HeadSize = 23;
constexpr size_t kHrd24BundleSize = 17;
constexpr uint8_t kHrd24DataPacket = 1;
constexpr uint8_t kHrd24StatusPacket = 2;
constexpr uint8_t kHrd24FillerPacket = 9;

// 17 x B + 25.
size_t Hrd24PacketSize(int bundles);
// 0xAA 0xBB.
std::string Hrd24Sync();
// The reflected CCITT CRC (0x8408) from 0, without a final XOR.
uint16_t Hrd24Crc(const uint8_t* bytes, size_t size);
// The sync bytes are there and the CRC over the whole packet is 0.
bool Hrd24PacketGood(const uint8_t* packet, size_t size);

uint8_t Hrd24PacketType(const uint8_t* packet);
TimeStamp Hrd24PacketTime(const uint8_t* packet);
// The same in microseconds since 1970, without the cut to milliseconds.
int64_t Hrd24PacketMicros(const uint8_t* packet);
uint32_t Hrd24Sequence(const uint8_t* packet);
int Hrd24Channel(const uint8_t* packet);  // 0 to 7
// The samples of a data packet: the differences of every bundle summed up
// from the first sample value.
void Hrd24Samples(const uint8_t* packet, int bundles, std::vector<int32_t>& samples);

enum class Hrd24Gps { Fix, NoFix, Unknown };
// The GPS state of the first status bundle of a status packet; Unknown when
// there is none or its state is none of 0 to 4.
Hrd24Gps Hrd24GpsState(const uint8_t* packet, int bundles);

}  // namespace tremora
