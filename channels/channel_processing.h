#pragma once
// What a channel does with each block, apart from its thread: the copy into
// the block memory, the running mean, the filter, the STA/LTA detector, and
// the look-up of a time window among the slots held.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "channels/channel_filter.h"
#include "channels/channel_types.h"

namespace tremora {

struct ChannelConfig;

enum class DetectorChange { None, SwitchedOn, SwitchedOff };

struct ChannelProcessing {
    // Geometry, from the device.
    uint16_t samplesPerBlock = 0;
    uint16_t slotSize = 0;
    uint16_t blockDuration = 0;  // milliseconds
    uint16_t sampleRate = 0;
    uint32_t slotCount = 0;
    std::unique_ptr<uint8_t[]> memory;
    std::vector<double> work;  // samplesPerBlock doubles

    // Options, from Channel.cnf.
    bool filtering = false;  // only when the design succeeded
    bool recordFiltered = false;
    bool detector = false;
    FilterCoefficients filter;
    FilterState filterState;
    double triggerRatio = 0, detriggerRatio = 0;
    double staN = 0, ltaN = 0;
    uint32_t warmupBlocks = 1;
    uint32_t meanBlocks = 0;

    // Where the next block goes.
    uint32_t writeIndex = 0;
    uint32_t lastIndex = 0;
    bool wrapped = false;

    double mean = 0, meanSum = 0;
    double sta = 0, lta = 0, staSum = 0;
    bool triggered = false;

    MemoryInfo Memory() const;
    bool HasBlocks() const { return wrapped || writeIndex > 0; }
};

// (60000 / blockDuration) x minutes; 0 for a block length no memory can hold.
uint32_t ChannelSlotCount(uint16_t blockDuration, uint8_t memoryMinutes);

// Sizes the memory for the device's geometry (zero-filled) and takes the
// options. False when the memory cannot be had.
bool PrepareChannelProcessing(ChannelProcessing& p, uint16_t samplesPerBlock, uint16_t slotSize,
                              uint16_t blockDuration, uint16_t sampleRate, const ChannelConfig& config);
// The design of the configured filter; false (and filtering off) when the
// corners cannot be served at this sample rate.
bool PrepareChannelFilter(ChannelProcessing& p, double lowHz, double highHz);

// A new run: the memory starts over and the averages from zero. The filter
// state is kept, as a stop and start leave the signal continuous.
void ResetChannelRun(ChannelProcessing& p);

struct BlockOutcome {
    uint32_t slot = 0;  // where the block was stored
    DetectorChange change = DetectorChange::None;
};

// Copies the device's block into the next slot and processes it there.
BlockOutcome ProcessBlock(ChannelProcessing& p, const uint8_t* deviceSlot);

// Sum of the block's samples over their count (in 64 bits, so that large
// counts cannot wrap).
double BlockMean(const uint8_t* slot, uint16_t samplesPerBlock);

// The contiguous stretch of held slots that covers range.start to range.end;
// false when none does.
bool LocateSlots(const ChannelProcessing& p, SlotRange& range);

}  // namespace tremora
