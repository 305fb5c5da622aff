#pragma once
// A second of the SEISAD18's frame stream, built from the protocol's tables
// (for the digitizer simulator and the tests; it shares no code with the
// station's decoder).
#include <cstdint>
#include <string>
#include <vector>

namespace tremora::digitizer {

struct Seisad18SecondContent {
    // channels[c][i] for 3, 6, 9 or 12 channels of one second.
    std::vector<std::vector<int32_t>> channels;
    // The check bytes of each group's previous second (three sums a group).
    std::vector<std::vector<uint8_t>> previousSums;
    uint8_t timeStatus = 0;  // 0: synchronised
};

std::string Seisad18SecondBytes(const Seisad18SecondContent& content);
// The sums a group's samples give, which the next second carries as its check bytes.
std::vector<std::vector<uint8_t>> Seisad18Sums(const std::vector<std::vector<int32_t>>& channels);

}  // namespace tremora::digitizer
