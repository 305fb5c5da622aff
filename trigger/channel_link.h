#pragma once
// The header of a block in a channel's block memory, as the network trigger
// reads it: 43 bytes, little-endian, then the samples.
#include <cstdint>

#include "core/timestamp.h"

namespace tremora {
namespace trigger_link {

constexpr uint32_t kBlockHeaderSize = 43;

struct BlockHeader {
    uint32_t slot = 0;
    TimeStamp time;
    uint8_t timeQuality = 0;
    uint32_t gap = 0;
    uint32_t discontinuity = 0;
    uint32_t triggerFlag = 0;
    uint16_t triggerOffset = 0;
    double mean = 0;
};

BlockHeader DecodeBlockHeader(const uint8_t* slot);
void EncodeBlockHeader(const BlockHeader& header, uint8_t* slot);

}  // namespace trigger_link
}  // namespace tremora
