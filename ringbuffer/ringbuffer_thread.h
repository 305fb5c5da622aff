#pragma once
// The ring buffer of one channel: the channel's blocks are queued and
// written in passes into the current file of the ring, which moves on when a
// file is full or the data were interrupted; RingBuffer.sts is kept current
// after every pass and, at start-up, a file that an earlier run left
// half-written is rescued. The channel creates it through the starter it was
// lent (channels/channel_ringbuffer.h), StartRingBufferThread, with its start block and writes its blocks
// itself through the ring's block writer; the ring's own thread serves
// starts, stops, the editor, questions and subscriptions.
//
// Published to subscribers (wParam = the thread's id): TM_RB_DATA_WRITTEN
// (lParam 0) after a pass that wrote samples, TM_RB_NEW_FILE (the file now
// open), TM_RB_FILE_DONE (the completed file), TM_RB_HALTED (recording ended
// by an open or write error).
#include <cstdint>
#include <string>
#include <vector>

#include "channels/channel_ringbuffer.h"
#include "platform/runtime.h"

namespace tremora {

// The file number that TM_RB_NEW_FILE and TM_RB_FILE_DONE carry.
inline uint32_t RingFileNumber(const Message& m) { return static_cast<uint32_t>(m.lParam); }

constexpr uint32_t kRingQueueBytes = 22528;
constexpr uint32_t kRingWriteThreshold = 20480;

// "Channel" + number "%02u" + " ringbuffer".
std::string RingBufferThreadName(uint8_t channelNumber);
// The first write pass of a channel after TM_START, in KB: 5 to 20 by channel
// number, so that channels started together do not all write at once.
uint32_t FirstWriteThresholdKB(uint8_t channelNumber);

// Creates the ring-buffer thread and waits for its ready event; returns its
// thread id, 0 when no ring-buffer thread could be created. With a writer,
// it is given the ring's block writer (left empty without a thread).
ThreadId StartRingBufferThread(const RingBufferStartInfo& info, RingBlockWriter* writer = nullptr);

}  // namespace tremora
