#include "devices/framework/sample_block.h"

#include <cmath>
#include <cstring>

#include "core/byteorder.h"

namespace tremora {
namespace {

// Fields follow each other without padding, so gap starts at the odd byte 21 and a plain memory
// copy of SampleBlock would not match. The mean ends at 35 + 8 = 43, which the assertion ties to
// the header size.
constexpr size_t kSlotOffset = 0;
constexpr size_t kTimeOffset = 4;
constexpr size_t kTimeQualityOffset = 20;
constexpr size_t kGapOffset = 21;
constexpr size_t kDiscontinuityOffset = 25;
constexpr size_t kTriggerFlagOffset = 29;
constexpr size_t kTriggerOffsetOffset = 33;
constexpr size_t kMeanOffset = 35;
static_assert(kMeanOffset + 8 == kSampleBlockHeaderSize);

}  // namespace

void EncodeSampleBlockHeader(const SampleBlock& b, uint8_t* p) {
    PutLE32(p + kSlotOffset, b.slot);
    EncodeTimeStamp(b.time, p + kTimeOffset);
    p[kTimeQualityOffset] = b.timeQuality;
    PutLE32(p + kGapOffset, b.gap);
    PutLE32(p + kDiscontinuityOffset, b.discontinuity);
    PutLE32(p + kTriggerFlagOffset, b.triggerFlag);
    PutLE16(p + kTriggerOffsetOffset, b.triggerOffset);
    PutLEDouble(p + kMeanOffset, b.mean);
}

SampleBlock DecodeSampleBlockHeader(const uint8_t* p) {
    SampleBlock b;
    b.slot = GetLE32(p + kSlotOffset);
    b.time = DecodeTimeStamp(p + kTimeOffset);
    b.timeQuality = p[kTimeQualityOffset];
    b.gap = GetLE32(p + kGapOffset);
    b.discontinuity = GetLE32(p + kDiscontinuityOffset);
    b.triggerFlag = GetLE32(p + kTriggerFlagOffset);
    b.triggerOffset = GetLE16(p + kTriggerOffsetOffset);
    b.mean = GetLEDouble(p + kMeanOffset);
    return b;
}

TimeStamp SampleBlockTime(const uint8_t* slot) { return DecodeTimeStamp(slot + kTimeOffset); }
bool SampleBlockDiscontinuity(const uint8_t* slot) { return GetLE32(slot + kDiscontinuityOffset) != 0; }

void PutSample(uint8_t* slot, size_t index, int32_t value) {
    PutLE32(slot + kSampleBlockHeaderSize + 4 * index, static_cast<uint32_t>(value));
}

int32_t GetSample(const uint8_t* slot, size_t index) {
    return GetLE32s(slot + kSampleBlockHeaderSize + 4 * index);
}

void SetDeviceInfoText(char (&field)[kDeviceInfoTextChars], const char* text) {
    // Clearing the whole field first leaves nothing of a longer earlier text behind a shorter one.
    std::memset(field, 0, sizeof field);
    PutTerminatedText(reinterpret_cast<uint8_t*>(field), sizeof field, text);
}

void DescribeSecondBlocks(DeviceInfo& info, const char* manufacturer, const char* model, unsigned rate,
                          uint16_t channels) {
    SetDeviceInfoText(info.manufacturer, manufacturer);
    SetDeviceInfoText(info.model, model);
    info.sampleRate = static_cast<uint16_t>(rate);
    info.samplesPerBlock = static_cast<uint16_t>(rate);
    info.channelCount = channels;
    info.slotSize = static_cast<uint16_t>(SampleBlockSize(rate));
    info.blockDuration = 1000;
    info.slotCount = 60;
}

uint8_t* BlockAddress(const DeviceInfo* info, uint32_t channel, uint32_t slot) {
    if (!info || slot >= info->slotCount || channel == 0 || channel > info->channelCount) return nullptr;
    // The ring table has 64 entries, whatever channelCount says.
    if (channel > static_cast<uint32_t>(kMaxDeviceChannels)) return nullptr;
    uint8_t* ring = info->rings[channel - 1];
    if (!ring) return nullptr;
    // With 100 samples a slot takes 43 + 400 = 443 bytes, so slot 2 starts 886 bytes into the
    // ring.
    return ring + static_cast<size_t>(info->slotSize) * slot;
}


void ApplyTimeCorrection(TimeStamp& time, double correctionSeconds) {
    // A correction of 0 leaves the time alone; -0.25 reaches SubtractSeconds as 0.25.
    if (correctionSeconds > 0) AddSeconds(time, correctionSeconds);
    else if (correctionSeconds < 0) SubtractSeconds(time, std::fabs(correctionSeconds));
}

}  // namespace tremora
