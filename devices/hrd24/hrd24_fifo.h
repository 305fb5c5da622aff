#pragma once
// The sample queues between the reader, which puts every data packet's
// samples into its channel's queue, and the device thread, which takes one
// second of every channel at once when each has one. A channel's time is
// always that of the sample at its read position. A sequence break or a full
// queue makes the reader start all queues afresh.
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

constexpr int kHrd24FifoChannels = 6;

struct Hrd24FifoChannel {
    std::vector<int32_t> samples;  // C values for an active channel
    uint16_t readIndex = 1;
    uint16_t writeIndex = 0;  // of the last sample written
    uint16_t count = 0;
    TimeStamp time;  // of the sample at readIndex
    uint32_t lastSequence = 0;
    bool reset = true;
    bool discontinuity = false;
};

struct Hrd24Fifo {
    std::mutex lock;
    int channels = 0;
    int rate = 0;
    uint16_t capacity = 0;  // C
    Hrd24FifoChannel channel[kHrd24FifoChannels];
};

enum class Hrd24Put { Stored = 0, NoRoom = 1, SequenceBreak = 2 };

// C = the larger of 80 x B + 5 and 5 x rate.
uint16_t Hrd24FifoCapacity(int bundles, int rate);
void StartHrd24Fifo(Hrd24Fifo& fifo, int channels, int rate, int bundles);
// Channel c is 0-based.
Hrd24Put PutHrd24Samples(Hrd24Fifo& fifo, int c, const TimeStamp& time, uint32_t sequence,
                         const std::vector<int32_t>& samples);
// One second (rate samples) of channel c; false when fewer are queued.
bool GetHrd24Second(Hrd24Fifo& fifo, int c, TimeStamp& time, int32_t* samples, bool& discontinuity);
// Every active channel holds a second.
bool Hrd24FifoAllReady(Hrd24Fifo& fifo);

struct Hrd24Second {
    TimeStamp time;
    bool discontinuity = false;
    std::vector<int32_t> samples;
};
// One second of every active channel, taken at once (the reader may start
// the queues afresh at any moment); false, taking nothing, unless every
// channel holds one.
bool TakeHrd24Seconds(Hrd24Fifo& fifo, Hrd24Second (&seconds)[kHrd24FifoChannels]);
// Every channel back to its starting state.
void ResetHrd24Fifo(Hrd24Fifo& fifo);

}  // namespace tremora
