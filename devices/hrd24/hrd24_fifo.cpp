/*
 * Implements one ring buffer per channel, all guarded by a single mutex. A put checks room and
 * sequence before it stores anything, then recalculates the time of the oldest queued sample from
 * the new packet's time; a take removes exactly one second and moves that time on. StartHrd24Fifo
 * must run before the first put, as it sizes the rings. The static helpers expect the lock to be
 * held already, because std::mutex cannot be locked twice by the same thread.
 */
#include "devices/hrd24/hrd24_fifo.h"

#include <algorithm>

#include "platform/clock.h"

namespace tremora {
namespace {

void ResetChannel(Hrd24FifoChannel& ch) {
    // The write index is advanced before each store, so the first sample lands at 1, where reading
    // begins.
    ch.readIndex = 1;
    ch.writeIndex = 0;
    ch.count = 0;
    ch.time = TimeStamp{};
    ch.lastSequence = 0;
    // Makes the next put accept any sequence number and mark the channel as discontinuous.
    ch.reset = true;
    ch.discontinuity = false;
}

}  // namespace

uint16_t Hrd24FifoCapacity(int bundles, int rate) {
    // A bundle yields at most 16 samples, so 80 per bundle is room for five fully packed packets.
    // With 7 bundles at 50 hz the capacity is max(565, 250) = 565. The upper limit keeps it within
    // the 16-bit indexes and count.
    return static_cast<uint16_t>(std::min(65535, std::max(80 * bundles + 5, 5 * rate)));
}

void StartHrd24Fifo(Hrd24Fifo& fifo, int channels, int rate, int bundles) {
    std::lock_guard<std::mutex> lock(fifo.lock);
    fifo.channels = std::clamp(channels, 0, kHrd24FifoChannels);
    fifo.rate = rate;
    fifo.capacity = Hrd24FifoCapacity(bundles, rate);
    for (int c = 0; c < kHrd24FifoChannels; ++c) {
        ResetChannel(fifo.channel[c]);
        fifo.channel[c].samples.assign(c < fifo.channels ? fifo.capacity : 0, 0);
    }
}

Hrd24Put PutHrd24Samples(Hrd24Fifo& fifo, int c, const TimeStamp& time, uint32_t sequence,
                         const std::vector<int32_t>& samples) {
    std::lock_guard<std::mutex> lock(fifo.lock);
    if (c < 0 || c >= fifo.channels || fifo.capacity == 0) return Hrd24Put::NoRoom;
    Hrd24FifoChannel& ch = fifo.channel[c];
    // Tested before any state changes, so a refused packet leaves the queue and its last sequence
    // number as they were.
    if (size_t(fifo.capacity - ch.count) < samples.size()) return Hrd24Put::NoRoom;
    if (ch.reset) {
        ch.lastSequence = sequence;
        ch.discontinuity = true;
    } else if (sequence != ch.lastSequence + 1) {
        // Nothing of this packet is stored, and the queue goes on refusing later numbers until it
        // is reset.
        return Hrd24Put::SequenceBreak;
    } else {
        ch.lastSequence = sequence;
    }
    // In whole microseconds, rounded to the millisecond: the queue's time must
    // not lose a millisecond to floating point with every packet.
    const int64_t back = (int64_t(ch.count) * 1000000 + fifo.rate / 2) / fifo.rate;
    ch.time = MicrosToTimeStamp((TimeStampToMicros(time) - back + 500) / 1000 * 1000);
    for (int32_t s : samples) {
        ch.writeIndex = static_cast<uint16_t>((ch.writeIndex + 1) % fifo.capacity);
        ch.samples[ch.writeIndex] = s;
    }
    ch.count = static_cast<uint16_t>(ch.count + samples.size());
    ch.reset = false;
    return Hrd24Put::Stored;
}

static bool GetLocked(Hrd24Fifo& fifo, int c, TimeStamp& time, int32_t* samples, bool& discontinuity) {
    if (c < 0 || c >= fifo.channels) return false;
    Hrd24FifoChannel& ch = fifo.channel[c];
    if (fifo.rate <= 0 || ch.count < fifo.rate) return false;
    for (int i = 0; i < fifo.rate; ++i) {
        samples[i] = ch.samples[ch.readIndex];
        ch.readIndex = static_cast<uint16_t>((ch.readIndex + 1) % fifo.capacity);
    }
    time = ch.time;
    discontinuity = ch.discontinuity;
    ch.count = static_cast<uint16_t>(ch.count - fifo.rate);
    // Only the first second taken after a reset carries the mark.
    ch.discontinuity = false;
    NextSecond(ch.time);
    return true;
}

static bool AllReadyLocked(const Hrd24Fifo& fifo) {
    if (fifo.channels == 0 || fifo.rate <= 0) return false;
    for (int c = 0; c < fifo.channels; ++c)
        if (fifo.channel[c].count < fifo.rate) return false;
    return true;
}

bool GetHrd24Second(Hrd24Fifo& fifo, int c, TimeStamp& time, int32_t* samples, bool& discontinuity) {
    std::lock_guard<std::mutex> lock(fifo.lock);
    return GetLocked(fifo, c, time, samples, discontinuity);
}

bool Hrd24FifoAllReady(Hrd24Fifo& fifo) {
    std::lock_guard<std::mutex> lock(fifo.lock);
    return AllReadyLocked(fifo);
}

bool TakeHrd24Seconds(Hrd24Fifo& fifo, Hrd24Second (&seconds)[kHrd24FifoChannels]) {
    std::lock_guard<std::mutex> lock(fifo.lock);
    if (!AllReadyLocked(fifo)) return false;
    // AllReadyLocked has already proved that each take succeeds, so the results are not tested.
    // Entries beyond the active channels stay untouched.
    for (int c = 0; c < fifo.channels; ++c) {
        seconds[c].samples.resize(size_t(fifo.rate));
        GetLocked(fifo, c, seconds[c].time, seconds[c].samples.data(), seconds[c].discontinuity);
    }
    return true;
}

void ResetHrd24Fifo(Hrd24Fifo& fifo) {
    std::lock_guard<std::mutex> lock(fifo.lock);
    // The rings keep their size and old values; a count of 0 makes those values unreachable.
    for (Hrd24FifoChannel& ch : fifo.channel) ResetChannel(ch);
}

}  // namespace tremora
