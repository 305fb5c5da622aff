#pragma once
// The ring-buffer thread of one channel: it queues the channel's blocks and
// writes them in passes into the current file of the ring, moves on when a
// file is full or the data were interrupted, keeps RingBuffer.sts current
// after every pass and, at start-up, rescues a file that an earlier run left
// half-written. The channel creates it through StartRingBufferThread
// (channels/channel_ringbuffer.h) with its start block.
#include "channels/channel_ringbuffer.h"

namespace tremora {

}  // namespace tremora
