/*
 * Replaces a channel's ring in a fixed order: old files deleted, data files allocated, then status
 * and configuration written. A failure closes the progress display and returns 0. Because the
 * configuration comes last, a failure before it leaves the channel's RingBuffer.cnf as it was.
 */
#include "ringbuffer/ring_create.h"

#include "core/files.h"
#include "core/messages.h"
#include "platform/files.h"

namespace tremora {

int CreateRing(const RingBufferStartInfo& start, const RingBufferConfig& config, RingBufferStatus& status,
               const ProgressSink& progress) {
    ProgressRecord record;
    auto show = [&](uint32_t message) {
        if (progress) progress(message, record);
    };
    SetProgressTitle(record, "Creating ringbuffer.");
    SetProgressLines(record, " ", "Removing existing buffer...", " ");
    // One step for each data file, one for the status and one for the configuration: 240 files
    // give a range of 242.
    record.range = static_cast<uint16_t>(config.fileCount + 2);
    record.step = 1;
    show(kProgressOpen);

    // Every file of the ring directory goes: it must never be the working
    // directory or the channel directory that holds Channel.cnf.
    std::string ringDir = StripTrailingSlash(start.ringDir);
    // These checks come before the deletion, so a refused directory or file count costs no data.
    if (ringDir.empty() || ringDir == StripTrailingSlash(start.channelDir) || !CreateDirectoryTree(ringDir) ||
        config.fileCount == 0 || config.fileCount > kMaxRingFiles) {
        show(TM_PROGRESS_CLOSE);
        return 0;
    }
    DeleteAllFiles(ringDir);

    SetProgressLines(record, " ", "Creating new ringbuffer...", "Please wait... ");
    show(TM_PROGRESS_TEXT);
    for (uint32_t n = 1; n <= config.fileCount; ++n) {
        int fd = OpenExclusive(JoinPath(ringDir, RingFileBaseName(n)), OpenMode::CreateTruncate);
        bool ok = fd >= 0 && Preallocate(fd, config.fileSize);
        CloseFile(fd);
        if (!ok) {
            show(TM_PROGRESS_CLOSE);
            return 0;
        }
        show(TM_PROGRESS_STEP);
    }

    // The caller's status is reset here and keeps the new values even when the write below fails.
    status = RingBufferStatus{};
    status.sampleRate = start.sampleRate;
    bool ok = WriteRingBufferStatus(JoinPath(ringDir, kRingBufferStatusName), status);
    show(TM_PROGRESS_STEP);
    if (!ok) {
        show(TM_PROGRESS_CLOSE);
        return 0;
    }
    ok = WriteRingBufferConfig(start.channelDir, config);
    show(TM_PROGRESS_STEP);
    show(TM_PROGRESS_CLOSE);
    return ok ? 1 : 0;
}

}  // namespace tremora
