#pragma once
// Creating a ring: pre-allocated data files that claim their disk space up
// front, a fresh RingBuffer.sts and the RingBuffer.cnf, with progress shown.
#include "ringbuffer/progress.h"
#include "ringbuffer/ring_files.h"
#include "ringbuffer/ringbuffer_thread.h"

namespace tremora {

// 1 on success, 0 on failure (the ring-buffer directory is then partly created).
// Uses ringDir, channelDir and sampleRate of the start block; progress may be empty.
int CreateRing(const RingBufferStartInfo& start, const RingBufferConfig& config, RingBufferStatus& status,
               const ProgressSink& progress);

}  // namespace tremora
