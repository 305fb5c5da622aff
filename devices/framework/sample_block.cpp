#include "devices/framework/sample_block.h"

#include <cmath>
#include <cstring>

#include "core/byteorder.h"
#include "timesync/time_sync_status.h"

namespace tremora {

void EncodeSampleBlockHeader(const SampleBlock& b, uint8_t* p) {
    PutLE32(p + 0, b.slot);
    EncodeTimeStamp(b.time, p + 4);
    p[20] = b.timeQuality;
    PutLE32(p + 21, b.gap);
    PutLE32(p + 25, b.discontinuity);
    PutLE32(p + 29, b.triggerFlag);
    PutLE16(p + 33, b.triggerOffset);
    PutLEDouble(p + 35, b.mean);
}

SampleBlock DecodeSampleBlockHeader(const uint8_t* p) {
    SampleBlock b;
    b.slot = GetLE32(p + 0);
    b.time = DecodeTimeStamp(p + 4);
    b.timeQuality = p[20];
    b.gap = GetLE32(p + 21);
    b.discontinuity = GetLE32(p + 25);
    b.triggerFlag = GetLE32(p + 29);
    b.triggerOffset = GetLE16(p + 33);
    b.mean = GetLEDouble(p + 35);
    return b;
}

void PutSample(uint8_t* slot, size_t index, int32_t value) {
    PutLE32(slot + kSampleBlockHeaderSize + 4 * index, static_cast<uint32_t>(value));
}

int32_t GetSample(const uint8_t* slot, size_t index) {
    return GetLE32s(slot + kSampleBlockHeaderSize + 4 * index);
}

void SetDeviceInfoText(char (&field)[kDeviceInfoTextChars], const char* text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

uint8_t* BlockAddress(const DeviceInfo* info, uint32_t channel, uint32_t slot) {
    if (!info || slot >= info->slotCount || channel == 0 || channel > info->channelCount) return nullptr;
    if (channel > static_cast<uint32_t>(kMaxDeviceChannels)) return nullptr;
    uint8_t* ring = info->rings[channel - 1];
    if (!ring) return nullptr;
    return ring + static_cast<size_t>(info->slotSize) * slot;
}

uint8_t TimeQualityFromSyncStatus(uint8_t syncStatus) {
    switch (syncStatus) {
        case kSyncFixOk: return kTimeQualitySynchronised;
        case kSyncNoFix: return kTimeQualityNoFix;
        case kSyncCommError: return kTimeQualityNoCommunication;
        default: return kTimeQualityNoSource;
    }
}

void ApplyTimeCorrection(TimeStamp& time, double correctionSeconds) {
    if (correctionSeconds > 0) AddSeconds(time, correctionSeconds);
    else if (correctionSeconds < 0) SubtractSeconds(time, std::fabs(correctionSeconds));
}

}  // namespace tremora
