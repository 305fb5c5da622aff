/*
 * Wraps file-system calls in functions that report failure through their result. Paths are put
 * together by JoinPath, which keeps a trailing slash from being doubled. The functions that create
 * directories make the missing levels and then judge success by what exists. Fixed-size reads and
 * writes go through the platform's exclusive open, while ReadFileBytes opens the file plainly and
 * takes whatever length it finds.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files.h"

namespace tremora {

bool DirectoryExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st{};
    // Execute permission on a directory is the right to enter it, so one that cannot be entered
    // counts as missing.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool FileExists(const std::string& dir, const std::string& name) {
    struct stat st{};
    std::string full = JoinPath(dir, name);
    // stat follows symbolic links: a link to a regular file counts, a directory or device does
    // not.
    return ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return FileExists(".", path);
    // A slash at position 0 means that the parent is the root: "/a.log" splits into "/" and
    // "a.log".
    return FileExists(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
}

bool CreateDirectoryTree(const std::string& path) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    std::string full = path;
    if (full.back() != '/') full += '/';
    // Starts at 1 to skip a leading slash. "/data/ev" yields "/data" and then "/data/ev", the last
    // level thanks to the slash added above.
    for (size_t i = 1; i < full.size(); ++i) {
        if (full[i] != '/') continue;
        std::string prefix = full.substr(0, i);
        // The result is ignored, since another thread or process may create the level in between;
        // the final check decides.
        if (!DirectoryExists(prefix)) ::mkdir(prefix.c_str(), 0755);
    }
    return DirectoryExists(path);
}

std::string StripTrailingSlash(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    return StripTrailingSlash(dir) + (dir == "/" ? "" : "/") + name;
}

bool RenameInDir(const std::string& dir, const std::string& oldName, const std::string& newName) {
    return ::rename(JoinPath(dir, oldName).c_str(), JoinPath(dir, newName).c_str()) == 0;
}

bool AddYearMonthDirs(std::string& path, const TimeStamp& time) {
    if (!DirectoryExists(path)) return false;
    path = StripTrailingSlash(path);
    char part[16];
    // For March 2024, "/data" becomes "/data/2024/03". From here on path keeps the added parts
    // even if a directory could not be created.
    std::snprintf(part, sizeof part, "/%4d", static_cast<int>(time.year));
    path += part;
    if (!DirectoryExists(path)) ::mkdir(path.c_str(), 0755);
    std::snprintf(part, sizeof part, "/%02d", static_cast<int>(time.month));
    path += part;
    if (!DirectoryExists(path)) ::mkdir(path.c_str(), 0755);
    return DirectoryExists(path);
}

bool DeleteAllFiles(const std::string& dir) {
    for (const FoundEntry& e : FindEntries(dir, "*.*")) {
        if (e.isDirectory) continue;
        // Stops at the first failure; files deleted before it stay deleted. Subdirectories are
        // skipped and do not count as failures.
        if (::unlink(JoinPath(dir, e.name).c_str()) != 0) return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, void* buffer, size_t size) {
    int fd = OpenExclusive(path, OpenMode::Read);
    if (fd < 0) return false;
    bool ok = ReadAll(fd, buffer, size);
    CloseFile(fd);
    return ok;
}

bool WriteWholeFile(const std::string& path, const void* buffer, size_t size) {
    int fd = OpenExclusive(path, OpenMode::CreateTruncate);
    if (fd < 0) return false;
    // The file ends up exactly size bytes long, and a failure to set that length counts like a
    // failed write.
    bool ok = WriteAll(fd, buffer, size) && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    CloseFile(fd);
    return ok;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // After a read error, bytes still holds the chunks that arrived before it, so the caller
        // must look at the result first.
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

}  // namespace tremora
