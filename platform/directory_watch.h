#pragma once
// Waiting for a file to arrive in a directory: inotify tells when a file is
// closed after writing or moved in, so that a reader wakes when there is
// something to read instead of looking again and again. Where inotify is
// missing (or its watches are used up) the watch says so and the caller
// falls back to looking at intervals.
#include <cstdint>
#include <string>

namespace tremora {

struct DirectoryWatch {
    int inotifyFd = -1;
    int wakeFd = -1;     // an eventfd the calling thread's queue signals
    std::string suffix;  // only names that end in it (any case) count
};

// False (and the watch stays closed) where inotify cannot watch the directory.
bool OpenDirectoryWatch(DirectoryWatch& watch, const std::string& directory, const std::string& suffix);
bool DirectoryWatchOpen(const DirectoryWatch& watch);
// Waits up to the station milliseconds. Returns true when a file of the
// suffix arrived or a message was posted to the calling thread (the caller
// looks at its queue), false when the time ran out.
bool WaitDirectoryWatch(DirectoryWatch& watch, uint32_t milliseconds);
void CloseDirectoryWatch(DirectoryWatch& watch);

}  // namespace tremora
