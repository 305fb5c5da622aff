/*
 * Formats the times of a component's health as text, padding each number with zeros, so month 3
 * prints as 03.
 */
#include "core/health.h"

#include <cstdio>

namespace tremora {

std::string FormatHealthTime(const TimeStamp& t) {
    if (t.year == 0) return "";
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(t.year), unsigned(t.month),
                  unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    return text;
}

}  // namespace tremora
