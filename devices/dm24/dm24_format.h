#pragma once
// The digitizer's serial framing and the compressed blocks inside it. Each
// frame is "G", a byte not looked at, the block's length and a 16-bit sum;
// each block belongs to one stream (serial number and tail) and covers whole
// seconds from its time stamp, as first differences packed 1, 2 or 4 to a
// 32-bit record. Status blocks (rate 0) carry the GPS's state as free text;
// only a few phrases in it mean anything to the station.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

constexpr size_t kDm24FrameHeaderSize = 4;
constexpr size_t kDm24BlockHeaderSize = 16;
constexpr size_t kDm24MaxStatusText = 1008;
constexpr int kDm24MaxRate = 200;

// A 32-bit value as six base-36 digits, leading zeros included.
std::string Base36(uint32_t value);
// The stamp of a block: days since 17 November 1989 in bits 31 to 17,
// seconds of the day in bits 16 to 0.
TimeStamp Dm24Time(uint32_t code);

// The frame's checksum: the low 16 bits of the sum of the four frame bytes
// before the block and the block's bytes.
uint16_t Dm24Checksum(const uint8_t* frameHead, const uint8_t* block, size_t size);

struct Dm24Block {
    std::string systemId;
    std::string serial;  // the stream ID's first four characters
    std::string tail;    // and its last two
    TimeStamp time;      // of the first sample
    int rate = 0;        // 0: a status block
    bool status = false;
    std::string text;    // of a status block
    std::vector<int32_t> samples;
    int seconds = 0;     // whole seconds the samples cover
};

// Decodes a block; false for one too short for its own header or records, or
// with a compression code other than 1, 2 or 4.
bool DecodeDm24Block(const uint8_t* block, size_t size, Dm24Block& out);

// What the status text says about the GPS, given the fix flag so far: the new
// flag, and whether TM_GPS_FIX_OK or TM_GPS_FIX_LOST is to be posted.
struct Dm24FixChange {
    bool fix = false;
    bool posted = false;  // a message is due; fix says which
};
Dm24FixChange Dm24StatusFix(bool fix, const std::string& text);

}  // namespace tremora
