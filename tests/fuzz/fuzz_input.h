#pragma once
// Shared by the fuzz targets: the input as a file, for readers that take a path.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tremora::fuzz {

// A scratch directory of this process in memory (tools/fuzz.sh removes it).
inline const std::string& ScratchDir() {
    static std::string dir = [] {
        std::string d = "/dev/shm/tremora-fuzz-" + std::to_string(::getpid());
        std::string command = "mkdir -p " + d;
        if (std::system(command.c_str()) != 0) d = "/tmp";
        return d;
    }();
    return dir;
}

// A file of the scratch directory that stays open from input to input: each
// input is written over it in place, a write and a truncate instead of an
// open, a write and a close. Readers open it by its path as before.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name)
        : path_(ScratchDir() + "/" + name), fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
        if (fd_ < 0) {
            std::perror(path_.c_str());
            std::exit(1);
        }
    }
    const std::string& Write(const uint8_t* data, size_t size) {
        if ((size && ::pwrite(fd_, data, size, 0) != ssize_t(size)) || ::ftruncate(fd_, off_t(size)) != 0) {
            std::perror(path_.c_str());
            std::exit(1);
        }
        return path_;
    }

private:
    std::string path_;
    int fd_;
};

// An empty file of the given name in the scratch directory; its path.
inline std::string EmptyFile(const std::string& name) {
    std::string path = ScratchDir() + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    return path;
}

}  // namespace tremora::fuzz
