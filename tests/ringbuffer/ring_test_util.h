/*
 * Reads, writes and measures whole files for the ring-buffer tests, so that they can compare or
 * damage the bytes on disk directly.
 */
#pragma once
// Helpers shared by the ring-buffer tests: raw file access.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "tests/support/temp_dir.h"

namespace tremora {

using test::TempDir;

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

inline std::string FileText(const std::string& path) {
    std::vector<uint8_t> bytes = FileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline void PutFile(const std::string& path, const std::string& bytes) {
    WriteWholeFile(path, bytes.data(), bytes.size());
}

// Gives -1 for a missing file, which keeps it apart from an empty one.
inline long long FileSize(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace tremora
