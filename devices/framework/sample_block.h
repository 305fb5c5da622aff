#pragma once
// The unit of data every device publishes, the descriptor of a device's block
// rings, and the way a block's time is qualified and corrected.
#include <cstddef>
#include <cstdint>

#include "core/timestamp.h"
#include "timesync/time_source.h"

namespace tremora {

constexpr size_t kSampleBlockHeaderSize = 43;
constexpr int kMaxDeviceChannels = 64;
constexpr size_t kDeviceInfoTextChars = 64;

// The header of a block in a ring slot; the samples (signed 32-bit counts,
// oldest first, little-endian) follow at byte 43 without padding.
struct SampleBlock {
    uint32_t slot = 0;
    TimeStamp time;              // first sample, UTC, after the time correction
    uint8_t timeQuality = 0;     // TimeQuality
    uint32_t gap = 0;            // 1: no valid data, samples all 0
    uint32_t discontinuity = 0;  // 1: first block after a start or a silence
    uint32_t triggerFlag = 0;    // set only in a channel's copy
    uint16_t triggerOffset = 0;  // set only in a channel's copy
    double mean = 0.0;           // set only in a channel's copy
};

void EncodeSampleBlockHeader(const SampleBlock& block, uint8_t* slot);
SampleBlock DecodeSampleBlockHeader(const uint8_t* slot);
// Single fields, for readers that look at many headers.
TimeStamp SampleBlockTime(const uint8_t* slot);
bool SampleBlockDiscontinuity(const uint8_t* slot);

// Bytes of one slot holding samplesPerBlock samples.
constexpr size_t SampleBlockSize(size_t samplesPerBlock) { return kSampleBlockHeaderSize + 4 * samplesPerBlock; }
void PutSample(uint8_t* slot, size_t index, int32_t value);
int32_t GetSample(const uint8_t* slot, size_t index);

// Filled by a device thread at start-up and unchanged for its life; consumers
// keep its address and read the rings in place.
struct DeviceInfo {
    char manufacturer[kDeviceInfoTextChars] = {};
    char model[kDeviceInfoTextChars] = {};
    uint16_t sampleRate = 0;
    uint16_t samplesPerBlock = 0;
    uint16_t channelCount = 0;
    uint16_t slotSize = 0;       // 43 + 4 x samplesPerBlock
    uint16_t blockDuration = 0;  // milliseconds of signal in one block
    uint16_t slotCount = 0;
    uint8_t* rings[kMaxDeviceChannels] = {};  // rings[c-1]: device channel c
};

void SetDeviceInfoText(char (&field)[kDeviceInfoTextChars], const char* text);
// A device that hands over one block a second: rate samples a block, channels
// device channels, a ring of a minute of blocks each.
void DescribeSecondBlocks(DeviceInfo& info, const char* manufacturer, const char* model, unsigned rate,
                          uint16_t channels);

// Slot `slot` of device channel `channel` (1-based); null when out of range or
// when the channel has no ring.
uint8_t* BlockAddress(const DeviceInfo* info, uint32_t channel, uint32_t slot);

// Adds a positive correction, subtracts a negative one by its amount.
void ApplyTimeCorrection(TimeStamp& time, double correctionSeconds);

}  // namespace tremora
