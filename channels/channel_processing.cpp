/*
 * Stores device blocks in a circular memory of slots and works on each one there.
 * PrepareChannelProcessing must succeed before ProcessBlock is called, PrepareChannelFilter is
 * optional, and ResetChannelRun begins a run. ProcessBlock updates the running mean, filters, runs
 * the detector and then advances writeIndex. LocateSlots reads the same indices to find a time
 * window in the slots held. Nothing here locks, so the calls on one ChannelProcessing must not
 * overlap.
 */
#include "channels/channel_processing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "channels/channel_config.h"
#include "core/byteorder.h"
#include "devices/framework/sample_block.h"

namespace tremora {

MemoryInfo ChannelProcessing::Memory() const {
    MemoryInfo m;
    m.blockMemory = memory.get();
    m.slotCount = memory ? slotCount : 0;
    m.slotSize = slotSize;
    m.blockDuration = blockDuration;
    m.samplesPerBlock = samplesPerBlock;
    m.sampleRate = sampleRate;
    return m;
}

// The division drops a partial block: 7000 ms gives 8 slots a minute, so 10 minutes give 80. The
// largest result, 60000 x 255, fits in 32 bits.
uint32_t ChannelSlotCount(uint16_t blockDuration, uint8_t memoryMinutes) {
    if (blockDuration == 0 || blockDuration > 60000) return 0;
    return (60000u / blockDuration) * memoryMinutes;
}

bool PrepareChannelProcessing(ChannelProcessing& p, uint16_t samplesPerBlock, uint16_t slotSize,
                              uint16_t blockDuration, uint16_t sampleRate, const ChannelConfig& config) {
    p.samplesPerBlock = samplesPerBlock;
    p.slotSize = slotSize;
    p.blockDuration = blockDuration;
    p.sampleRate = sampleRate;
    p.slotCount = ChannelSlotCount(blockDuration, config.memoryMinutes);
    p.memory.reset();
    p.work.clear();
    if (p.slotCount == 0 || samplesPerBlock == 0 || slotSize < SampleBlockSize(samplesPerBlock)) return false;

    // The product is formed in size_t because slot count times slot size can exceed 32 bits.
    p.memory.reset(new (std::nothrow) uint8_t[static_cast<size_t>(p.slotCount) * slotSize]());
    if (!p.memory) return false;
    try {
        p.work.assign(samplesPerBlock, 0.0);
    } catch (const std::bad_alloc&) {
        p.memory.reset();
        return false;
    }

    p.recordFiltered = config.recordFiltered != 0;
    p.detector = config.triggerEnabled != 0;
    p.meanBlocks = 0;
    if (p.detector) {
        const double samplesPerSecond = samplesPerBlock / (blockDuration * 0.001);
        // Five seconds of blocks, but at least one: 1000 ms blocks give 5, 6000 ms blocks give 0
        // and are raised to 1.
        p.warmupBlocks = std::max(1u, static_cast<uint32_t>(5000.0 / blockDuration));
        // The number of blocks averaged plainly before the mean turns into a sliding one: 100
        // samples per block give 1000 / 100 + 1 = 11.
        p.meanBlocks = std::min<uint32_t>(1000u / samplesPerBlock + 1, p.slotCount);
        // The window lengths become sample counts, as RunDetector updates its averages once per
        // sample: 2 s at 100 samples per second is 200.
        p.staN = config.staLength * samplesPerSecond;
        p.ltaN = config.ltaLength * samplesPerSecond;
        p.triggerRatio = config.triggerRatio;
        p.detriggerRatio = config.detriggerRatio;
        p.triggered = false;
    }
    return true;
}

bool PrepareChannelFilter(ChannelProcessing& p, double lowHz, double highHz) {
    const double sampleInterval = p.blockDuration * 0.001 / p.samplesPerBlock;
    p.filtering = FilterDesign(kFilterOrder, lowHz, highHz, sampleInterval, p.filter);
    p.filterState = FilterState{};
    return p.filtering;
}

// The slots keep their old contents; HasBlocks turns false, which hides them from LocateSlots
// until a new block is stored.
void ResetChannelRun(ChannelProcessing& p) {
    p.writeIndex = 0;
    p.lastIndex = 0;
    p.wrapped = false;
    p.mean = p.meanSum = 0;
    p.sta = p.staSum = p.lta = 0;
}

double BlockMean(const uint8_t* slot, uint16_t samplesPerBlock) {
    const uint8_t* s = slot + kSampleBlockHeaderSize;
    int64_t sum = 0;
    for (uint16_t i = 0; i < samplesPerBlock; ++i) sum += GetLE32s(s + 4 * i);
    return static_cast<double>(sum) / samplesPerBlock;
}

namespace {

// Clamps before the cast, since converting a double outside the int32_t range is undefined.
int32_t ToSample(double v) {
    v = RoundHalfAway(v);
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

// During the warm-up both averages get the mean absolute amplitude so far, so their ratio is 1
// when detection begins. Afterwards the block is scanned sample by sample up to the first change
// of state, so a block reports at most one change. It relies on writeIndex still naming the
// current block.
DetectorChange RunDetector(ChannelProcessing& p, SampleBlock& header) {
    const double* x = p.work.data();
    const uint16_t n = p.samplesPerBlock;
    if (p.writeIndex < p.warmupBlocks && !p.wrapped) {
        double sum = 0;
        for (uint16_t i = 0; i < n; ++i) sum += std::fabs(x[i]);
        p.staSum += sum / n;
        p.sta = p.lta = p.staSum / (p.writeIndex + 1);
        return DetectorChange::None;
    }
    const bool was = p.triggered;
    bool changed = false;
    uint32_t k = n;
    double sta = p.sta, lta = p.lta;
    for (uint16_t i = 0; i < n && !changed; ++i) {
        sta += (std::fabs(x[i]) - sta) / p.staN;
        if (p.triggered) {
            // While triggered the LTA follows 1000 times more slowly, so that
            // the event's own energy barely raises it.
            lta += (sta - lta) / (p.ltaN * 1000.0);
            if (sta / lta < p.detriggerRatio) {
                p.triggered = false;
                changed = true;
            }
        } else {
            lta += (sta - lta) / p.ltaN;
            if (sta / lta > p.triggerRatio) {
                p.triggered = true;
                changed = true;
            }
        }
        if (changed) k = i + 1u;
    }
    p.sta = sta;
    p.lta = lta;
    // A block is flagged if the trigger was on at its start or came on within it, which includes
    // the block where it goes off.
    if (!p.triggered && !was) return DetectorChange::None;
    header.triggerFlag = 1;
    if (p.triggered && !was) {
        header.triggerOffset = static_cast<uint16_t>((p.blockDuration / p.samplesPerBlock) * k);
        return DetectorChange::SwitchedOn;
    }
    return changed ? DetectorChange::SwitchedOff : DetectorChange::None;
}

}  // namespace

BlockOutcome ProcessBlock(ChannelProcessing& p, const uint8_t* deviceSlot) {
    uint8_t* slot = p.memory.get() + static_cast<size_t>(p.writeIndex) * p.slotSize;
    std::memcpy(slot, deviceSlot, p.slotSize);
    SampleBlock header = DecodeSampleBlockHeader(slot);
    uint8_t* samples = slot + kSampleBlockHeaderSize;
    const uint16_t n = p.samplesPerBlock;

    if (header.gap) {
        // A gap is filled with the running mean, which the gap itself does not alter. The step
        // through int32_t matters because converting a negative double straight to an unsigned
        // type is undefined.
        const uint32_t fill = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(p.mean)));
        for (uint16_t i = 0; i < n; ++i) PutLE32(samples + 4 * i, fill);
    } else {
        const double m = BlockMean(slot, n);
        if (p.writeIndex < p.meanBlocks && !p.wrapped) {
            p.meanSum += m;
            p.mean = p.meanSum / (p.writeIndex + 1);
        } else {
            // Each block moves the mean by 2 percent of the difference: from 100, a block mean of
            // 150 gives 101.
            p.mean += (m - p.mean) * 0.02;
        }
        header.mean = p.mean;
    }

    BlockOutcome outcome;
    outcome.slot = p.writeIndex;
    if (p.filtering || p.detector) {
        double* x = p.work.data();
        for (uint16_t i = 0; i < n; ++i) x[i] = GetLE32s(samples + 4 * i);
        if (p.filtering) {
            // Unless recordFiltered is set, the slot keeps the unfiltered samples and only the
            // detector sees the filtered ones in work.
            FilterBlock(x, n, p.filter, p.filterState);
            if (p.recordFiltered)
                for (uint16_t i = 0; i < n; ++i) PutLE32(samples + 4 * i, static_cast<uint32_t>(ToSample(x[i])));
        } else {
            // The band-pass removes a constant offset by itself; without it the mean is subtracted
            // here, or the offset would count as amplitude in STA and LTA.
            for (uint16_t i = 0; i < n; ++i) x[i] -= p.mean;
        }
        if (p.detector) outcome.change = RunDetector(p, header);
    }
    // Written back last, because the mean and the trigger fields were set only in the decoded
    // copy.
    EncodeSampleBlockHeader(header, slot);

    p.lastIndex = p.writeIndex;
    if (++p.writeIndex >= p.slotCount) {
        p.writeIndex = 0;
        p.wrapped = true;
    }
    return outcome;
}


// Scans from the oldest slot for the start, then extends forward until the newest slot, a
// discontinuity or a slot at or after range.end. With unbroken 1 s blocks from second 10 on, a
// request for 12.5 to 14.2 finds slot 13 as the first later one, steps back to 12 and takes 12, 13
// and 14, so the range becomes 12 to 15. On false, range is unchanged.
bool LocateSlots(const ChannelProcessing& p, SlotRange& range) {
    if (!p.memory || !p.HasBlocks()) return false;
    const MemoryInfo m = p.Memory();
    auto next = [&](uint32_t i) { return i + 1 >= p.slotCount ? 0 : i + 1; };
    auto previous = [&](uint32_t i) { return i == 0 ? p.slotCount - 1 : i - 1; };
    // Once the memory has wrapped, the slot after the newest is the oldest, as the next block will
    // overwrite it.
    const uint32_t oldest = p.wrapped ? next(p.lastIndex) : 0;
    const double blockSeconds = p.blockDuration * 0.001;

    uint32_t first = oldest;
    for (uint32_t i = oldest;; i = next(i)) {
        const uint8_t* slot = ChannelSlot(m, i);
        int order = CompareTime(SampleBlockTime(slot), range.start);
        if (order == 0) {
            first = i;
            break;
        }
        if (order > 0) {
            // The slot before holds the wanted start, unless the data broke off in between.
            first = (i == oldest || SampleBlockDiscontinuity(slot)) ? i : previous(i);
            break;
        }
        // The newest slot has been compared too, so every held slot begins before the wanted
        // start.
        if (i == p.lastIndex) return false;
    }
    const TimeStamp start = SampleBlockTime(ChannelSlot(m, first));
    if (CompareTime(start, range.end) > 0) return false;

    uint32_t count = 1, end = first;
    TimeStamp endTime;
    for (;;) {
        if (end == p.lastIndex) {
            endTime = SampleBlockTime(ChannelSlot(m, end));
            AddSeconds(endTime, blockSeconds);
            break;
        }
        const uint32_t following = next(end);
        const uint8_t* slot = ChannelSlot(m, following);
        if (SampleBlockDiscontinuity(slot)) {
            endTime = SampleBlockTime(ChannelSlot(m, end));
            AddSeconds(endTime, blockSeconds);
            break;
        }
        if (CompareTime(SampleBlockTime(slot), range.end) >= 0) {
            endTime = SampleBlockTime(slot);
            break;
        }
        end = following;
        ++count;
    }
    range.start = start;
    range.end = endTime;
    range.startIndex = first;
    range.endIndex = end;
    range.count = count;
    return true;
}

}  // namespace tremora
