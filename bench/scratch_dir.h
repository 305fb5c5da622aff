#pragma once
// A scratch directory under /tmp for a benchmark program, removed with all it
// holds when the program ends: the rings the benchmarks create claim their
// disk space up front, gigabytes a run, and many runs would fill the disk.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tremora {

inline std::string ScratchDir(const char* prefix) {
    struct Removed {
        std::string dir;
        ~Removed() {
            std::error_code ignored;
            if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
        }
    };
    static Removed root;
    if (root.dir.empty()) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data())) root.dir = made;
    }
    return root.dir;
}

}  // namespace tremora
