#pragma once
// The ring-buffer thread of one channel: it queues the channel's blocks and
// writes them in passes into the current file of the ring, moves on when a
// file is full or the data were interrupted, keeps RingBuffer.sts current
// after every pass and, at start-up, rescues a file that an earlier run left
// half-written.
#include <cstdint>
#include <string>

#include "platform/runtime.h"

namespace tremora {

// Filled by the channel thread; the new thread copies it.
struct RingBufferStartInfo {
    WindowHandle frameWindow = 0;
    ThreadId registryThread = 0;
    ThreadId channelThread = 0;  // the parent
    std::string ringDir;         // RingBuffer.sts and the data files
    std::string channelDir;      // RingBuffer.cnf
    uint8_t deviceChannel = 0;
    uint8_t channelNumber = 0;   // 1..208
    std::string networkName;
    std::string station;         // at most 5 characters
    std::string component;       // 4 characters
    uint16_t blockDuration = 0;  // ms of signal in one block
    uint16_t samplesPerBlock = 0;
    uint16_t slotSize = 0;       // 43-byte block header plus 4 bytes per sample
    uint16_t sampleRate = 0;
    const uint8_t* blockMemory = nullptr;  // slot i at blockMemory + i * slotSize
    uint32_t slotCount = 0;      // slots in the block memory; 0: not checked
    EventHandle readyEvent = nullptr;  // signalled when start-up is done
};

}  // namespace tremora
