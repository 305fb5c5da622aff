#include "ringbuffer/ringbuffer_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "core/byteorder.h"
#include "core/disk_wait.h"
#include "core/eventlog.h"
#include "core/files.h"
#include "core/forms.h"
#include "core/health.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/settings.h"
#include "devices/framework/sample_block.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "ringbuffer/backup.h"
#include "ringbuffer/byte_fifo.h"
#include "ringbuffer/progress.h"
#include "ringbuffer/record_file.h"
#include "ringbuffer/ring_create.h"
#include "ringbuffer/ring_editor.h"
#include "ringbuffer/ring_files.h"
#include "ringbuffer/ring_sfile.h"
#include "ringbuffer/ring_sync.h"

namespace tremora {

std::string RingBufferThreadName(uint8_t channelNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "Channel%02u ringbuffer", channelNumber);
    return name;
}

uint32_t FirstWriteThresholdKB(uint8_t channelNumber) {
    return 5 + (channelNumber ? (channelNumber - 1u) % 16u : 0u);
}

namespace {

constexpr uint32_t kBlockHeaderBytes = kSampleBlockHeaderSize;

// Results of one write pass.
enum PassResult { kFileFull = 1, kQueueEmpty = 2, kDiscontinuity = 3, kWriteError = 4 };

struct RingBufferThread {
    // The channel's blocks are written through the writer that
    // StartRingBufferThread hands out, on the thread that processes them, and
    // the ring's own thread serves every other message: whichever of the two
    // works on the ring holds this.
    std::mutex lock;
    bool closed = false;   // the thread has ended its work: blocks are dropped
    bool editing = false;  // the editor is open (recording is off): blocks are dropped
    // What a block's write has to tell subscribers once the file work for it
    // is done, in order (TM_RB_DATA_WRITTEN, TM_RB_NEW_FILE with its file).
    std::vector<std::pair<uint32_t, uint32_t>> announcements;
    RingBufferStartInfo start;
    std::string name;
    ThreadId self = 0;
    RingBufferConfig config;
    RingBufferStatus status;
    bool statusPresent = false;
    bool initOk = false;
    bool running = false;
    uint32_t current = 0;
    RingFileInfo info;
    uint32_t blocksInFile = 0, samplesInFile = 0, bytesInFile = 0;
    double blockSeconds = 0;
    double fileWindow = 0;
    uint32_t threshold = 0;
    // Blocks go to the file one by one as they arrive (RngBufWritePasses 0)
    // and the station's ring sync puts the file and its status on the disk
    // every RngBufSyncSeconds; with passes each pass is synced.
    bool writePasses = false;
    std::unique_ptr<RingSyncMember> sync;
    bool unsynced = false;
    // The time of the newest block in the ring's files, for a device that
    // resumes its input from there (TM_RB_LAST_WRITTEN).
    bool haveLastWritten = false;
    TimeStamp lastWritten;
    // Blocks up to lastWritten are already recorded: a device that asked
    // delivers them again after a crash, and they are dropped.
    bool skipWritten = false;
    ByteFifo queue;
    std::unique_ptr<RecordFile> writer;
    std::unique_ptr<uint8_t[]> sampleBuffer;
    uint32_t sampleBytes = 0;  // bytes of one block's samples in a slot
    std::string filePath, statusPath, lastFinished;
    std::deque<std::pair<std::string, RingFileInfo>> unwrittenSFiles;
    SubscriberList subscribers;
    // For TM_GET_HEALTH.
    TimeStamp recordingSince, haltedSince;
    std::string haltReason;
    std::string initFailure;
    // After an open, write or sync error the cache is not trusted: the blocks
    // since the current file's last sync that is known to have succeeded are
    // written again from the channel's block memory once the disk takes
    // writes, tried after 1, 2, 4, 8 and 16 s and then every 30 s, on the
    // next block when one is due. A disk that was full or had gone away comes
    // back without a restart.
    bool retrying = false;
    uint32_t retryStep = 0;
    uint64_t nextRetryMs = 0;
    struct PendingBlock {
        uint32_t slot;
        TimeStamp time;
    };
    // Oldest first. Of them, pendingQueued went into the queue or the file
    // and pendingWritten into the file.
    std::deque<PendingBlock> pending;
    uint32_t pendingQueued = 0, pendingWritten = 0;
    // A ring-sync generation and what it covers once it is reached.
    struct SyncMark {
        uint64_t generation;
        uint32_t written;  // pending blocks in the file at the time
        uint32_t blocks;   // blocksInFile at the time
    };
    std::deque<SyncMark> marks;
    uint32_t syncedBlocks = 0;  // of the current file, known to be on the disk
    // Kept blocks that the block memory no longer held when the disk came back.
    uint32_t lostBlocks = 0;
    TimeStamp lostFirst, lostEnd;
    bool lostBeforePending = false;  // the current file cannot go on with the kept blocks
    std::string recoveredAt;       // when recording came back after an error

    void Log(const std::string& text, LogLevel level) const { LogPost(name + text, level); }
    void Announce(uint32_t message, uint32_t fileNumber) { announcements.emplace_back(message, fileNumber); }
    void PublishAnnouncements() {
        for (const auto& [message, fileNumber] : announcements) subscribers.Publish(message, self, fileNumber);
        announcements.clear();
    }
    bool Debug() const { return Settings().debugLevel != 0; }
    // While recording, RingBuffer.sts is rewritten at every block: through a
    // descriptor kept open then, instead of opening, locking, truncating and
    // closing it each time. A file that was removed meanwhile is made anew.
    int statusFd = -1;
    bool SaveStatus() {
        if (!running) {
            CloseStatus();
            return WriteRingBufferStatus(statusPath, status);
        }
        if (statusFd < 0) {
            if (!WriteRingBufferStatus(statusPath, status)) return false;
            statusFd = ::open(statusPath.c_str(), O_WRONLY | O_CLOEXEC);
            return true;
        }
        uint8_t bytes[kRingBufferStatusSize];
        EncodeRingBufferStatus(status, bytes);
        if (RewriteKeptFile(statusFd, bytes, sizeof bytes)) return true;
        CloseStatus();
        return WriteRingBufferStatus(statusPath, status);
    }
    bool SyncStatus() { return statusFd >= 0 ? ::fdatasync(statusFd) == 0 : SyncFileAt(statusPath); }
    void CloseStatus() {
        if (sync) sync->Forget();
        if (statusFd >= 0) ::close(statusFd);
        statusFd = -1;
    }
    ~RingBufferThread() { CloseStatus(); }
};

void FillInfoCodes(RingBufferThread& t) {
    PutTerminatedText(reinterpret_cast<uint8_t*>(t.info.station), sizeof t.info.station, t.start.station);
    PutTerminatedText(reinterpret_cast<uint8_t*>(t.info.component), sizeof t.info.component, t.start.component);
}

// An S-file the disk had no room for is written after the next file's.
constexpr size_t kUnwrittenSFiles = 1000;

void WriteSFileIfAsked(RingBufferThread& t, const std::string& finalName) {
    if (Settings().createRngBufSFiles != 1) return;
    t.unwrittenSFiles.push_back({finalName, t.info});
    if (t.unwrittenSFiles.size() > kUnwrittenSFiles) t.unwrittenSFiles.pop_front();
    while (!t.unwrittenSFiles.empty()) {
        const auto& [name, info] = t.unwrittenSFiles.front();
        if (WriteRingSFile(t.start.ringDir, t.start.channelNumber, name, info, t.name) < 0) return;
        t.unwrittenSFiles.pop_front();
    }
}

// A status that names a file outside the ring or more bytes than a file holds
// is damaged; trusting it would patch and rename the wrong file.
bool StatusFitsRing(const RingBufferStatus& s, const RingBufferConfig& c) {
    return s.lastFile <= c.fileCount && s.bytesInFile <= uint64_t(c.samplesPerFile) * c.bytesPerSample;
}

// Gives the interrupted file n the final name of the bytes it holds; false
// (and the file left as it is) when its header cannot be corrected.
bool RescueFile(RingBufferThread& t, uint32_t n, const std::string& found, uint32_t bytes) {
    const RingBufferConfig& c = t.config;
    uint32_t samples = bytes / c.bytesPerSample;
    double seconds = samples * (double(t.start.blockDuration) / t.start.samplesPerBlock) * 0.001;
    std::string path = JoinPath(t.start.ringDir, found);
    if (!CloseInterruptedRecord(path, bytes) || !PatchRingFileHeader(path, samples, seconds)) return false;
    ReadRingFileStart(path, t.info);
    t.info.number = n;
    t.info.timeQuality = kRescuedTimeQuality;
    FillInfoCodes(t);
    std::string finalName = RingFileFinalName(t.info);
    RenameInDir(t.start.ringDir, found, finalName);
    WriteSFileIfAsked(t, finalName);
    // Its completion is never published, and the backup thread starts only
    // after the ring buffers: without this the file would never be copied.
    if (Settings().rngBufBackup == 1) ListForBackup(JoinPath(t.start.ringDir, finalName));
    t.Log(": RB-file '" + found + "' have been rescued.", kLogInformation);
    return true;
}

// Sample bytes an interrupted file holds by its own record, when they are
// whole blocks that fit the file.
bool RecordedBytes(const RingBufferThread& t, const std::string& found, uint32_t& bytes) {
    uint32_t blockBytes = t.config.bytesPerSample * t.start.samplesPerBlock;
    return ReadRingFileDataLength(JoinPath(t.start.ringDir, found), bytes) && bytes != 0 && blockBytes != 0 &&
           bytes % blockBytes == 0 && bytes <= uint64_t(t.config.samplesPerFile) * t.config.bytesPerSample;
}

// The status tells which file was being written and how much of it; it is
// checked against the ring's files before anything is changed, because a
// damaged status would otherwise patch and rename a finished file, make a
// never written one a file without header, or reopen recent data.
bool StatusMatchesFiles(const RingBufferThread& t, const std::vector<RingFileEntry>& files) {
    const RingBufferStatus& s = t.status;
    if (!StatusFitsRing(s, t.config)) return false;
    const RingFileEntry& next = files[NextRingFile(s.lastFile, t.config.fileCount)];
    if (s.bytesInFile != 0) return next.state == RingFileState::InUse;
    if (next.state != RingFileState::Finished) return true;
    // The ring reuses its oldest file, and only once no file is left unwritten.
    for (const RingFileEntry& e : files) {
        if (e.state == RingFileState::Fresh) return false;
        if (e.state == RingFileState::Finished && CompareTime(e.start, next.start) < 0) return false;
    }
    return true;
}

void RescueInterruptedFile(RingBufferThread& t) {
    std::vector<RingFileEntry> files = ListRingFiles(t.start.ringDir, t.config.fileCount);
    if (StatusMatchesFiles(t, files)) {
        if (t.status.bytesInFile == 0) return;
        uint32_t n = NextRingFile(t.status.lastFile, t.config.fileCount);
        // The file's own record says what reached it; a status can only claim less.
        uint32_t bytes = t.status.bytesInFile, recorded = 0;
        if (ReadRingFileDataLength(JoinPath(t.start.ringDir, files[n].name), recorded) && recorded < bytes)
            bytes = recorded;
        RescueFile(t, n, files[n].name, bytes);
        t.status.lastFile = n;
        t.status.bytesInFile = 0;
        t.SaveStatus();
        return;
    }
    // The files decide: an interrupted file is rescued by what it holds, and
    // recording goes on after the newest finished file.
    for (uint32_t n = 1; n < files.size(); ++n) {
        uint32_t bytes = 0;
        if (files[n].state != RingFileState::InUse || !RecordedBytes(t, files[n].name, bytes)) continue;
        RescueFile(t, n, files[n].name, bytes);
    }
    files = ListRingFiles(t.start.ringDir, t.config.fileCount);
    uint32_t newest = 0;
    for (uint32_t n = 1; n < files.size(); ++n)
        if (files[n].state == RingFileState::Finished &&
            (newest == 0 || CompareTime(files[n].start, files[newest].start) > 0))
            newest = n;
    t.Log(": Status file (" + t.statusPath + ") does not match the files of the ring. Recording goes on after " +
              (newest ? "'" + files[newest].name + "'." : "the start of the ring."),
          kLogWarning);
    t.status.lastFile = newest;
    t.status.bytesInFile = 0;
    t.SaveStatus();
}

void StartUp(RingBufferThread& t) {
    t.name = RingBufferThreadName(t.start.channelNumber);
    t.self = CurrentThreadId();
    RegisterThread(t.name, kThreadRingBuffer, t.self);
    AddParent(t.self, t.start.channelThread);

    bool configRead = ReadRingBufferConfig(t.start.channelDir, t.config) && RingChoicesValid(t.config);
    if (configRead) {
        ComputeRingGeometry(t.start.blockDuration, t.start.samplesPerBlock, t.config);
        configRead = t.config.fileCount >= 1 && t.config.fileCount <= kMaxRingFiles;
    }
    if (!configRead) {
        t.config = RingBufferConfig{};
        ComputeRingGeometry(t.start.blockDuration, t.start.samplesPerBlock, t.config);
    }

    t.statusPath = JoinPath(t.start.ringDir, kRingBufferStatusName);
    t.statusPresent = ReadRingBufferStatus(t.statusPath, t.status);
    if (t.statusPresent && !configRead && !StatusFitsRing(t.status, t.config)) t.statusPresent = false;
    if (configRead && t.statusPresent) RescueInterruptedFile(t);
    if (t.statusPresent && t.status.lastFile != 0) {
        std::string last;
        if (FindRingFile(t.start.ringDir, t.status.lastFile, last) && last != RingFileBaseName(t.status.lastFile) &&
            last != RingFileInUseName(t.status.lastFile))
            t.haveLastWritten = ReadRingFileLastBlock(JoinPath(t.start.ringDir, last), t.start.blockDuration,
                                                      t.lastWritten);
    }

    // Room for one more slot above the threshold, so that a channel with large
    // blocks can always reach it.
    uint32_t capacity = std::max<uint32_t>(kRingQueueBytes, kRingWriteThreshold + t.start.slotSize);
    t.sampleBytes = t.start.slotSize > kBlockHeaderBytes ? t.start.slotSize - kBlockHeaderBytes : 0;
    // A whole pass goes to the file in one piece: at most a queue's worth of samples.
    uint32_t blockBytes = std::max<uint32_t>(t.sampleBytes, 4u * t.start.samplesPerBlock);
    t.writer.reset(new (std::nothrow) RecordFile);
    if (blockBytes) t.sampleBuffer.reset(new (std::nothrow) uint8_t[capacity + blockBytes]);
    t.initOk = t.queue.Allocate(capacity) && t.writer && t.sampleBuffer;
    if (!t.initOk) {
        t.initFailure = "Dynamic allocation of classes/memory failed.";
        t.Log(": " + t.initFailure, kLogError);
    }

    if (t.statusPresent && t.status.sampleRate != t.start.sampleRate) {
        t.initOk = false;
        t.initFailure = "Samplerate mismatch (channel/ringbuffer) detected, please recreate channel. Operation halted!";
        t.Log(": " + t.initFailure, kLogError);
    }
    LogThreadStarted(t.name);
}

// Gives file n its in-use name and opens it.
int OpenRingFile(RingBufferThread& t, uint32_t n) {
    std::string found;
    std::string inUse = RingFileInUseName(n);
    if (FindRingFile(t.start.ringDir, n, found) && found != inUse) RenameInDir(t.start.ringDir, found, inUse);
    t.filePath = JoinPath(t.start.ringDir, inUse);
    return t.writer->Open(t.filePath);
}

void ResetCounters(RingBufferThread& t) { t.blocksInFile = t.samplesInFile = t.bytesInFile = t.syncedBlocks = 0; }

const uint8_t* SlotBytes(const RingBufferThread& t, uint32_t slot) {
    return t.start.blockMemory + static_cast<size_t>(slot) * t.start.slotSize;
}

uint32_t RecordBytes(const RingBufferThread& t) { return t.config.bytesPerSample * t.start.samplesPerBlock; }

// The first n kept blocks are on the disk.
void DropConfirmed(RingBufferThread& t, uint32_t n) {
    t.pending.erase(t.pending.begin(), t.pending.begin() + n);
    t.pendingQueued -= n;
    t.pendingWritten -= n;
    for (RingBufferThread::SyncMark& m : t.marks) m.written -= std::min(m.written, n);
}

void ConfirmAllWritten(RingBufferThread& t) {
    DropConfirmed(t, t.pendingWritten);
    t.marks.clear();
    t.syncedBlocks = t.blocksInFile;
}

// What the station's ring sync has put on the disk meanwhile.
void ConfirmSynced(RingBufferThread& t) {
    if (!t.sync) return;
    uint64_t synced = t.sync->SyncedGeneration();
    while (!t.marks.empty() && t.marks.front().generation <= synced) {
        RingBufferThread::SyncMark m = t.marks.front();
        t.marks.pop_front();
        DropConfirmed(t, m.written);
        t.syncedBlocks = m.blocks;
    }
}

int WriteBlocks(RingBufferThread& t) {
    const RingBufferConfig& c = t.config;
    uint32_t remaining = c.blocksPerFile - t.blocksInFile;
    uint32_t flag = 0;
    uint8_t header[kBlockHeaderBytes];
    uint32_t recordBytes = c.bytesPerSample * t.start.samplesPerBlock;
    // The pass's samples collect behind each other and are appended at once,
    // which leaves the file exactly as block-by-block appends would.
    uint32_t passBytes = 0;
    while (t.queue.Count() > 0 && remaining > 0 && flag == 0) {
        uint8_t* samples = t.sampleBuffer.get() + passBytes;
        t.queue.Pop(kBlockHeaderBytes, header);
        t.queue.Pop(t.sampleBytes, samples);
        SampleBlock block = DecodeSampleBlockHeader(header);
        if (t.blocksInFile == 0) {
            if (!WriteRingFileHeader(*t.writer, t.start.networkName, t.start.station.c_str(),
                                     t.start.component.c_str(), block.time, block.timeQuality, t.fileWindow,
                                     t.start.sampleRate, c.samplesPerFile, c.bytesPerSample))
                return kWriteError;
            t.info.start = block.time;
            t.info.timeQuality = block.timeQuality;
            FillInfoCodes(t);
        }
        flag = block.discontinuity;
        if (flag != 0 && t.blocksInFile != 0) {
            t.queue.PushFront(t.sampleBytes, samples);
            t.queue.PushFront(kBlockHeaderBytes, header);
            break;
        }
        flag = 0;
        if (c.bytesPerSample == 2) ClipTo16Bit(samples, t.start.samplesPerBlock);
        t.lastWritten = block.time;
        t.haveLastWritten = true;
        passBytes += recordBytes;
        t.bytesInFile += recordBytes;
        t.blocksInFile += 1;
        t.pendingWritten += 1;
        t.samplesInFile += t.start.samplesPerBlock;
        remaining = c.blocksPerFile - t.blocksInFile;
    }
    if (passBytes && !t.writer->AppendToRecord(passBytes, t.sampleBuffer.get())) return kWriteError;
    // Samples that did not reach the disk must not be counted in the status.
    if (t.writePasses) {
        if (!t.writer->Flush()) return kWriteError;
        ConfirmAllWritten(t);
    } else if (passBytes) {
        t.unsynced = true;
    }
    t.status.bytesInFile = t.bytesInFile;
    t.SaveStatus();
    if (remaining == 0) return kFileFull;
    return flag ? kDiscontinuity : kQueueEmpty;
}

// Written blocks stand in the system's cache, which a killed program does not
// take with it; a power cut does. The station's ring sync takes them to the
// disk every RngBufSyncSeconds; a finished file goes there before it gets its
// final name. A failed sync is a failed write.
bool SyncNow(RingBufferThread& t) {
    if (t.sync) t.sync->Forget();
    if (t.unsynced) {
        if (!t.writer->Flush()) return false;
        t.unsynced = false;
        t.SyncStatus();
    }
    ConfirmAllWritten(t);
    return true;
}

// After blocks were written: the ring sync is to take them.
bool NoteWritten(RingBufferThread& t) {
    if (!t.sync || !t.unsynced) return true;
    uint64_t generation = t.sync->Watch(t.writer->Descriptor(), t.statusFd);
    t.marks.push_back({generation, t.pendingWritten, t.blocksInFile});
    return !t.sync->TakeFailure();
}

// False when the file could not be put on the disk: it keeps its in-use name.
bool CompleteCurrentFile(RingBufferThread& t) {
    if (!SyncNow(t)) return false;
    t.writer->Close();
    std::string inUse = RingFileInUseName(t.current);
    if (t.blocksInFile == 0) {
        // Nothing was recorded in it: no header, no start time to name it by.
        // It becomes fresh again and the next start writes it.
        RenameInDir(t.start.ringDir, inUse, RingFileBaseName(t.current));
        return true;
    }
    if (t.samplesInFile < t.config.samplesPerFile) {
        if (!PatchRingFileHeader(t.filePath, t.samplesInFile, t.blocksInFile * t.blockSeconds)) return false;
        if (t.Debug()) t.Log(": Closing RB file '" + RingFileBaseName(t.current) + "' prematurely.", kLogInformation);
    }
    t.info.number = t.current;
    t.info.duration = static_cast<uint32_t>(std::trunc(t.blocksInFile * t.blockSeconds));
    std::string finalName = RingFileFinalName(t.info);
    RenameInDir(t.start.ringDir, inUse, finalName);
    t.lastFinished = finalName;
    t.status.lastFile = t.current;
    t.status.bytesInFile = 0;
    t.SaveStatus();
    WriteSFileIfAsked(t, finalName);
    t.subscribers.Publish(TM_RB_FILE_DONE, t.self, t.current);
    return true;
}

void MoveToNextFile(RingBufferThread& t, bool announce) {
    t.current = NextRingFile(t.current, t.config.fileCount);
    OpenRingFile(t, t.current);  // a failed open shows as a write error at the next pass
    ResetCounters(t);
    if (announce) t.Announce(TM_RB_NEW_FILE, t.current);
    if (t.Debug()) t.Log(": Finished writing '" + t.lastFinished + "', jumping to next RB file.", kLogInformation);
}

// Writes what the queue holds, moving on through the files; false after a
// failed write or sync.
bool WriteQueued(RingBufferThread& t) {
    for (;;) {
        uint32_t before = t.bytesInFile;
        int r = WriteBlocks(t);
        if (r == kQueueEmpty && !NoteWritten(t)) r = kWriteError;
        if (r == kWriteError) return false;
        if (r == kQueueEmpty) t.threshold = kRingWriteThreshold;
        if (t.bytesInFile > before) t.Announce(TM_RB_DATA_WRITTEN, 0);
        if (r == kQueueEmpty) return true;
        if (!CompleteCurrentFile(t)) return false;
        MoveToNextFile(t, true);
    }
}

// Logs the halting line and keeps it as the ring's state of health.
void Halt(RingBufferThread& t, const std::string& text) {
    t.Log(": " + text, kLogError);
    t.haltReason = text;
    t.haltedSince = ClockNowUtc();
}

constexpr uint64_t kRetryDelaysMs[] = {1000, 2000, 4000, 8000, 16000, 30000};
constexpr const char* kRetryNote =
    " The blocks since its last sync are kept and written again once the disk takes writes; trying again after 1, 2, "
    "4, 8 and 16 s, then every 30 s.";

void ScheduleRetry(RingBufferThread& t) {
    constexpr uint32_t last = std::size(kRetryDelaysMs) - 1;
    t.nextRetryMs = ClockTickCount() + kRetryDelaysMs[std::min(t.retryStep, last)];
    if (t.retryStep < last) ++t.retryStep;
}

// The first failure halts recording and is reported; a failed retry only
// waits for the next.
void DiskFailed(RingBufferThread& t) {
    t.running = false;
    t.sync.reset();
    t.writer->Close();
    t.queue.Clear();
    t.pendingQueued = t.pendingWritten = 0;
    t.marks.clear();
    t.unsynced = false;
    // A start after a crash meanwhile trusts only what is on the disk.
    t.status.bytesInFile = t.syncedBlocks * RecordBytes(t);
    t.SaveStatus();
    t.recoveredAt.clear();
    ScheduleRetry(t);
    if (t.retrying) return;
    Halt(t, "An error occurred while writing to RB-file " + t.filePath + ". Ringbuffer operation has been halted.");
    t.haltReason += kRetryNote;
    t.retrying = true;
    t.subscribers.Publish(TM_RB_HALTED, t.self, 0);
}

void LoseOldestKept(RingBufferThread& t) {
    const RingBufferThread::PendingBlock& b = t.pending.front();
    if (t.lostBlocks++ == 0) t.lostFirst = b.time;
    t.lostEnd = b.time;
    AddSeconds(t.lostEnd, t.start.blockDuration * 0.001);
    t.pending.pop_front();
    t.lostBeforePending = true;
}

// Keeps the block until it is on the disk; while the disk fails, the oldest
// kept block whose slot the channel has written over is lost.
void Keep(RingBufferThread& t, uint32_t slot, const TimeStamp& time) {
    t.pending.push_back({slot, time});
    if (!t.retrying || !t.start.slotCount) return;
    while (t.pending.size() > t.start.slotCount) LoseOldestKept(t);
}

std::string SpanText(const TimeStamp& first, const TimeStamp& end) {
    return FormatHealthTime(first) + "." + FormatTimeOfDay(first).substr(9, 3) + " to " + FormatHealthTime(end) + "." +
           FormatTimeOfDay(end).substr(9, 3);
}

// Writes the kept blocks again behind what the current file holds on the
// disk, and syncs them.
bool RewriteKept(RingBufferThread& t) {
    if (!OpenRingFile(t, t.current)) return false;
    t.running = true;
    t.blocksInFile = t.syncedBlocks;
    t.samplesInFile = t.syncedBlocks * t.start.samplesPerBlock;
    t.bytesInFile = t.syncedBlocks * RecordBytes(t);
    if (t.syncedBlocks) {
        if (!t.writer->ResumeRecord(kRingFirstSampleOffset - 4, t.bytesInFile)) return false;
        t.unsynced = true;
        // The file ends where the blocks that are lost would have gone.
        if (t.lostBeforePending) {
            if (!CompleteCurrentFile(t)) return false;
            MoveToNextFile(t, true);
        }
    }
    t.lostBeforePending = false;
    for (;;) {
        while (t.pendingQueued < t.pending.size() &&
               t.queue.Push(t.start.slotSize, SlotBytes(t, t.pending[t.pendingQueued].slot)))
            ++t.pendingQueued;
        if (!WriteQueued(t)) return false;
        if (t.pendingQueued == t.pending.size()) break;
    }
    return SyncNow(t);
}

void RecordingBack(RingBufferThread& t, const std::string& rewritten) {
    t.retrying = false;
    t.retryStep = 0;
    t.writePasses = Settings().rngBufWritePasses == 1;
    const uint64_t syncMs = uint64_t(Settings().rngBufSyncSeconds) * 1000;
    t.sync.reset(!t.writePasses && syncMs ? new RingSyncMember(syncMs) : nullptr);
    t.recoveredAt = FormatHealthTime(ClockNowUtc());
    t.haltReason.clear();
    if (t.lostBlocks) {
        t.Log(": " + std::to_string(t.lostBlocks) + " blocks from " + SpanText(t.lostFirst, t.lostEnd) +
                  " are lost: the channel's block memory no longer held them when the disk took writes again.",
              kLogError);
        t.lostBlocks = 0;
    }
    t.Log(": Writing to the RB-files works again;" + rewritten + " recording goes on in RB-file " + t.filePath + ".",
          kLogInformation);
    t.Announce(TM_RB_NEW_FILE, t.current);
}

void TryAgain(RingBufferThread& t) {
    if (t.editing) return;
    while (!t.pending.empty() &&
           CompareTime(DecodeSampleBlockHeader(SlotBytes(t, t.pending.front().slot)).time, t.pending.front().time) != 0)
        LoseOldestKept(t);
    std::string rewritten;
    if (!t.pending.empty()) {
        TimeStamp end = t.pending.back().time;
        AddSeconds(end, t.start.blockDuration * 0.001);
        rewritten = " the blocks from " + SpanText(t.pending.front().time, end) + " were written again;";
    }
    if (RewriteKept(t)) RecordingBack(t, rewritten);
    else DiskFailed(t);
}

void BeginRecording(RingBufferThread& t);

void StartRecording(RingBufferThread& t) {
    if (t.running) return;
    t.haltReason.clear();
    t.retrying = false;
    t.retryStep = 0;
    t.recoveredAt.clear();
    t.pending.clear();
    t.pendingQueued = t.pendingWritten = 0;
    t.marks.clear();
    t.lostBlocks = 0;
    t.lostBeforePending = false;
    if (!t.statusPresent) {
        Halt(t, "Status file (" + t.statusPath + ") is missing or corrupt. Operation halted.");
        return;
    }
    if (!t.initOk) {
        t.haltReason = t.initFailure;
        t.haltedSince = ClockNowUtc();
        return;
    }
    t.current = NextRingFile(t.status.lastFile, t.config.fileCount);
    if (!OpenRingFile(t, t.current)) {
        std::string why = std::strerror(errno);
        Halt(t, "Unable to open RB-file " + t.filePath + ". Ringbuffer operation has been halted.");
        t.Log(": " + t.filePath + ": " + why + ".", kLogError);
        t.haltReason += " " + why + "." + kRetryNote;
        t.retrying = true;
        t.syncedBlocks = 0;
        ResetCounters(t);
        ScheduleRetry(t);
        t.subscribers.Publish(TM_RB_HALTED, t.self, 0);
        return;
    }
    BeginRecording(t);
}

// With file current open.
void BeginRecording(RingBufferThread& t) {
    t.running = true;
    t.recordingSince = ClockNowUtc();
    ResetCounters(t);
    t.blockSeconds = t.start.blockDuration * 0.001;
    t.fileWindow = t.config.blocksPerFile * t.blockSeconds;
    t.queue.Clear();
    t.threshold = FirstWriteThresholdKB(t.start.channelNumber) * 1024;
    t.writePasses = Settings().rngBufWritePasses == 1;
    const uint64_t syncMs = uint64_t(Settings().rngBufSyncSeconds) * 1000;
    t.sync.reset(!t.writePasses && syncMs ? new RingSyncMember(syncMs) : nullptr);
    t.unsynced = false;
}

void BlockArrived(RingBufferThread& t, uint32_t slot) {
    if ((!t.running && !t.retrying) || !t.start.blockMemory) return;
    if (t.start.slotCount && slot >= t.start.slotCount) return;
    const uint8_t* block = SlotBytes(t, slot);
    SampleBlock header = DecodeSampleBlockHeader(block);
    if (t.skipWritten) {
        if (t.haveLastWritten && CompareTime(header.time, t.lastWritten) <= 0) return;
        t.skipWritten = false;
    }
    Keep(t, slot, header.time);
    if (t.retrying) {
        if (ClockTickCount() >= t.nextRetryMs) TryAgain(t);
        return;
    }
    ConfirmSynced(t);
    // Kept blocks must stay within what the block memory holds.
    if (t.start.slotCount && t.pendingWritten > t.start.slotCount / 2 && !SyncNow(t)) {
        DiskFailed(t);
        return;
    }
    t.queue.Push(t.start.slotSize, block);
    t.pendingQueued = static_cast<uint32_t>(t.pending.size());
    if (t.writePasses && t.queue.Count() < t.threshold) return;
    if (!WriteQueued(t)) DiskFailed(t);
}

// One block of the channel's, on the channel's side, with the ring's lock held.
void WriteBlock(RingBufferThread& t, uint32_t slot) {
    if (t.closed || t.editing) return;
    BlockArrived(t, slot);
    t.PublishAnnouncements();
}

// A device that resumes its input after a crash asks where the ring's files
// end: reply status 1 and the time of the newest block written into the
// TimeStamp the request's data points to (status 0 when nothing was ever
// written); value 1 in the request also drops blocks up to that time until a
// later one arrives. Reply code 2 when every block is written as it arrives,
// 1 with write passes (blocks wait in the queue, so a written time says
// little about what a crash loses); reply value 1 while recording.
void LastWritten(RingBufferThread& t, const MessageRecord& request, MessageRecord& reply) {
    reply.code = Settings().rngBufWritePasses == 1 ? 1 : 2;
    reply.value = t.running ? 1 : 0;
    reply.status = t.haveLastWritten ? 1 : 0;
    if (t.haveLastWritten && request.data) *static_cast<TimeStamp*>(request.data) = t.lastWritten;
    if (request.value == 1) t.skipWritten = true;
}

// A ring waiting for the disk tries once more; if that fails too, what its
// file holds on the disk is rescued at the next start.
void StopRecording(RingBufferThread& t) {
    if (t.retrying && !t.running) TryAgain(t);
    t.retrying = false;
    if (!t.running) return;
    t.running = false;
    for (;;) {
        int r = WriteBlocks(t);
        if (r == kWriteError || !CompleteCurrentFile(t)) {
            DiskFailed(t);
            t.retrying = false;
            return;
        }
        if (r == kQueueEmpty) break;
        MoveToNextFile(t, false);
    }
    t.pending.clear();
    t.pendingQueued = t.pendingWritten = 0;
    t.sync.reset();
}

// The editor runs without the ring's lock, since a user may keep it open for
// long: the blocks that come meanwhile are dropped at once, as they are
// whenever recording is off, and a retry after a write error waits until the
// editor is closed.
void Configure(RingBufferThread& t, MessageRecord& reply) {
    std::unique_lock<std::mutex> lock(t.lock);
    if (t.running) return;
    RingBufferConfig edited = t.config;
    t.editing = true;
    lock.unlock();
    Form form = RingBufferEditorForm(edited, t.start.deviceChannel, t.start.blockDuration, t.start.samplesPerBlock);
    EditorResult result = RunEditor(form);
    lock.lock();
    t.editing = false;
    if (result != EditorResult::Ok) {
        reply.status = 0;
        reply.code = result == EditorResult::CouldNotOpen ? kReplyEditorFailed : kReplyCancelled;
        return;
    }
    TakeRingEditorChoices(form, t.start.blockDuration, t.start.samplesPerBlock, edited);
    t.config = edited;
    ComputeRingGeometry(t.start.blockDuration, t.start.samplesPerBlock, t.config);
    if (CreateRing(t.start, t.config, t.status, ProgressDisplay())) {
        t.statusPresent = true;
        return;
    }
    if (StripTrailingSlash(t.start.ringDir) != StripTrailingSlash(t.start.channelDir))
        DeleteAllFiles(t.start.ringDir);
    t.statusPresent = false;
    reply.status = 0;
    reply.code = kReplyRingNotCreated;
}

void FillHealth(const RingBufferThread& t, ComponentHealth& health) {
    health = ComponentHealth{};
    if (t.running) {
        health.state = HealthState::Working;
        health.since = t.recordingSince;
        health.detail = RingFileBaseName(t.current);
        if (!t.recoveredAt.empty()) health.detail += " (recording again since " + t.recoveredAt + " after a write error)";
    } else if (!t.haltReason.empty()) {
        health.state = HealthState::Halted;
        health.since = t.haltedSince;
        health.reason = t.haltReason;
    }
}

void Handle(RingBufferThread& t, const Message& m, const MessageRecord& request, MessageRecord& reply) {
    if (m.message == TM_CONFIGURE) {
        Configure(t, reply);
        return;
    }
    DiskWait wait(t.self, t.name);
    std::lock_guard<std::mutex> lock(t.lock);
    switch (m.message) {
        case TM_START: StartRecording(t); break;
        case TM_STOP: StopRecording(t); break;
        case TM_QUIT: StartCascadeStop(); break;
        case TM_DEPENDENTS_STOPPED:
            if (t.running || t.retrying) {
                PostThreadMessage(t.self, TM_STOP, 0, 0);
                PostThreadMessage(t.self, TM_DEPENDENTS_STOPPED, 0, 0);
                break;
            }
            UnregisterThread(t.self);
            t.closed = true;
            t.sampleBuffer.reset();
            t.queue.Allocate(0);
            t.writer.reset();
            DrainQueue();
            PostQuitMessage();
            break;
        case TM_GET_FILE_NAME: SetRecordText(reply, t.running ? RingFileBaseName(t.current) : ""); break;
        case TM_GET_RB_DIRECTORY: SetRecordText(reply, t.start.ringDir); break;
        case TM_GET_NAME: SetRecordText(reply, t.name); break;
        case TM_GET_HEALTH:
            if (request.data) FillHealth(t, *static_cast<ComponentHealth*>(request.data));
            else reply.status = 0;
            break;
        case TM_SUBSCRIBE: HandleSubscribe(t.subscribers, request, reply); break;
        case TM_UNSUBSCRIBE: HandleUnsubscribe(t.subscribers, request); break;
        case TM_RB_LAST_WRITTEN: LastWritten(t, request, reply); break;
    }
}

}  // namespace

ThreadId StartRingBufferThread(const RingBufferStartInfo& info, RingBlockWriter* writer) {
    auto state = std::make_shared<RingBufferThread>();
    state->start = info;
    ThreadId id = StartThreadAndWait([state](EventHandle ready) {
        RingBufferThread& t = *state;
        {
            std::lock_guard<std::mutex> lock(t.lock);
            StartUp(t);
        }
        SetEvent(ready);
        RunMessageLoop(t.name, [&t](const Message& m, const MessageRecord& request, MessageRecord& reply) {
            Handle(t, m, request, reply);
        });
        LogThreadStopped(t.name);
    }, RingBufferThreadName(info.channelNumber));
    if (writer && id)
        *writer = [state](uint32_t slot) {
            DiskWait wait(state->self, state->name);
            std::lock_guard<std::mutex> lock(state->lock);
            WriteBlock(*state, slot);
        };
    return id;
}

}  // namespace tremora
