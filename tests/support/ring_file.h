#pragma once
// A finished ring-buffer file written as the ring-buffer thread leaves one,
// holding whole seconds of samples, for tests that read a channel's ring.
#include <cstdint>
#include <functional>
#include <string>

#include "core/timestamp.h"

namespace tremora::test {

// Writes ring file `number` of `seconds` seconds from `start` at `rate`
// samples a second; sample i of the file is sample(first + i). False when a
// write failed.
bool WriteRingFile(const std::string& ringDir, uint32_t number, const TimeStamp& start, int seconds, int rate,
                   int64_t first, const std::function<int32_t(int64_t)>& sample);

}  // namespace tremora::test
