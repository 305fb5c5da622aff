/*
 * Holds decoded seconds per channel until a whole set can be taken. A start sets the channel count
 * and rate, QueueDm24Block cuts blocks into items, and TakeDm24Second removes one item from each
 * channel in use. Every function holds the queue's lock throughout, so none of them may call
 * another.
 */
#include "devices/dm24/dm24_queue.h"

#include <algorithm>

namespace tremora {

void StartDm24Queue(Dm24Queue& queue, int channels, int rate) {
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.channels = std::clamp(channels, 0, kDm24QueueChannels);
    queue.rate = rate;
    queue.fix = false;
    for (int c = 0; c < kDm24QueueChannels; ++c) {
        queue.items[c].clear();
        queue.first[c] = true;
    }
}

// Unlike a start, this keeps the channel count, the rate and the fix.
void ClearDm24Queue(Dm24Queue& queue) {
    std::lock_guard<std::mutex> guard(queue.lock);
    for (int c = 0; c < kDm24QueueChannels; ++c) {
        queue.items[c].clear();
        queue.first[c] = true;
    }
}

void SetDm24QueueFix(Dm24Queue& queue, bool fix) {
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.fix = fix;
}

bool QueueDm24Block(Dm24Queue& queue, int c, const Dm24Block& block) {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (c < 0 || c >= queue.channels || queue.rate <= 0) return true;
    std::deque<Dm24Item>& items = queue.items[c];
    // All or nothing: with 3599 seconds queued a two-second block is refused whole, while a
    // one-second block still fits.
    if (items.size() + size_t(block.seconds) > kDm24MaxQueuedSeconds) return false;
    // A block that does not follow the seconds still queued leaves a hole; a
    // block into an empty queue is taken as it comes.
    bool hole = false;
    if (!items.empty()) {
        TimeStamp expected = items.front().time;
        AddSeconds(expected, static_cast<double>(items.size()));
        hole = CompareTime(block.time, expected) != 0;
    }
    for (int i = 0; i < block.seconds; ++i) {
        Dm24Item item;
        item.fix = queue.fix;
        item.time = block.time;
        AddSeconds(item.time, i);
        // The slices use queue.rate, but block.seconds was counted with the block's own rate, so
        // callers must pass only blocks of the queue's rate.
        item.samples.assign(block.samples.begin() + ptrdiff_t(i) * queue.rate,
                            block.samples.begin() + ptrdiff_t(i + 1) * queue.rate);
        item.discontinuity = queue.first[c] || (i == 0 && hole);
        queue.first[c] = false;
        items.push_back(std::move(item));
    }
    return true;
}

bool TakeDm24Second(Dm24Queue& queue, Dm24Item (&out)[kDm24QueueChannels]) {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.channels == 0) return false;
    // Every channel is checked before anything is removed, so a false result leaves the queues and
    // out untouched.
    for (int c = 0; c < queue.channels; ++c)
        if (queue.items[c].empty()) return false;
    for (int c = 0; c < queue.channels; ++c) {
        out[c] = std::move(queue.items[c].front());
        queue.items[c].pop_front();
    }
    return true;
}

}  // namespace tremora
