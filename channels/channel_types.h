#pragma once
// What a channel tells the components that read its data: the layout of its
// block memory and the records its queries fill in.
//
// Block memory: slotCount slots of slotSize bytes, slot i at
// blockMemory + i * slotSize. Each slot holds one SampleBlock exactly as the
// device laid it out (the 43-byte header, then samplesPerBlock signed 32-bit
// samples), with the channel's mean, trigger flag and trigger offset written
// into the header. Consumers are sent slot indices and read in place: a slot
// stays as it is until the channel has written slotCount further blocks.
#include <cstddef>
#include <cstdint>

#include "core/timestamp.h"
#include "platform/runtime.h"

namespace tremora {

struct DeviceInfo;

// TM_GET_MEMORY_INFO fills this at the request's data.
struct MemoryInfo {
    uint8_t* blockMemory = nullptr;
    uint32_t slotCount = 0;
    uint16_t slotSize = 0;
    uint16_t blockDuration = 0;  // milliseconds
    uint16_t samplesPerBlock = 0;
    uint16_t sampleRate = 0;
};

// The slot's first byte, or null for an index outside the memory.
inline uint8_t* ChannelSlot(const MemoryInfo& memory, uint32_t slot) {
    if (!memory.blockMemory || slot >= memory.slotCount) return nullptr;
    return memory.blockMemory + static_cast<size_t>(memory.slotSize) * slot;
}

// TM_GET_CHANNEL_INFO fills this at the request's data.
struct ChannelInfo {
    char name[11] = {};  // "Channel01"; channels from 100 on need the eleventh byte
    uint8_t number = 0;
    char station[6] = {};
    char component[5] = {};
    uint32_t triggerEnabled = 0;
    float staLength = 0;
    float ltaLength = 0;
    uint32_t filterEnabled = 0;
    float filterLow = 0;
    float filterHigh = 0;
    uint32_t ringBufferEnabled = 0;
    ThreadId deviceThread = 0;
    char deviceName[65] = {};
    uint8_t deviceChannel = 0;
    const DeviceInfo* deviceInfo = nullptr;  // the channel's copy, valid while the channel lives
};

// TM_GET_CHANNEL_STATE fills this at the request's data.
struct ChannelState {
    uint32_t running = 0;
    uint32_t lastIndex = 0;
    double lta = 0;
    double sta = 0;
    int32_t mean = 0;  // rounded half away from zero
};

// TM_GET_SLOTS: start and end hold the wanted window on the way in; the
// answer (status 1) is the stretch of contiguous slots that covers it.
struct SlotRange {
    TimeStamp start;
    TimeStamp end;
    uint32_t startIndex = 0;
    uint32_t endIndex = 0;
    uint32_t count = 0;
};

}  // namespace tremora
