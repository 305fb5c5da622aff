// The directory is shared with a program we do not control:
// - it may hold a file open (flock) or still be writing it (shorter than its
//   header says); such a file, and every later one, waits for a later pass so
//   that seconds stay in time order;
// - it may drop files we cannot use (a name that is not a time, a header that
//   is not one); those are reported once and stepped over, never deleted;
// - it may die while writing, leaving a file that stays shorter than its
//   header says (or empty) for good; after the read time-out that file is set
//   aside as .bad so that the files after it are read;
// - a file is taken over by renaming it to InProcess.dat, and Tremora.sts is
//   written before that rename and after every second, so that a stop or a
//   crash at any point resumes with the first second not yet delivered.
#include "devices/filestream/tfs_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/eventlog.h"
#include "core/files.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tremora {
namespace {

bool IsInProcess(const std::string& name) { return SameNoCase(name, kTfsInProcessName); }

enum class Look { Held, BeingWritten, BadHeader, Complete };

// Reads a file's header under the exclusive lock, as the writer would see us.
Look LookAt(const std::string& path, TfsHeader& header, uint64_t* size = nullptr) {
    int fd = OpenExclusive(path, OpenMode::Read);
    if (fd < 0) return Look::Held;
    uint8_t bytes[kTfsHeaderSize];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    struct stat st{};
    bool sized = ::fstat(fd, &st) == 0;
    CloseFile(fd);
    if (!sized) return Look::Held;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    switch (ClassifyTfsFile(bytes, got, static_cast<uint64_t>(st.st_size), header)) {
        case TfsFileState::Complete: return Look::Complete;
        case TfsFileState::BeingWritten: return Look::BeingWritten;
        case TfsFileState::BadHeader: return Look::BadHeader;
    }
    return Look::Held;
}

bool Unlink(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

void ReportOnce(TfsSource& source, const std::string& name, const std::string& text) {
    if (!source.reported.insert(name).second) return;
    LogPost(source.deviceName + ": " + text, kLogWarning);
}

// The status is rewritten in place after every second, through a descriptor
// kept open while the source reads (one small write at the file's start,
// which a crash leaves old or new); a status that is new, or that was removed
// meanwhile, is written whole beside it and renamed.
bool WriteStatus(TfsSource& source, uint16_t remaining, const TimeStamp& last) {
    TfsStatus status;
    status.secondsRemaining = remaining;
    status.lastDelivered = last;
    uint8_t bytes[kTfsStatusSize];
    EncodeTfsStatus(status, bytes);
    if (source.statusFd >= 0) {
        if (RewriteKeptFile(source.statusFd, bytes, sizeof bytes)) return true;
        CloseFile(source.statusFd);
        source.statusFd = -1;
    }
    std::string temporary = source.statusPath + ".tmp";
    if (!WriteWholeFile(temporary, bytes, sizeof bytes)) {
        Unlink(temporary);
        return false;
    }
    if (::rename(temporary.c_str(), source.statusPath.c_str()) != 0) {
        Unlink(temporary);
        return false;
    }
    source.statusFd = ::open(source.statusPath.c_str(), O_WRONLY | O_CLOEXEC);
    return true;
}

bool RemoveStatus(TfsSource& source) {
    CloseFile(source.statusFd);
    source.statusFd = -1;
    return Unlink(source.statusPath);
}

bool ReadStatus(const TfsSource& source, TfsStatus& status) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(source.statusPath, bytes) || bytes.size() != kTfsStatusSize) return false;
    status = DecodeTfsStatus(bytes.data());
    return true;
}

struct Candidate {
    TimeStamp time;
    std::string name;
};

// The data files in reading order: an interrupted InProcess.dat first, then
// by the time their names begin with.
std::vector<Candidate> ScanDirectory(TfsSource& source) {
    std::vector<FoundEntry> entries = FindEntries(source.directory, "*.dat", true);
    std::vector<Candidate> candidates;
    std::set<std::string> present;
    source.datFilesAtLastScan = 0;
    bool inProcess = false;
    for (const FoundEntry& e : entries) {
        if (e.isDirectory) continue;
        ++source.datFilesAtLastScan;
        present.insert(e.name);
        TimeStamp time;
        if (IsInProcess(e.name)) {
            inProcess = true;
            candidates.insert(candidates.begin(), {TimeStamp{}, e.name});
        } else if (ParseTfsFileNameTime(e.name, time)) {
            candidates.push_back({time, e.name});
        } else {
            ReportOnce(source, e.name,
                       "The name of the TFS file '" + e.name +
                           "' does not begin with a time. The file is left in the data directory.");
        }
    }
    // Forget files that are gone, so that the set does not grow for ever.
    for (auto it = source.reported.begin(); it != source.reported.end();)
        it = present.count(*it) ? std::next(it) : source.reported.erase(it);
    std::stable_sort(candidates.begin() + (inProcess ? 1 : 0), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         int order = CompareTime(a.time, b.time);
                         return order != 0 ? order < 0 : a.name < b.name;
                     });
    return candidates;
}

void ReportBadHeader(TfsSource& source, const std::string& name) {
    ReportOnce(source, name,
               "The TFS file '" + name + "' has a header that cannot be read. The file is left in the data directory.");
}

// A file being written grows; one that stays as it is for the read time-out
// was left unfinished by its writer.
bool StalledTooLong(TfsSource& source, const std::string& name, uint64_t size) {
    uint64_t now = ClockTickCount();
    if (name != source.stalledName || size != source.stalledSize) {
        source.stalledName = name;
        source.stalledSize = size;
        source.stalledSinceMs = now;
        return false;
    }
    return source.stallSeconds != 0 && now - source.stalledSinceMs >= uint64_t(source.stallSeconds) * 1000;
}

// How many of the file's first seconds the recording holds; a half second of
// slack absorbs the rounding of the time correction.
uint32_t SecondsRecorded(const TfsSource& source, const TfsHeader& header) {
    if (!source.recordedAnything) return 0;
    int64_t behind = TimeStampToMicros(source.recordedUpTo) - TimeStampToMicros(header.start);
    if (behind < -500000) return 0;
    int64_t seconds = (behind + 500000) / 1000000 + 1;
    return static_cast<uint32_t>(std::min<int64_t>(seconds, header.Seconds()));
}

bool Matches(const TfsSource& source, const TfsHeader& header) {
    return header.channels == source.channels && header.rate == source.rate;
}

// With no file open: chooses the next file and makes it InProcess.dat. Returns kTfsRead
// when a file is ready to be opened at second nextSecond.
int TakeNextFile(TfsSource& source, uint32_t& nextSecond) {
    std::string inProcessPath = JoinPath(source.directory, kTfsInProcessName);
    for (const Candidate& candidate : ScanDirectory(source)) {
        std::string path = JoinPath(source.directory, candidate.name);
        TfsHeader header;
        uint64_t size = 0;
        Look look = LookAt(path, header, &size);
        if (look == Look::Held) return kTfsNothingToRead;
        if (look == Look::BeingWritten) {
            if (!StalledTooLong(source, candidate.name, size)) return kTfsNothingToRead;
            std::string why = size == 0 ? "is empty" : "stays shorter than its header says";
            if (!SetTfsFileAside(source, candidate.name, why + " and is not being written.")) return kTfsNothingToRead;
            continue;
        }
        if (look == Look::BadHeader) {
            ReportBadHeader(source, candidate.name);
            // Nothing else may be renamed onto an interrupted file, so it holds the directory.
            if (IsInProcess(candidate.name)) return kTfsNothingToRead;
            continue;
        }
        if (!Matches(source, header)) {
            source.troubleFile = candidate.name;
            source.header = header;
            return kTfsMismatch;
        }
        source.header = header;
        if (IsInProcess(candidate.name)) {
            TfsStatus status;
            bool readable = ReadStatus(source, status);
            TimeStamp next;
            bool fits = readable && TfsResumePoint(header, status, nextSecond, next);
            if (!fits) nextSecond = header.Seconds();
            const uint32_t statusNext = nextSecond;
            bool fromRecording = source.resumeFromRecording;
            source.resumeFromRecording = false;
            if (fromRecording) {
                nextSecond = std::min(nextSecond, SecondsRecorded(source, header));
            } else if (!fits) {
                // Without a usable status the delivered seconds cannot be told apart.
                if (!readable || status.secondsRemaining != 0) source.dataLost = true;
            }
            if (nextSecond >= header.Seconds()) {
                if (!Unlink(path)) {
                    source.troubleFile = candidate.name;
                    source.troubleReason = std::strerror(errno);
                    return kTfsDeleteFailed;
                }
                RemoveStatus(source);
                return kTfsNothingToRead;
            }
            if (candidate.name != kTfsInProcessName && !RenameInDir(source.directory, candidate.name, kTfsInProcessName)) {
                source.troubleFile = candidate.name;
                source.troubleReason = std::strerror(errno);
                return kTfsRenameFailed;
            }
            source.secondsRemaining = header.Seconds() - nextSecond;
            source.time = fits && nextSecond == statusNext ? status.lastDelivered
                                                           : PlusSeconds(header.start, int64_t(nextSecond) - 1);
            source.fileName = candidate.name;
            return kTfsRead;
        }
        TimeStamp before = PlusSeconds(header.start, -1);
        // A failure here shows again, and is reported, with the first second's status.
        WriteStatus(source, static_cast<uint16_t>(header.Seconds()), before);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, inProcessPath.c_str(), RENAME_NOREPLACE) != 0 &&
            (errno != EINVAL || ::link(path.c_str(), inProcessPath.c_str()) != 0 || ::unlink(path.c_str()) != 0)) {
            source.troubleReason = std::strerror(errno);
            RemoveStatus(source);
            source.troubleFile = candidate.name;
            return kTfsRenameFailed;
        }
        source.secondsRemaining = header.Seconds();
        source.time = before;
        source.fileName = candidate.name;
        nextSecond = 0;
        return kTfsRead;
    }
    return kTfsNothingToRead;
}

}  // namespace

bool SetTfsFileAside(TfsSource& source, const std::string& name, const std::string& why, std::string* badNameOut) {
    std::string from = JoinPath(source.directory, name);
    std::string badName;
    bool renamed = false;
    for (int k = 1; k <= 1000 && !renamed; ++k) {
        badName = name + (k == 1 ? "" : "-" + std::to_string(k)) + ".bad";
        std::string to = JoinPath(source.directory, badName);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            renamed = true;
        } else if (errno == EINVAL) {
            // A file system without the no-replace rename.
            renamed = ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0;
            if (!renamed && errno != EEXIST) break;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!renamed) {
        ReportOnce(source, name, "The TFS file '" + name + "' " + why + " It cannot be set aside.");
        return false;
    }
    if (IsInProcess(name)) {
        RemoveStatus(source);
        source.dataLost = true;
    }
    source.reported.erase(name);
    if (source.stalledName == name) source.stalledName.clear();
    if (badNameOut) *badNameOut = badName;
    LogPost(source.deviceName + ": The TFS file '" + name + "' " + why + " It has been set aside as '" + badName + "'.",
            kLogWarning);
    return true;
}

void StartTfsSource(TfsSource& source, const std::string& deviceName, const std::string& directory, int rate,
                    int channels) {
    CloseTfsSource(source);
    source = TfsSource{};
    source.deviceName = deviceName;
    source.directory = directory;
    source.rate = rate;
    source.channels = channels;
    source.statusPath = JoinPath(directory, kTfsStatusName);
}

void CloseTfsSource(TfsSource& source) {
    CloseFile(source.fd);
    source.fd = -1;
    CloseFile(source.statusFd);
    source.statusFd = -1;
}

int DeleteOldTfsFiles(TfsSource& source, const TimeStamp& cutoff) {
    int deleted = 0;
    for (const FoundEntry& e : FindEntries(source.directory, "*.dat", true)) {
        if (e.isDirectory) continue;
        std::string path = JoinPath(source.directory, e.name);
        TfsHeader header;
        if (LookAt(path, header) != Look::Complete) continue;
        if (CompareTime(PlusSeconds(header.start, header.Seconds()), cutoff) > 0) continue;
        if (::unlink(path.c_str()) != 0) continue;
        ++deleted;
        if (IsInProcess(e.name)) RemoveStatus(source);
    }
    return deleted;
}

int DeleteConsumedTfsFile(TfsSource& source) {
    if (!source.consumedWaiting) return kTfsRead;
    source.consumedWaiting = false;
    if (!Unlink(JoinPath(source.directory, kTfsInProcessName))) {
        source.troubleFile = kTfsInProcessName;
        source.troubleReason = std::strerror(errno);
        return kTfsDeleteFailed;
    }
    if (!RemoveStatus(source)) return kTfsStatusDeleteFailed;
    return kTfsRead;
}

void ReadNextTfsSecond(TfsSource& source, TfsRead& result) {
    result.code = kTfsNothingToRead;
    result.secondRead = false;
    if (source.consumedWaiting) {
        int code = DeleteConsumedTfsFile(source);
        if (code != kTfsRead) {
            result.code = code;
            return;
        }
    }
    if (source.fd < 0) {
        uint32_t nextSecond = 0;
        result.code = TakeNextFile(source, nextSecond);
        if (result.code != kTfsRead) return;
        source.fd = OpenExclusive(JoinPath(source.directory, kTfsInProcessName), OpenMode::Read);
        if (source.fd >= 0 &&
            ::lseek(source.fd, static_cast<off_t>(source.header.SecondOffset(nextSecond)), SEEK_SET) < 0)
            CloseTfsSource(source);
        if (source.fd < 0) {
            result.code = kTfsOpenFailed;
            return;
        }
    }
    source.buffer.resize(source.header.SecondBytes());
    if (!ReadAll(source.fd, source.buffer.data(), source.buffer.size())) {
        CloseTfsSource(source);
        source.troubleFile = kTfsInProcessName;
        result.code = kTfsReadFailed;
        return;
    }
    source.time = PlusSeconds(source.time, 1);
    result.second.time = source.time;
    result.second.samples.resize(static_cast<size_t>(source.header.rate) * source.header.channels);
    DecodeTfsSecond(source.header, source.buffer.data(), result.second.samples.data());
    result.synchronised = source.header.Synchronised();
    result.secondRead = true;
    result.code = kTfsRead;

    if (--source.secondsRemaining == 0 && source.holdConsumed) {
        CloseTfsSource(source);
        source.consumedWaiting = true;
        if (!WriteStatus(source, 0, source.time)) result.code = kTfsStatusWriteFailed;
    } else if (source.secondsRemaining == 0) {
        CloseTfsSource(source);
        if (!Unlink(JoinPath(source.directory, kTfsInProcessName))) {
            source.troubleReason = std::strerror(errno);
            // Says "nothing left" so that a restart deletes the file instead of reading its last second again.
            WriteStatus(source, 0, source.time);
            source.troubleFile = kTfsInProcessName;
            result.code = kTfsDeleteFailed;
        } else if (!RemoveStatus(source)) {
            result.code = kTfsStatusDeleteFailed;
        }
    } else if (!WriteStatus(source, static_cast<uint16_t>(source.secondsRemaining), source.time)) {
        result.code = kTfsStatusWriteFailed;
    }
}

}  // namespace tremora

