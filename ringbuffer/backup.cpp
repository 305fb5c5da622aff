#include "ringbuffer/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "core/eventlog.h"
#include "core/files.h"
#include "core/writer_trouble.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "ringbuffer/ring_files.h"
#include "ringbuffer/ringbuffer_thread.h"

namespace tremora {

// The count takes bytes 0 to 3, little-endian, and the time stamp starts at byte 4.
void EncodeBackupHeader(uint32_t count, const TimeStamp& lastBackup, uint8_t* out) {
    PutLE32(out, count);
    EncodeTimeStamp(lastBackup, out + 4);
}

void DecodeBackupHeader(const uint8_t* in, uint32_t& count, TimeStamp& lastBackup) {
    count = GetLE32(in);
    lastBackup = DecodeTimeStamp(in + 4);
}

static void EncodeEntry(const std::string& text, uint8_t* out) {
    // Zeroing first gives the unused tail a fixed content, as callers may pass an uninitialised
    // buffer. Text beyond kPathChars is cut off.
    std::memset(out, 0, kBackupEntrySize);
    std::memcpy(out, text.data(), std::min(text.size(), kPathChars));
}

// Entries are added behind what the queue already holds. A file shorter than the header still
// returns true, with queue and lastBackup left as the caller had them.
bool LoadBackupState(const std::string& path, PathQueue& queue, TimeStamp& lastBackup) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t header[kBackupHeaderSize];
    if (ReadAll(fd, header, sizeof header)) {
        uint32_t count;
        DecodeBackupHeader(header, count, lastBackup);
        uint8_t entry[kBackupEntrySize];
        // The count is not relied on alone: a value larger than the file ends the loop at the
        // first entry that cannot be read in full.
        for (uint32_t i = 0; i < count && ReadAll(fd, entry, sizeof entry); ++i) {
            char text[kBackupEntrySize];
            GetText(entry, kPathChars, text);
            if (text[0]) queue.PushBack(text);  // an empty entry names no file
        }
    }
    ::close(fd);
    return true;
}

bool SaveBackupState(const std::string& path, const PathQueue& queue, const TimeStamp& lastBackup) {
    // Count and entries come from one snapshot, so they agree even when a worker takes paths from
    // the queue meanwhile. Two entries make 20 + 2 x 261 = 542 bytes.
    std::vector<std::string> entries = queue.Snapshot();
    std::vector<uint8_t> bytes(kBackupHeaderSize + entries.size() * kBackupEntrySize);
    EncodeBackupHeader(static_cast<uint32_t>(entries.size()), lastBackup, bytes.data());
    for (size_t i = 0; i < entries.size(); ++i)
        EncodeEntry(entries[i], bytes.data() + kBackupHeaderSize + i * kBackupEntrySize);
    return WriteWholeFile(path, bytes.data(), bytes.size());
}

int AppendBackupEntry(const std::string& path, const std::string& entryText, const TimeStamp& lastBackup) {
    int fd = OpenExclusive(path, OpenMode::ReadWrite);
    if (fd < 0) return 0;
    uint8_t header[kBackupHeaderSize];
    if (!ReadAll(fd, header, sizeof header)) {
        CloseFile(fd);
        return 0;
    }
    uint32_t count;
    TimeStamp stored;
    DecodeBackupHeader(header, count, stored);
    // A damaged count is held to the entries the file really has, so that the
    // entry never lands far behind them (a huge sparse file the next start
    // would try to read whole).
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size >= int64_t(kBackupHeaderSize)) {
        // The division drops a partial last entry: 600 bytes hold (600 - 20) / 261 = 2 entries, so
        // a stored count of 9 becomes 2 and the new entry is written over the partial one.
        uint64_t held = (uint64_t(st.st_size) - kBackupHeaderSize) / kBackupEntrySize;
        if (count > held) count = static_cast<uint32_t>(held);
    }
    // The entry goes behind the counted ones before the count grows, so that an
    // interrupted update never counts an entry that is not there.
    uint8_t entry[kBackupEntrySize];
    EncodeEntry(entryText, entry);
    // With 3 entries counted, the new one starts at 20 + 3 x 261 = 803.
    bool ok = PWriteAll(fd, entry, sizeof entry, kBackupHeaderSize + int64_t(count) * kBackupEntrySize);
    // The caller's lastBackup replaces the stored one, so it must be the current value, not a
    // default.
    EncodeBackupHeader(count + 1, lastBackup, header);
    ok = ok && PWriteAll(fd, header, sizeof header, 0);
    CloseFile(fd);
    return ok ? 1 : -1;
}

bool ListForBackup(const std::string& path) {
    const std::string statusPath = JoinPath(Settings().progDir, kBackupStatusName);
    PathQueue queue;
    TimeStamp lastBackup;
    // Loading serves to get lastBackup, which the append writes back; the loaded queue is dropped.
    // When the file cannot be opened, an empty one is saved first, because AppendBackupEntry needs
    // an existing header.
    if (!LoadBackupState(statusPath, queue, lastBackup) && !SaveBackupState(statusPath, queue, lastBackup))
        return false;
    return AppendBackupEntry(statusPath, path, lastBackup) == 1;
}

// Only the part after the last slash is kept: "/ring/a/X.dat" with destDir "/bak" gives
// "/bak/X.dat.GZ". A path without a slash is used whole.
std::string BackupCopyPath(const std::string& destDir, const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return JoinPath(destDir, name + ".GZ");
}

BackupResult CompressFile(const std::string& source, const std::string& copy) {
    // The source is read whole before the copy is opened: a file that cannot be
    // read must neither produce a copy from an unread buffer nor spoil an older copy.
    int fd = OpenExclusive(source, OpenMode::Read);  // a file held by a writer counts as unreadable
    if (fd < 0) return kBackupSourceUnreadable;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return kBackupSourceUnreadable;
    }
    size_t size = static_cast<size_t>(st.st_size);
    // At least one byte is asked for, since calloc may return null for size 0 and an empty file
    // would then pass for a lack of memory.
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!buffer) {
        ::close(fd);
        return kBackupNoMemory;
    }
    bool read = ReadAll(fd, buffer, size);
    ::close(fd);
    if (!read) {
        std::free(buffer);
        return kBackupSourceUnreadable;
    }
    gzFile gz = gzopen(copy.c_str(), "wb");
    if (!gz) {
        std::free(buffer);
        return kBackupCopyOpenFailed;
    }
    // An empty source skips gzwrite, whose 0 can also mean an error; gzclose still completes a
    // valid empty gzip file.
    int written = size ? gzwrite(gz, buffer, static_cast<unsigned>(size)) : 0;
    // Closing writes what deflate still holds; a full disk often shows only here.
    int closed = gzclose(gz);
    std::free(buffer);
    // A short or failed copy is removed, so that a truncated file is not taken for a backup.
    if (written < 0 || static_cast<size_t>(written) < size || closed != Z_OK) {
        ::unlink(copy.c_str());
        return kBackupCopyWriteFailed;
    }
    return kBackupDone;
}

// Runs when the last holder lets go of the job, so a worker given up at a stop can still signal
// done.
BackupJob::~BackupJob() {
    if (done) CloseEvent(done);
}

void BackupWorker(BackupJob& job) {
    auto finish = [&job](BackupResult result) {
        PostBackupFinished(job.backupThread, result);
        SetEvent(job.done);
    };
    if (!DirectoryExists(job.destDir) && !CreateDirectoryTree(job.destDir)) {
        finish(kBackupNoDirectory);
        return;
    }
    std::string path;
    while (job.queue->Count() > 0 && job.stop.load() == 0) {
        if (!job.queue->PopFront(path)) break;
        if (!PathExists(path)) continue;  // the ring has reused the file
        {
            std::lock_guard<std::mutex> lock(job.mutex);
            job.inFlight = path;
        }
        BackupResult result = CompressFile(path, BackupCopyPath(job.destDir, path));
        {
            std::lock_guard<std::mutex> lock(job.mutex);
            job.inFlight.clear();
            if (result != kBackupDone) job.failedPath = path;
        }
        if (result != kBackupDone) {
            job.queue->PushFront(path);
            finish(result);
            return;
        }
    }
    finish(kBackupDone);
}

namespace {

constexpr const char* kPrefix = "RingbufferBackup: ";

// Ties a ring buffer's thread id, which arrives in TM_RB_FILE_DONE, to the directory its files are
// in.
struct RingBufferEntry {
    ThreadId thread = 0;
    std::string dir;
};

struct BackupThreadState {
    ThreadId self = 0;
    std::shared_ptr<PathQueue> queue = std::make_shared<PathQueue>();
    TimeStamp lastBackup;
    std::string statusPath;
    std::vector<RingBufferEntry> rings;
    bool workerRunning = false;
    std::shared_ptr<BackupJob> job;
    // After a backup that found no room it is tried again at the first ring
    // file completed a minute or more later, not only at the next interval.
    bool retrying = false;
    uint64_t retryAtMs = 0;
};

constexpr uint64_t kBackupRetryMs = 60000;

constexpr const char* kWriter = "Ring-buffer backup";

// Each trouble is told once; the state of health names it until the backup writes again.
void BackupFailed(const std::string& text) {
    if (WriterFailed(kWriter, text.substr(std::strlen(kPrefix)))) LogPost(text, kLogError);
}

void SaveAndReport(BackupThreadState& s) {
    if (SaveBackupState(s.statusPath, *s.queue, s.lastBackup)) return;
    s.retrying = true;
    s.retryAtMs = ClockTickCount() + kBackupRetryMs;
    BackupFailed(std::string(kPrefix) + "An error occurred while writing or reading the file '" + s.statusPath +
                     "', check free disk space!");
}

void StartBackup(BackupThreadState& s) {
    // A request during a run is dropped; nothing is lost by it, since the paths are in the shared
    // queue.
    if (s.workerRunning) return;
    LogPost(std::string(kPrefix) + "Starting backup of ringbuffer files.", kLogInformation);
    auto job = std::make_shared<BackupJob>();
    job->destDir = StripTrailingSlash(Settings().rngBufBackupDir);
    job->queue = s.queue;
    job->backupThread = s.self;
    job->done = CreateAutoResetEvent();
    s.job = job;
    s.workerRunning = true;
    // The worker holds the job and the queue itself, so that a worker given up
    // at a stop can never touch freed memory.
    StartThread([job]() { BackupWorker(*job); }, "BackupWorker");
}

void FileCompleted(BackupThreadState& s, ThreadId ring, uint32_t number) {
    const RingBufferEntry* entry = nullptr;
    for (const RingBufferEntry& e : s.rings)
        if (e.thread == ring) entry = &e;
    if (!entry) return;
    std::string name;
    if (!FindRingFile(entry->dir, number, name)) return;
    std::string path = JoinPath(entry->dir, name);
    s.queue->PushBack(path);
    if (AppendBackupEntry(s.statusPath, path, s.lastBackup) < 0) {
        if (!s.retrying) s.retryAtMs = ClockTickCount() + kBackupRetryMs;
        s.retrying = true;
        BackupFailed(std::string(kPrefix) + "An error occurred while writing to the file '" + s.statusPath +
                     "', check free disk space!");
    }
    if (s.retrying && ClockTickCount() >= s.retryAtMs) StartBackup(s);
}

void WorkerEnded(BackupThreadState& s, uint32_t result) {
    s.workerRunning = false;
    std::string failedPath;
    if (s.job) {
        std::lock_guard<std::mutex> lock(s.job->mutex);
        failedPath = s.job->failedPath;
    }
    s.job.reset();
    s.retrying = result == kBackupCopyOpenFailed || result == kBackupCopyWriteFailed || result == kBackupNoDirectory;
    s.retryAtMs = ClockTickCount() + kBackupRetryMs;
    if (result == kBackupDone) {
        s.lastBackup = ClockNowUtc();
        if (WriterRecovered(kWriter))
            LogPost(std::string(kPrefix) + "The backup writes again; the files kept in its queue are copied.",
                    kLogInformation);
        SaveAndReport(s);
        LogPost(std::string(kPrefix) + "Backup of ringbuffer files finished.", kLogInformation);
        return;
    }
    std::string text = std::string(kPrefix) + "Backup failed,";
    switch (result) {
        case kBackupCopyOpenFailed:
            text += " unable to open backupfile. Check free disk space! Retrying at next interval.";
            break;
        case kBackupCopyWriteFailed:
            text += " error writing to backupfile, Check free disk space! Retrying at next interval.";
            break;
        case kBackupNoMemory:
            text += " unable to allocate memory. Free up more memory! Retrying at next interval.";
            break;
        case kBackupNoDirectory:
            text += " unable to create backup directory! Retrying at next interval.";
            break;
        default:
            text += " unable to read the file '" + failedPath + "'. Retrying at next interval.";
            break;
    }
    BackupFailed(text);
}

// Asks the worker to end, waits up to kBackupStopWaitMs, then saves the list and leaves the
// message loop.
void Stop(BackupThreadState& s) {
    if (s.workerRunning && s.job) {
        s.job->stop.store(1);
        if (!WaitEventFor(s.job->done, kBackupStopWaitMs)) {
            // Given up: the worker runs on with its own references; the file it
            // was copying stays listed so that the next start copies it again.
            std::lock_guard<std::mutex> lock(s.job->mutex);
            // Must come before the save below, or the path would be missing from the file. It is
            // empty when no copy is under way.
            if (!s.job->inFlight.empty()) s.queue->PushFront(s.job->inFlight);
        }
        s.job.reset();
        s.workerRunning = false;
    }
    SaveAndReport(s);
    PostQuitMessage();
}

void RunBackupThread(EventHandle ready) {
    BackupThreadState s;
    s.self = CurrentThreadId();
    const ProgramSettings& settings = Settings();
    std::string backupDir = StripTrailingSlash(settings.rngBufBackupDir);
    if (!DirectoryExists(backupDir) && !CreateDirectoryTree(backupDir))
        LogPost(std::string(kPrefix) + "Unable to create backup directory! Is media inserted?", kLogWarning);
    RegisterThread(kBackupThreadName, kThreadRingBufferBackup, s.self);

    uint32_t interval = settings.rngBufBackupInterval;
    s.statusPath = JoinPath(settings.progDir, kBackupStatusName);
    bool due = false;
    if (LoadBackupState(s.statusPath, *s.queue, s.lastBackup)) {
        due = s.queue->Count() > 0 &&
              (s.lastBackup.year == 0 || TimeDiff(ClockNowUtc(), s.lastBackup) > interval * 3600.0);
    } else if (!PathExists(s.statusPath)) {
        // Files completed before the first backup are listed from the start on.
        SaveAndReport(s);
    }

    std::vector<ThreadId> rings(kRegistryEntries);
    uint8_t count = ListRingBuffers(rings.data());
    for (unsigned i = 0; i < count; ++i) {
        MessageRecord record;
        SyncRequest(rings[i], TM_GET_RB_DIRECTORY, record);
        s.rings.push_back({rings[i], record.text});
    }
    for (const RingBufferEntry& e : s.rings) Subscribe(TM_RB_FILE_DONE, e.thread, s.self, 0);

    // An interval of 0 hours would tick without pause; backups then run only on request.
    if (interval > 0) SetThreadTimer(interval * 3600000u);
    LogPost(std::string(kPrefix) + "Doing backup to directory '" + settings.rngBufBackupDir + "' every " +
                std::to_string(interval) + " hour(s).",
            kLogInformation);
    if (due) PostThreadMessage(s.self, TM_TIMER, 0, 0);
    LogThreadStarted(kBackupThreadName);
    SetEvent(ready);

    RunMessageLoop(kBackupThreadName, [&s](const Message& m, const MessageRecord&, MessageRecord&) {
        switch (m.message) {
            case TM_TIMER: StartBackup(s); break;
            case TM_RB_FILE_DONE: FileCompleted(s, Publisher(m), RingFileNumber(m)); break;
            case TM_BACKUP_FINISHED: WorkerEnded(s, FinishedBackupResult(m)); break;
            case TM_QUIT: Stop(s); break;
        }
    });
    UnregisterThread(s.self);
    LogThreadStopped(kBackupThreadName);
}

}  // namespace

ThreadId CreateRingBufferBackupThread() {
    return StartThreadAndWait([](EventHandle ready) {
        SetCurrentThreadPriority(5);
        RunBackupThread(ready);
    }, kBackupThreadName);
}

// Posts the same message as the interval timer, so StartBackup treats both alike. Without a
// running backup thread nothing happens.
void BackupNow() {
    ThreadId backup = FindThread(kBackupThreadName);
    if (backup) PostThreadMessage(backup, TM_TIMER, 0, 0);
}

}  // namespace tremora
