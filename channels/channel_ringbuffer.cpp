#include "channels/channel_ringbuffer.h"

namespace tremora {

// Filled in by the ring buffer: until then a channel records to memory only.
ThreadId StartRingBufferThread(const RingBufferStartInfo& info) {
    (void)info;
    return 0;
}

}  // namespace tremora
