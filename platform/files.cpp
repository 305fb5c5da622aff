/*
 * Wraps POSIX file calls so that callers see plain success or failure: name searches return sorted
 * results, opens take a lock, and transfers either move the whole size or fail. The write
 * functions share one counter of injected faults, consulted before any byte is written, so an
 * injected failure leaves the file unchanged. A real failure may come after part of the data has
 * been transferred.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/text.h"

namespace tremora {

// Walks both strings together and recurses only at a star. For "a*.txt" and "ab.txt" the rest
// ".txt" is tried at "b.txt", fails, then matches one character later.
static bool MatchFrom(const char* p, const char* n, bool ignoreCase) {
    while (*p) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return true;
            for (const char* s = n; ; ++s) {
                // Tried before the end test, so that a star can also stand for nothing at the end
                // of the name.
                if (MatchFrom(p, s, ignoreCase)) return true;
                if (!*s) return false;
            }
        }
        if (!*n) return false;
        if (*p != '?') {
            char a = *p, b = *n;
            if (ignoreCase) {
                a = LowerAscii(a);
                b = LowerAscii(b);
            }
            if (a != b) return false;
        }
        ++p;
        ++n;
    }
    return *n == 0;
}

bool WildcardMatch(const std::string& pattern, const std::string& name, bool ignoreCase) {
    if (MatchFrom(pattern.c_str(), name.c_str(), ignoreCase)) return true;
    // "x.*" also matches "x" without a dot, as the original platform's search does.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos)
        return MatchFrom(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str(), ignoreCase);
    return false;
}

// A directory that cannot be opened gives an empty list, the same as one without matches.
std::vector<FoundEntry> FindEntries(const std::string& dir, const std::string& pattern, bool ignoreCase) {
    std::vector<FoundEntry> found;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!WildcardMatch(pattern, name, ignoreCase)) continue;
        // The directory says what most entries are; a link, or a file system
        // that does not say, is asked of the entry it leads to.
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st{};
            std::string full = dir + "/" + name;
            // stat follows links, so a link to a directory counts as one, and a dangling link does
            // not.
            isDir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        found.push_back({name, isDir});
    }
    ::closedir(d);
    // readdir promises no order; sorting makes results repeatable.
    std::sort(found.begin(), found.end(), [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
    return found;
}

// An exact name wins. Otherwise the first match in byte order is returned, so "a.txt" finds
// "A.txt" before "a.TXT".
std::string FindNameNoCase(const std::string& dir, const std::string& name) {
    std::string exact = dir + "/" + name;
    if (::access(exact.c_str(), F_OK) == 0) return name;
    for (const FoundEntry& e : FindEntries(dir, "*"))
        if (SameNoCase(e.name, name)) return e.name;
    return "";
}

// The lock is exclusive even for Read, so two readers also shut each other out. It is advisory,
// binding only those who call flock, and goes when the descriptor is closed.
int OpenExclusive(const std::string& path, OpenMode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::Read: flags |= O_RDONLY; break;
        case OpenMode::ReadWrite: flags |= O_RDWR; break;
        case OpenMode::CreateTruncate: flags |= O_RDWR | O_CREAT; break;
        case OpenMode::CreateReadWrite: flags |= O_RDWR | O_CREAT; break;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    // Truncate only once the lock is ours, so that a refused open changes nothing.
    if (mode == OpenMode::CreateTruncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

// Grows a shorter file to size but never shrinks a longer one. The sync makes the new length
// durable before data is written into it.
bool Preallocate(int fd, int64_t size) {
    if (::posix_fallocate(fd, 0, size) != 0) return false;
    return ::fdatasync(fd) == 0;
}

// Syncing works on the file, not the descriptor, so data written through another descriptor is
// flushed too.
bool SyncFileAt(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

static std::atomic<int> g_writeFaults{0};

void InjectWriteFaults(int count) { g_writeFaults.store(count); }

static bool TakeFault() {
    int n = g_writeFaults.load();
    while (n > 0) {
        // A failed exchange reloads n, so concurrent writers use up each fault once and the
        // counter does not fall below zero.
        if (g_writeFaults.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

bool WriteAll(int fd, const void* data, size_t size) {
    if (TakeFault()) {
        errno = EIO;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        // A signal before any byte was written is no error; the same write is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Leaves the descriptor's own position alone, so it does not disturb sequential reads or writes.
bool PWriteAll(int fd, const void* data, size_t size, int64_t offset) {
    if (TakeFault()) {
        errno = EIO;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Succeeds only while the file still has a name, since data written to a deleted file is lost at
// the last close. Nothing is truncated: a shorter rewrite leaves the old tail.
bool RewriteKeptFile(int fd, const void* data, size_t size) {
    struct stat st {};
    return PWriteAll(fd, data, size, 0) && ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

bool PWritePairAll(int fd, const void* first, size_t firstSize, const void* second, size_t secondSize,
                   int64_t offset) {
    if (TakeFault()) {
        errno = EIO;
        return false;
    }
    iovec pieces[2] = {{const_cast<void*>(first), firstSize}, {const_cast<void*>(second), secondSize}};
    ssize_t n = ::pwritev(fd, pieces, 2, static_cast<off_t>(offset));
    // Anything less than the full sum falls through to a rewrite, which is harmless because the
    // offsets are fixed. With pieces of 16 and 50 bytes at offset 100, a write of 30 is redone at
    // 100 and 116.
    if (n == static_cast<ssize_t>(firstSize + secondSize)) return true;
    if (n < 0 && errno != EINTR) return false;
    // Interrupted or short: both pieces again, one after the other.
    return PWriteAll(fd, first, firstSize, offset) &&
           PWriteAll(fd, second, secondSize, offset + static_cast<int64_t>(firstSize));
}

bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // End of file before size bytes counts as failure, with errno not set by it; the buffer
        // may then be partly filled.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tremora
