// The file-stream device has no hardware: its "digitizer" is another program
// that writes one file per stretch of data, usually a minute, so the stream
// arrives in bursts and always lags behind real time. The reader delivers a
// second at a time, paced a little faster than real time and faster still
// while files pile up, so that a backlog is worked off without flooding the
// channels. Block quality comes from the file, not from the station's time
// source; a channel's second without data becomes a gap block of its own.
#include "devices/filestream/filestream.h"

#include <cstring>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "devices/filestream/filestream_config.h"
#include "devices/filestream/tfs_source.h"
#include "devices/framework/device_thread.h"
#include "platform/clock.h"
#include "platform/directory_watch.h"

namespace tremora {
namespace {

constexpr uint32_t kStopTimeoutMs = 5000;

const char* ErrorText(int code) {
    switch (code) {
        case kTfsDeleteFailed: return "Unable to delete an TFS file from data directory! Operation halted.";
        case kTfsOpenFailed: return "Unable to open an TFS file in data directory! Will try again.";
        case kTfsReadFailed: return "Unable to read from an TFS file in data directory! Operation halted.";
        case kTfsRenameFailed: return "Unable to rename an TFS file in data directory! Operation halted.";
        case kTfsStatusWriteFailed: return "Unable to write to the 'Tremora.sts' status file!";
        case kTfsStatusDeleteFailed: return "Unable to delete the 'Tremora.sts' status file!";
        case kTfsMismatch:
            return "NumberOfChannels and/or SampleRate mismatch detected between driver setup and TFS file! "
                   "Operation halted.";
    }
    return "";
}

uint32_t PaceMs(size_t datFiles) { return datFiles < 2 ? 980 : datFiles <= 5 ? 500 : 330; }

struct Reader {
    const ReaderContext* context = nullptr;
    FileStreamConfig config;
    TfsSource source;
    ReaderFrame frame;
    bool first = true;
    TimeStamp previous;  // as read from the files, before the correction
    TimeStamp delivered;  // the same second as its blocks carry it
    int idleSeconds = 0;
    bool quietReported = false;  // a silence from the start has been reported
    std::vector<ThreadId> rings;  // of the channels that read this device
    DirectoryWatch watch;         // wakes the reader when a data file arrives
};

// How long the reader waits for the rings to record a file's last second
// before it deletes the file all the same.
constexpr uint32_t kRecordedWaitMs = 60000;

struct RingAnswer {
    bool answered = false;  // false: the ring is gone
    bool perBlock = false;
    bool recording = false;
    bool wroteAny = false;
    TimeStamp last;
};

RingAnswer AskRing(ThreadId ring, bool dropRecorded) {
    RingAnswer a;
    MessageRecord record;
    record.data = &a.last;
    record.value = dropRecorded ? 1 : 0;
    a.wroteAny = SyncRequest(ring, TM_RB_LAST_WRITTEN, record) == 1;
    a.answered = record.code != 0;
    a.perBlock = record.code == 2;
    a.recording = record.value == 1;
    return a;
}

// Data files are deleted only once the rings hold their seconds, and an
// interrupted file is read again from where the rings' files end, so that a
// crash loses nothing of the files; a ring drops the seconds it already has.
// With write passes the rings cannot vouch for what they hold, and the reader
// says so and deletes files as soon as they are read.
void ResumeFromRings(Reader& r) {
    r.rings = RingBuffersFedBy(r.context->deviceThread);
    if (r.rings.empty()) return;
    bool wroteAll = true;
    TimeStamp earliest;
    bool haveEarliest = false;
    for (ThreadId ring : r.rings) {
        RingAnswer a = AskRing(ring, true);
        if (!a.perBlock) {
            LogPost(r.context->deviceName +
                        ": The ring buffers write in passes (RngBufWritePasses=1); a crash loses the seconds of "
                        "deleted TFS files that they had not yet written.",
                    kLogWarning);
            r.rings.clear();
            return;
        }
        if (!a.wroteAny) wroteAll = false;
        else if (!haveEarliest || CompareTime(a.last, earliest) < 0) earliest = a.last, haveEarliest = true;
    }
    r.source.holdConsumed = true;
    r.source.resumeFromRecording = true;
    r.source.recordedAnything = wroteAll && haveEarliest;
    if (haveEarliest) ApplyTimeCorrection(earliest, -r.config.timeCorrection);
    r.source.recordedUpTo = earliest;
}

bool RingsHold(const Reader& r, const TimeStamp& time) {
    for (ThreadId ring : r.rings) {
        RingAnswer a = AskRing(ring, false);
        if (!a.answered || !a.recording) continue;  // it records nothing that could be waited for
        if (!a.wroteAny || CompareTime(a.last, time) < 0) return false;
    }
    return true;
}

// The next read deletes the file; a stop leaves it for the next start, which
// learns from the rings what they hold.
void WaitUntilRecorded(Reader& r) {
    uint64_t start = ClockTickCount();
    while (ReaderShouldRun(r.frame) && !RingsHold(r, r.delivered)) {
        if (ClockTickCount() - start >= kRecordedWaitMs) {
            LogPost(r.context->deviceName +
                        ": The ring buffers have not recorded the last second of a TFS file within a minute. "
                        "The file is deleted.",
                    kLogWarning);
            return;
        }
        ClockSleep(20);
    }
}

void Post(const Reader& r, uint32_t message) { PostThreadMessage(r.context->deviceThread, message, 0, 0); }

void DeleteOldFiles(Reader& r) {
    TimeStamp cutoff = PlusSeconds(ClockNowUtc(), -60 * int64_t(r.config.maxAge));
    int deleted = DeleteOldTfsFiles(r.source, cutoff);
    if (deleted == 0) return;
    LogPost(r.context->deviceName + ": " + std::to_string(deleted) + " old TFS file(s) was deleted from '" +
                r.config.directory + "'. Data has been lost!",
            kLogWarning);
    r.frame.dataLost = true;
}

void Deliver(Reader& r, const TfsRead& read) {
    const DeviceInfo& info = *r.context->info;
    if (!r.first && CompareTime(read.second.time, PlusSeconds(r.previous, 1)) != 0) r.frame.dataLost = true;
    r.first = false;
    r.previous = read.second.time;

    TimeStamp time = read.second.time;
    ApplyTimeCorrection(time, r.config.timeCorrection);
    r.delivered = time;
    const int rate = r.source.rate;
    for (int c = 0; c < r.source.channels; ++c) {
        uint8_t* slot = NextBlockSlot(r.frame, static_cast<uint32_t>(c + 1));
        if (!slot) continue;
        if (!read.second.ChannelHasData(c, rate)) {
            MarkChannelGap(r.frame, static_cast<uint32_t>(c + 1));
            continue;
        }
        const int32_t* samples = read.second.Channel(c, rate);
        for (int i = 0; i < rate && i < info.samplesPerBlock; ++i) PutSample(slot, static_cast<size_t>(i), samples[i]);
    }
    ReportReceiving(r.frame);
    StoreBlock(r.frame, time, read.synchronised ? kTimeQualitySynchronised : kTimeQualityNoFix, false);
    r.idleSeconds = 0;
}

// Waits until a data file arrives, at most the milliseconds; false when the
// time ran out. Without inotify the directory is looked at again after them.
bool WaitForFile(Reader& r, uint32_t milliseconds) {
    if (!DirectoryWatchOpen(r.watch) && !OpenDirectoryWatch(r.watch, r.config.directory, ".dat")) {
        ReaderPause(r.frame, milliseconds);
        return false;
    }
    if (!WaitDirectoryWatch(r.watch, milliseconds)) return false;
    Message wake;  // a stop's wake-up; ReaderShouldRun tells the rest
    while (PeekMessage(wake)) {
    }
    return true;
}

// A directory that stays empty from the start is a silence too: the
// station would otherwise look healthy while it records nothing.
void NothingToRead(Reader& r) {
    if (WaitForFile(r, 1000)) return;
    if (++r.idleSeconds < r.config.readTimeout) return;
    if (!r.frame.noData) {
        ReportSilence(r.frame);
    } else if (r.first && !r.quietReported) {
        Post(r, TM_COMM_LOST);
        r.quietReported = true;
    }
}

// What the halting line leaves out: which file, and why; logged, and
// returned for the state of health. A file that is itself at fault is set
// aside, so that the next start goes on after it.
std::string TroubleLine(Reader& r, int code) {
    TfsSource& s = r.source;
    if (s.troubleFile.empty()) return "";
    std::string path = JoinPath(s.directory, s.troubleFile);
    std::string name = s.troubleFile;
    s.troubleFile.clear();
    if (code != kTfsMismatch && code != kTfsReadFailed) {
        std::string text = "The TFS file '" + path + "': " + s.troubleReason + ".";
        LogPost(r.context->deviceName + ": " + text, kLogError);
        return text;
    }
    std::string why = code == kTfsMismatch ? "holds " + std::to_string(s.header.channels) + " channel(s) at " +
                                                 std::to_string(s.header.rate) +
                                                 " samples per second; the device is set up for " +
                                                 std::to_string(s.channels) + " at " + std::to_string(s.rate) + "."
                                           : "ends before its header says.";
    if (name == kTfsInProcessName) CloseTfsSource(s);
    std::string badName;
    if (!SetTfsFileAside(s, name, why, &badName)) return "The TFS file '" + path + "' " + why;
    return "The TFS file '" + path + "' " + why + " It has been set aside as '" + badName + "'.";
}

void FileStreamReader(ReaderContext& context) {
    Reader r;
    r.context = &context;
    r.config = DecodeFileStreamConfig(context.config);
    StartTfsSource(r.source, context.deviceName, r.config.directory, r.config.rate, r.config.channels);
    r.source.stallSeconds = r.config.readTimeout;
    StartReaderFrame(r.frame, context);
    if (!OpenDirectoryWatch(r.watch, r.config.directory, ".dat"))
        LogPost(context.deviceName + ": The directory '" + r.config.directory +
                    "' cannot be watched for new files (inotify); it is looked at every second.",
                kLogInformation);
    // Files mark only lost seconds as a discontinuity, not the first second
    // after a start or a pause; receiving is reported before each block.
    r.frame.onlyLossIsDiscontinuity = true;
    DeleteOldFiles(r);
    ResumeFromRings(r);
    TfsRead read;
    while (ReaderShouldRun(r.frame)) {
        ReadNextTfsSecond(r.source, read);
        if (r.source.dataLost) {
            r.frame.dataLost = true;
            r.source.dataLost = false;
        }
        // A second already taken from its file is delivered even when the
        // bookkeeping around it failed; otherwise it would be lost.
        if (read.secondRead) Deliver(r, read);
        if (read.code != kTfsRead && read.code != kTfsNothingToRead)
            LogPost(context.deviceName + ": " + ErrorText(read.code), kLogError);
        switch (read.code) {
            case kTfsNothingToRead: NothingToRead(r); break;
            case kTfsOpenFailed: WaitForFile(r, 300); break;
            case kTfsDeleteFailed:
            case kTfsReadFailed:
            case kTfsRenameFailed:
            case kTfsMismatch: {
                std::string trouble = TroubleLine(r, read.code);
                HaltReader(context, ErrorText(read.code) + (trouble.empty() ? "" : " " + trouble));
                ReaderPause(r.frame, 500);
                break;
            }
            default: break;
        }
        if (read.secondRead) ReaderPause(r.frame, PaceMs(r.source.datFilesAtLastScan));
        if (r.source.consumedWaiting && ReaderShouldRun(r.frame)) WaitUntilRecorded(r);
    }
    CloseDirectoryWatch(r.watch);
    CloseTfsSource(r.source);
}

FileStreamConfig Config(const DeviceThreadState& device) { return DecodeFileStreamConfig(device.config.data()); }

std::string DeviceName(const DeviceThreadState& device) { return FileStreamDeviceName(Config(device).directory); }

uint16_t FillInfo(const DeviceThreadState& device, DeviceInfo& info) {
    FileStreamConfig config = Config(device);
    DescribeSecondBlocks(info, "N/A", "Tremora File Stream", config.rate, config.channels);
    return config.channels;
}

constexpr DeviceDriver MakeDriver() {
    DeviceDriver d = DriverRecord(kFileStreamType, "Data from TFS file", kFileStreamConfigSize,
                                  FileStreamDefaultRecord, FileStreamRecordForm, FileStreamStoreForm);
    d.deviceName = DeviceName;
    d.fillInfo = FillInfo;
    d.reader = FileStreamReader;
    d.logSettings = LogSettingsLines<FileStreamConfig, DecodeFileStreamConfig, FileStreamSettingsLines>;
    d.stopTimeoutMs = kStopTimeoutMs;
    d.readerAboveNormal = false;
    return d;
}

}  // namespace

constinit const DeviceDriver kFileStreamDriver = MakeDriver();

}  // namespace tremora
