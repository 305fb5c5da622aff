#pragma once
// Finding fixed-length frames that begin with known sync bytes in a serial
// byte stream, for digitizers that send each frame as one burst. Once a good
// frame was found the next one is expected right behind it, so that a frame
// damaged even in its sync bytes is still taken (and stored as a gap); after a
// bad frame, and at the start, the stream is searched for the sync bytes and
// only a frame that passes its check counts, since the sync bytes also occur
// inside samples. A frame in step that fails its check is only taken for a
// damaged frame when no good frame begins at sync bytes inside it: otherwise
// it was line noise between two frames, and skipping it loses nothing. A
// pause in the stream ends a burst: what is buffered then is a cut frame and
// is dropped. Pure: no port, thread or clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tremora {

struct FrameFinder {
    std::string sync;
    size_t length = 0;
    bool locked = false;  // the previous frame was good and the stream is in step
    // While the frame in step at the front failed its check: where a later
    // frame that might begin inside it is being checked (0 otherwise).
    size_t probe = 0;
    std::vector<uint8_t> buffer;
};

// Where the sync bytes (or the start of them, at the end of the buffer)
// stand next after from and before end; 0 if nowhere.
size_t NextSyncBefore(const std::vector<uint8_t>& buffer, const std::string& sync, size_t from, size_t end);

void StartFrameFinder(FrameFinder& finder, const std::string& sync, size_t length);
void AppendToFrameFinder(FrameFinder& finder, const uint8_t* bytes, size_t size);
// Bytes still missing before the frame at the front is complete (at least 1):
// the size of the next read, so that a read ends where a frame ends.
size_t FrameBytesWanted(FrameFinder& finder);
// True when a whole frame candidate is in: at the front, or the later one
// being checked.
bool FrameCandidateReady(FrameFinder& finder);
const uint8_t* FrameCandidate(const FrameFinder& finder);
// Tells the finder whether the candidate passed its check. True when a frame
// stands at the front (good, or bad but in step: a damaged frame); it stays
// there until DropFrame. False: a false start while searching, already
// skipped, or a later candidate to check next.
bool KeepFrameCandidate(FrameFinder& finder, bool good);
void DropFrame(FrameFinder& finder, bool good);
// The stream paused: drops what is buffered and returns its size. When that
// was not 0 (a cut frame), the next frame is searched for.
size_t FrameFinderPause(FrameFinder& finder);

}  // namespace tremora
