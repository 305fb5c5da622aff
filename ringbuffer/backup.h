#pragma once
// The ring-buffer backup: a thread that collects every ring file its ring
// buffers complete, keeps the list of files not yet copied in Tremora.rbb so
// that it survives a stop, and every RngBufBackupInterval hours (or on
// request) starts a worker that writes a gzip copy of each listed file into
// RngBufBackupDir.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/messages.h"
#include "core/timestamp.h"
#include "platform/runtime.h"
#include "ringbuffer/path_queue.h"

namespace tremora {

constexpr const char* kBackupThreadName = "RingbufferBackup";
constexpr const char* kBackupStatusName = "Tremora.rbb";
constexpr size_t kBackupHeaderSize = 20;
constexpr size_t kBackupEntrySize = 261;
// How long a stop waits for a running worker, in milliseconds.
constexpr uint32_t kBackupStopWaitMs = 10000;

// Results of one backup run, which TM_BACKUP_FINISHED carries.
enum BackupResult : uint32_t {
    kBackupDone = 0,
    kBackupCopyOpenFailed = 1,
    kBackupCopyWriteFailed = 2,
    kBackupNoMemory = 3,
    kBackupNoDirectory = 4,
    kBackupSourceUnreadable = 5,  // the queued file exists but its bytes could not be read
};

// Tremora.rbb: count and lastBackup, then count entries of 261 bytes.
void EncodeBackupHeader(uint32_t count, const TimeStamp& lastBackup, uint8_t* out);
void DecodeBackupHeader(const uint8_t* in, uint32_t& count, TimeStamp& lastBackup);
// Reads the file into the queue. False when it does not exist or cannot be
// opened; a file cut short gives the entries read up to the cut.
bool LoadBackupState(const std::string& path, PathQueue& queue, TimeStamp& lastBackup);
// Writes the queue's entries (the queue keeps them). False when the file
// cannot be created or a write falls short.
bool SaveBackupState(const std::string& path, const PathQueue& queue, const TimeStamp& lastBackup);
// Adds one entry to an existing file in place: 0 no file or unreadable header
// (nothing done), 1 done, -1 a write fell short.
int AppendBackupEntry(const std::string& path, const std::string& entry, const TimeStamp& lastBackup);

// Lists a finished ring file that no backup thread has heard of (a file
// rescued at start-up, before the backup thread runs) in ProgDir's
// Tremora.rbb, so that the next backup copies it. False when it could not
// be listed.
bool ListForBackup(const std::string& path);

// destDir + "/" + the file name of path + ".GZ".
std::string BackupCopyPath(const std::string& destDir, const std::string& path);
// Writes the gzip copy of one file; kBackupDone or the failure's result.
BackupResult CompressFile(const std::string& source, const std::string& copy);

// What the backup thread hands its worker.
struct BackupJob {
    BackupJob() = default;
    ~BackupJob();
    BackupJob(const BackupJob&) = delete;
    BackupJob& operator=(const BackupJob&) = delete;
    std::string destDir;
    std::shared_ptr<PathQueue> queue;
    ThreadId backupThread = 0;
    std::atomic<uint32_t> stop{0};
    EventHandle done = nullptr;  // signalled when the worker ends
    std::mutex mutex;            // guards the two paths below
    std::string inFlight;        // the file being copied
    std::string failedPath;      // the file that stopped the run
};

// Copies every queued file, then posts TM_BACKUP_FINISHED with the result.
void BackupWorker(BackupJob& job);
inline bool PostBackupFinished(ThreadId backup, BackupResult result) {
    return PostThreadMessage(backup, TM_BACKUP_FINISHED, 0, result);
}
inline uint32_t FinishedBackupResult(const Message& m) { return static_cast<uint32_t>(m.lParam); }

// Starts the backup thread and waits until it has subscribed to the ring
// buffers. Returns its thread id.
ThreadId CreateRingBufferBackupThread();
// The "Backup RB-files now" command: a backup at once unless one is running.
void BackupNow();

}  // namespace tremora
