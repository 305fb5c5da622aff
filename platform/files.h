#pragma once
// Linux stand-ins for the file operations the station was designed against:
// wildcard search, case-insensitive look-up, exclusive opens, pre-allocation.
#include <cstdint>
#include <string>
#include <vector>

namespace tremora {

// Windows wildcard match: '*' any run, '?' one character, and "*.*" also
// matches names without a dot. Case-sensitive unless asked otherwise.
bool WildcardMatch(const std::string& pattern, const std::string& name, bool ignoreCase = false);

struct FoundEntry {
    std::string name;
    bool isDirectory = false;
};
// Entries of a directory that match the pattern, sorted by name; "." and ".." left out.
std::vector<FoundEntry> FindEntries(const std::string& dir, const std::string& pattern,
                                    bool ignoreCase = false);
// The name of an entry in dir equal to name without regard to case, or "".
std::string FindNameNoCase(const std::string& dir, const std::string& name);

// Opens a file with an exclusive lock (flock LOCK_EX|LOCK_NB) in addition to
// the open. Returns the descriptor or -1 (held by another process counts as
// cannot be opened).
enum class OpenMode { Read, ReadWrite, CreateTruncate, CreateReadWrite };
int OpenExclusive(const std::string& path, OpenMode mode);
void CloseFile(int fd);

// Claims the disk space for a file of the given size and syncs it.
bool Preallocate(int fd, int64_t size);
// Takes what the system holds of the file's data to the disk.
bool SyncFileAt(const std::string& path);

// Test hook: the next write through WriteAll on a descriptor fails (fault injection).
bool WriteAll(int fd, const void* data, size_t size);
bool PWriteAll(int fd, const void* data, size_t size, int64_t offset);
// Rewrites the start of a small file kept open in place; false when the write
// failed or the file was removed meanwhile, which leaves it to be made anew.
bool RewriteKeptFile(int fd, const void* data, size_t size);
// Two pieces that lie behind each other in the file, in one system call.
bool PWritePairAll(int fd, const void* first, size_t firstSize, const void* second, size_t secondSize,
                   int64_t offset);
bool ReadAll(int fd, void* data, size_t size);
void InjectWriteFaults(int count);

}  // namespace tremora
