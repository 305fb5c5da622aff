#pragma once
// The recorder's serial data stream: frames that open with 0xC0 and close
// with 0xC0 0xC0, with 0xC0 and 0x5C inside escaped as 0x5C 0xDD and 0x5C
// 0xDC; a 10-byte header with its own 8-bit sum, the payload and its 16-bit
// sum, all big-endian. Each data frame holds one channel's second as 100
// compressed samples: a 3-byte absolute value or a 2-byte difference, both
// in units of 2 counts. Times count seconds from 1 January 1980.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

constexpr size_t kK2HeaderSize = 10;
constexpr size_t kK2MaxFrame = 3072;
constexpr int kK2SamplesPerFrame = 100;
constexpr uint8_t kK2StatusFrame = 0x81;
constexpr uint8_t kK2TimeFrame = 0x83;
constexpr uint8_t kK2DataFrame = 0x8A;
constexpr size_t kK2RequestSize = 14;
extern const uint8_t kK2Type1Request[kK2RequestSize];
extern const uint8_t kK2Type3Request[kK2RequestSize];

// Finds frames in the byte stream, unescaping as it goes. A frame in
// progress is kept across reads however long the line pauses.
struct K2Framer {
    bool hunting = true;
    uint8_t previous = 0;
    bool complete = false;
    std::vector<uint8_t> frame;  // unescaped, from the opening 0xC0 to the closing pair
};

void StartK2Framer(K2Framer& framer);
// Takes one byte; true when it completed a frame (in framer.frame, until the next byte).
bool K2Take(K2Framer& framer, uint8_t byte);

// Frame bytes 1 to 8 summed modulo 256 against byte 9.
bool K2HeaderGood(const std::vector<uint8_t>& frame);
uint8_t K2FrameType(const std::vector<uint8_t>& frame);
// The payload (P bytes from byte 10); false when the frame is shorter than P says.
bool K2Payload(const std::vector<uint8_t>& frame, const uint8_t*& payload, size_t& size);
// The two bytes after the payload against the 16-bit sum of its bytes.
bool K2PayloadGood(const std::vector<uint8_t>& frame);

// 1 January 1980 00:00:00 plus the seconds, with the milliseconds.
TimeStamp K2Time(uint32_t seconds, uint16_t milliseconds);

struct K2Data {
    int channel = 0;  // 0 for the first
    uint32_t seconds = 0;
    uint16_t milliseconds = 0;
    int32_t samples[kK2SamplesPerFrame] = {};
    bool samplesGood = false;  // false when the payload ran out before the 100th code
};
// False for a payload too short for its fixed fields.
bool DecodeK2Data(const uint8_t* payload, size_t size, K2Data& data);

// TimeQuality of the status bits (payload byte 57): bit 4 clear 2; bit 2 set
// 3; bit 0 set or bit 1 clear 0; otherwise 1.
uint8_t K2StatusQuality(uint8_t bits);
constexpr size_t kK2StatusBitsAt = 57;

}  // namespace tremora
