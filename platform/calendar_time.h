#pragma once
// The station's calendar time as the clock hands it out: UTC (or local time
// for the second ticker), calendar fields with the day of week. Its arithmetic
// and its 16 bytes on disk are in core/timestamp.h.
#include <cstddef>
#include <cstdint>

namespace tremora {

struct TimeStamp {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
};

constexpr size_t kTimeStampSize = 16;

}  // namespace tremora
