/*
 * Cuts fixed-length frames out of a byte stream held in one buffer. Callers append what they read,
 * test the candidate at the front, report the result and drop the frame. The locked flag chooses
 * whether the front is taken as it stands or first searched for the sync bytes.
 */
#include "devices/framework/frame_finder.h"

#include <algorithm>

namespace tremora {
namespace {

// Moves the front to the first place where the sync bytes (or the start of
// them, at the end of the buffer) stand.
void Search(FrameFinder& f) {
    std::vector<uint8_t>& b = f.buffer;
    const size_t n = f.sync.size();
    size_t at = 0;
    for (; at < b.size(); ++at) {
        // Near the end fewer bytes are compared: with sync "AB" and buffer "xA", the "A" stays
        // until its successor arrives. Without any match the buffer is emptied.
        const size_t compare = std::min(n, b.size() - at);
        if (std::equal(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + compare), f.sync.begin(),
                       [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); }))
            break;
    }
    b.erase(b.begin(), b.begin() + static_cast<long>(at));
}

}  // namespace

void StartFrameFinder(FrameFinder& finder, const std::string& sync, size_t length) {
    finder.sync = sync;
    // Longer than the sync, hence at least 1, so a ready candidate is never an empty buffer.
    finder.length = std::max(length, sync.size() + 1);
    finder.locked = false;
    finder.buffer.clear();
    finder.buffer.reserve(2 * finder.length);
}

void AppendToFrameFinder(FrameFinder& finder, const uint8_t* bytes, size_t size) {
    finder.buffer.insert(finder.buffer.end(), bytes, bytes + size);
}

size_t FrameBytesWanted(FrameFinder& finder) {
    if (!finder.locked) Search(finder);
    // With length 100 and 30 bytes buffered this is 70.
    return finder.buffer.size() >= finder.length ? 1 : finder.length - finder.buffer.size();
}

bool FrameCandidateReady(FrameFinder& finder) {
    if (!finder.locked) Search(finder);
    return finder.buffer.size() >= finder.length;
}

const uint8_t* FrameCandidate(const FrameFinder& finder) { return finder.buffer.data(); }

bool KeepFrameCandidate(FrameFinder& finder, bool good) {
    if (good || finder.locked) return true;
    // Just one byte goes, because the real frame may begin inside the rejected one.
    finder.buffer.erase(finder.buffer.begin());
    return false;
}

void DropFrame(FrameFinder& finder, bool good) {
    // Bytes behind the frame stay as the start of the next.
    const size_t n = std::min(finder.length, finder.buffer.size());
    finder.buffer.erase(finder.buffer.begin(), finder.buffer.begin() + static_cast<long>(n));
    finder.locked = good;
}

size_t FrameFinderPause(FrameFinder& finder) {
    const size_t dropped = finder.buffer.size();
    finder.buffer.clear();
    // A pause between whole frames keeps the stream in step.
    if (dropped != 0) finder.locked = false;
    return dropped;
}

}  // namespace tremora
