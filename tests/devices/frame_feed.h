#pragma once
// Feeds a byte stream to a FrameFinder in chunks of given sizes, the way a
// reader would, and collects the frames it is handed (a pause is a chunk of
// size 0).
#include <functional>
#include <string>
#include <vector>

#include "devices/framework/frame_finder.h"

namespace tremora::test {

struct FoundFrame {
    std::string bytes;
    bool good = false;
};

inline std::vector<FoundFrame> FeedFrames(const std::string& stream, const std::string& sync, size_t length,
                                          const std::function<bool(const uint8_t*)>& check,
                                          const std::vector<size_t>& chunks) {
    FrameFinder finder;
    StartFrameFinder(finder, sync, length);
    std::vector<FoundFrame> found;
    size_t at = 0, k = 0;
    while (at < stream.size()) {
        const size_t n = std::min(chunks[k++ % chunks.size()], stream.size() - at);
        if (n == 0) {
            FrameFinderPause(finder);
            continue;
        }
        AppendToFrameFinder(finder, reinterpret_cast<const uint8_t*>(stream.data() + at), n);
        at += n;
        while (FrameCandidateReady(finder)) {
            const uint8_t* p = FrameCandidate(finder);
            const bool good = check(p);
            if (!KeepFrameCandidate(finder, good)) continue;
            found.push_back({std::string(reinterpret_cast<const char*>(p), length), good});
            DropFrame(finder, good);
        }
    }
    return found;
}

}  // namespace tremora::test
