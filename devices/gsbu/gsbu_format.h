#pragma once
// The recorders' "Packet Protocol": one packet per second, "GB" first, a
// header with the recorder's clock and quality, the samples of every channel
// interleaved (3 bytes each, most significant first) and a 16-bit sum or a
// CRC-32 at the end, all big-endian. Nothing in a packet says how long it is:
// the length follows from the configured rate, channel count and check, so a
// packet of another configuration is taken for noise or a bad packet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

struct GsbuModel {
    const char* name;
    int resolution;  // bits the converter delivers
    int shift;       // right shift that leaves only those bits of a 24-bit sample
};

// The five models; null for a name that is not one of them.
const GsbuModel* FindGsbuModel(const std::string& name);
extern const GsbuModel kGsbuModels[5];
// Whether the model records at that rate (25, 50, 100, 200 for GBV models and
// GBD-318; 100, 200, 250 for GSR-18; 50, 100, 200 for GSR-24).
bool GsbuRateAllowed(const std::string& model, int rate);

constexpr size_t kGsbuHeaderSize = 59;
constexpr size_t kGsbuFilterDelayAt = 38;
constexpr size_t kGsbuConverterAt = 46;
constexpr size_t kGsbuQualityAt = 49;
constexpr size_t kGsbuTimeAt = 50;
constexpr size_t kGsbuBufferSize = 9192;

// L = 59 + 3 x S x R + T (S: 1 or 3 channels, T: 4 with a CRC-32, 2 with the sum).
size_t GsbuPacketLength(int channels, int rate, bool crc);

// The reflected CRC-32 (0xEDB88320) from 0xFFFFFFFF, without the final
// complement: the register itself is what the packet carries.
uint32_t GsbuCrc32(const uint8_t* bytes, size_t size);
// The low 16 bits of the plain byte sum.
uint16_t GsbuChecksum(const uint8_t* bytes, size_t size);

// The receive buffer: bytes are appended as they arrive and a packet is taken
// from its front once the front is "GB" and L bytes are in. "GB" also occurs
// in line noise and in samples, so a packet that fails its check is only a
// bad packet when no good one begins at a "GB" inside it.
struct GsbuFramer {
    size_t packetLength = 0;
    std::vector<uint8_t> buffer;
    size_t probe = 0;  // where a later packet is being checked, 0 if none
};

void StartGsbuFramer(GsbuFramer& framer, size_t packetLength);
// Appends what a read brought. When the buffer would grow beyond its 9192
// bytes it is emptied first; the function then returns the total that did not
// fit (0 otherwise).
size_t GsbuAppend(GsbuFramer& framer, const uint8_t* bytes, size_t size);
// Moves the buffer to the next "GB" (keeping the last byte when there is none,
// for a sync split across reads); true when a whole packet is in, at the
// front or where a later one is being checked.
bool GsbuPacketReady(GsbuFramer& framer);
// That packet: the front's, or the later one's.
const uint8_t* GsbuPacket(const GsbuFramer& framer);
// Whether it passed its check; true when a packet stands at the front (good,
// or bad with no good one inside it), which the reader takes and drops.
bool GsbuKeepPacket(GsbuFramer& framer, bool good);
void GsbuDropPacket(GsbuFramer& framer);

enum class GsbuCheck { Ok, BadSync, BadChecksum, BadCrc, BadConverter };
struct GsbuCheckResult {
    GsbuCheck result = GsbuCheck::Ok;
    uint32_t computed = 0, received = 0;  // of the sum or the CRC
    int indicatedBits = 0, expectedBits = 0;
};
GsbuCheckResult CheckGsbuPacket(const uint8_t* packet, size_t length, bool crc, const GsbuModel& model);

// The recorder's time of the first sample. Milliseconds: byte 57 the
// hundreds, byte 58 the tens and units as BCD.
TimeStamp GsbuPacketTime(const uint8_t* packet);
uint16_t GsbuFilterDelay(const uint8_t* packet);  // milliseconds, GSR-24 only
uint8_t GsbuQualityCode(const uint8_t* packet);
// The recorder's quality code as a block's TimeQuality and fix: 4, 5, 6 no fix
// (1), 7 fix (2), anything else not communicating (3).
uint8_t GsbuTimeQuality(uint8_t code, bool& fix);
// Sample i of channel c (0-based) of a packet with the given channel count,
// kept at the model's resolution.
int32_t GsbuSample(const uint8_t* packet, int channels, int i, int c, const GsbuModel& model);

}  // namespace tremora
