#pragma once
// The assembly queues between the reader, which cuts every block into
// one-second items of its stream's channel, and the device thread, which
// writes a slot whenever every channel has its next second. A stream that
// falls silent holds the others back until it delivers again.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "core/timestamp.h"
#include "devices/dm24/dm24_format.h"

namespace tremora {

constexpr int kDm24QueueChannels = 6;
// Seconds a channel may queue while another is silent; beyond that the
// block's data are lost and the reader says so.
constexpr size_t kDm24MaxQueuedSeconds = 3600;

struct Dm24Item {
    bool fix = false;
    bool discontinuity = false;
    TimeStamp time;
    std::vector<int32_t> samples;
};

struct Dm24Queue {
    std::mutex lock;
    int channels = 0;
    int rate = 0;
    bool fix = false;  // the digitizer's GPS fix, for the items queued next
    std::deque<Dm24Item> items[kDm24QueueChannels];
    bool first[kDm24QueueChannels] = {};
};

void StartDm24Queue(Dm24Queue& queue, int channels, int rate);
// Every queue empty, every channel's next item flagged as a discontinuity.
void ClearDm24Queue(Dm24Queue& queue);
void SetDm24QueueFix(Dm24Queue& queue, bool fix);
// Queues the block's seconds for channel c (0-based); false when the queue is
// full (the block's data are lost).
bool QueueDm24Block(Dm24Queue& queue, int channel, const Dm24Block& block);
// The oldest item of every channel, when every channel has one.
bool TakeDm24Second(Dm24Queue& queue, Dm24Item (&items)[kDm24QueueChannels]);

}  // namespace tremora
