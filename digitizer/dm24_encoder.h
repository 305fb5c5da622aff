#pragma once
// Frames and blocks as the CMG-DM24 sends them, built from the protocol's
// tables (for the digitizer simulator and the tests; it shares no code with
// the station's decoder).
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora::digitizer {

// Six base-36 characters ("0"-"9", "A"-"Z") as the 32-bit value they show.
uint32_t Base36Value(const std::string& text);
// Days since 17 November 1989 in bits 31 to 17, seconds of the day below.
uint32_t Dm24TimeCode(const TimeStamp& time);

struct Dm24DataContent {
    std::string systemId = "SYS001";
    std::string streamId;  // serial (4) and tail (2)
    TimeStamp time;        // of the first sample
    int rate = 100;
    int compression = 0;   // 1, 2 or 4 differences a record; 0: the densest that fits
    int32_t before = 0;    // the value before the first sample
    std::vector<int32_t> samples;
};

std::string Dm24DataBlock(const Dm24DataContent& content);
std::string Dm24StatusBlock(const std::string& systemId, const std::string& streamId, const TimeStamp& time,
                            const std::string& text);
// "G", a byte, the block's length, the block and the 16-bit sum.
std::string Dm24Frame(const std::string& block);

}  // namespace tremora::digitizer
