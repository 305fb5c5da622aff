#pragma once
// The one place where a channel creates its ring-buffer thread. The ring
// buffer is a layer above the channels: it lends its start function to them
// (SetRingBufferStarter) before the first channel starts.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/runtime.h"

namespace tremora {

// The start block a channel hands to its new ring-buffer thread.
struct RingBufferStartInfo {
    ThreadId channelThread = 0;  // the ring buffer's parent
    std::string ringDir;         // RngBufDir/ChannelNN: RingBuffer.sts and the data files
    std::string channelDir;      // ChannelsDir/ChannelNN: RingBuffer.cnf
    uint8_t deviceChannel = 0;
    uint8_t channelNumber = 0;
    std::string networkName;
    std::string station;
    std::string component;
    uint16_t blockDuration = 0;
    uint16_t samplesPerBlock = 0;
    uint16_t slotSize = 0;
    uint16_t sampleRate = 0;
    uint8_t* blockMemory = nullptr;
    uint32_t slotCount = 0;  // slots in the block memory; 0: indices not checked
};

// Writes the block in a slot of the channel's block memory into the ring
// before it returns, on the calling thread: the channel's side, which hands
// over its blocks in their order. The ring's own thread serves everything
// else (start, stop, the editor, questions, subscriptions).
using RingBlockWriter = std::function<void(uint32_t slot)>;

// Creates the ring-buffer thread and waits for its ready event; returns its
// thread id, 0 when no ring-buffer thread could be created. With a writer,
// it is given the ring's block writer (left empty without a thread).
using RingBufferStarter = ThreadId (*)(const RingBufferStartInfo& info, RingBlockWriter* writer);
void SetRingBufferStarter(RingBufferStarter starter);
// The channel's call: 0 while no starter was lent.
ThreadId StartChannelRingBuffer(const RingBufferStartInfo& info, RingBlockWriter* writer);

}  // namespace tremora
