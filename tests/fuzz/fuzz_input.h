#pragma once
// Shared by the fuzz targets: the input as a file, for readers that take a path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace tremora::fuzz {

// A scratch directory of this process in memory.
inline const std::string& ScratchDir() {
    static std::string dir = [] {
        std::string d = "/dev/shm/tremora-fuzz-" + std::to_string(::getpid());
        std::string command = "mkdir -p " + d;
        if (std::system(command.c_str()) != 0) d = "/tmp";
        return d;
    }();
    return dir;
}

inline std::string AsFile(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = ScratchDir() + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace tremora::fuzz
