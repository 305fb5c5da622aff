/*
 * Cuts fixed-length frames out of a byte buffer that the caller fills and drains. Bytes are
 * appended, a candidate is offered once complete, and the caller's verdict in KeepFrameCandidate
 * decides whether it stands, is skipped or gives way to a later start. After a true verdict the
 * caller reads the frame and then calls DropFrame, whose own verdict sets whether the next frame
 * is expected in step or searched for.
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
        // With fewer bytes left than the sync has, only those are compared; while unlocked, the
        // next call tests them again with more data.
        const size_t compare = std::min(n, b.size() - at);
        if (std::equal(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + compare), f.sync.begin(),
                       [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); }))
            break;
    }
    b.erase(b.begin(), b.begin() + static_cast<long>(at));
}

size_t NextSyncInFront(const FrameFinder& f, size_t from) { return NextSyncBefore(f.buffer, f.sync, from, f.length); }

}  // namespace

size_t NextSyncBefore(const std::vector<uint8_t>& b, const std::string& sync, size_t from, size_t end) {
    // Starting past from means offset 0 is never a result, which leaves 0 free to mean none.
    for (size_t at = from + 1; at < end && at < b.size(); ++at) {
        const size_t compare = std::min(sync.size(), b.size() - at);
        if (std::equal(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + compare), sync.begin(),
                       [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); }))
            return at;
    }
    return 0;
}

void StartFrameFinder(FrameFinder& finder, const std::string& sync, size_t length) {
    finder.sync = sync;
    finder.length = std::max(length, sync.size() + 1);
    finder.locked = false;
    finder.probe = 0;
    finder.buffer.clear();
    finder.buffer.reserve(3 * finder.length);
}

void AppendToFrameFinder(FrameFinder& finder, const uint8_t* bytes, size_t size) {
    finder.buffer.insert(finder.buffer.end(), bytes, bytes + size);
}

size_t FrameBytesWanted(FrameFinder& finder) {
    if (!finder.locked) Search(finder);
    // With length 100, probe 40 and 100 bytes buffered, 40 more are wanted.
    const size_t end = finder.probe + finder.length;
    return finder.buffer.size() >= end ? 1 : end - finder.buffer.size();
}

bool FrameCandidateReady(FrameFinder& finder) {
    if (!finder.locked) Search(finder);
    return finder.buffer.size() >= finder.probe + finder.length;
}

// The pointer goes into the buffer, so appending or dropping bytes can invalidate it.
const uint8_t* FrameCandidate(const FrameFinder& finder) { return finder.buffer.data() + finder.probe; }

bool KeepFrameCandidate(FrameFinder& finder, bool good) {
    if (finder.probe != 0) {
        if (good) {
            // What stood before it was noise.
            finder.buffer.erase(finder.buffer.begin(), finder.buffer.begin() + static_cast<long>(finder.probe));
            finder.probe = 0;
            return true;
        }
        finder.probe = NextSyncInFront(finder, finder.probe);
        return finder.probe == 0;  // none left: the frame at the front is damaged
    }
    if (good) return true;
    // The front stays buffered while later starts are tried, since it is the damaged frame if they
    // all fail.
    if (finder.locked) {
        finder.probe = NextSyncInFront(finder, 0);
        return finder.probe == 0;
    }
    // Removing one byte keeps the next search from stopping at the same false start.
    finder.buffer.erase(finder.buffer.begin());
    return false;
}

void DropFrame(FrameFinder& finder, bool good) {
    const size_t n = std::min(finder.length, finder.buffer.size());
    finder.buffer.erase(finder.buffer.begin(), finder.buffer.begin() + static_cast<long>(n));
    finder.locked = good;
    finder.probe = 0;
}

size_t FrameFinderPause(FrameFinder& finder) {
    const size_t dropped = finder.buffer.size();
    finder.buffer.clear();
    finder.probe = 0;
    // A pause between whole frames keeps the stream in step.
    if (dropped != 0) finder.locked = false;
    return dropped;
}

}  // namespace tremora
