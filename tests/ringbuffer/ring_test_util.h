#pragma once
// Helpers shared by the ring-buffer tests: a temporary directory and raw file access.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/files.h"

namespace tremora {

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/tremora-rb-XXXXXX";
        char* made = ::mkdtemp(pattern);
        path = made ? made : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return JoinPath(path, name); }
};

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

inline long long FileSize(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace tremora
