/*
 * Writes one event to disk on a thread of its own. WriteEvent copies the request, sleeps until the
 * span is over and calls WriteEventFiles, which asks each dump channel for its slots and memory,
 * drops those without a usable answer, and writes the waveform file and then the S-file. The
 * S-file comes second because it carries the published name of the waveform file. Each file gets
 * its final name only once it is complete. When the disk is full, WriteFailure marks the attempt
 * for a retry, and the loop in WriteEvent waits and starts over.
 */
#include "trigger/event_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/eventlog.h"
#include "core/writer_trouble.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/sample_block.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "ringbuffer/record_file.h"
#include "trigger/event_files.h"

namespace tremora {
namespace {

const char* const kName = "WriteEvent";

void Fail(const std::string& text) { LogPost(std::string(kName) + ": " + text, kLogError); }

// WriteFailure cuts this ending off by exact comparison, so the messages in WriteEventFiles must
// keep the same wording.
constexpr const char* kNotDumped = ". Thread will terminate, event not dumped.";

// A failure to write the files: on a full disk the event is tried again
// (its data are still in the channels' memory), and told once per trouble.
struct WriteFailure {
    bool mayRetry = true;  // a manual event is waited for: it is not tried again
    int error = 0;
    bool retrying = false;
    void operator()(const std::string& text) {
        // Read first, because the calls below may change errno.
        error = errno;
        if (!mayRetry || !DiskFullError(error)) {
            Fail(text);
            return;
        }
        std::string reason = text;
        // The ending that calls the event lost is dropped, because this event will be tried again.
        if (reason.size() > std::strlen(kNotDumped) && reason.ends_with(kNotDumped))
            reason.resize(reason.size() - std::strlen(kNotDumped));
        if (WriterFailed("Event writer", reason + " (" + std::strerror(error) + ")"))
            Fail(reason + " (" + std::strerror(error) +
                 "). The event is kept and written as soon as the disk has room, while the channels' memory still "
                 "holds it.");
        retrying = true;
    }
};

// Gives "" when the request fails, so a phase whose thread no longer answers is still listed, with
// station and component blank.
std::string AskText(ThreadId channel, uint32_t message) {
    MessageRecord record;
    record.threadId = CurrentThreadId();
    if (!SyncRequest(channel, message, record)) return "";
    record.text[sizeof record.text - 1] = 0;
    return record.text;
}

// A channel's answer is used only when it describes blocks that lie inside
// its memory; anything else would have the writer read outside it.
bool SpanFitsMemory(const ChannelSpan& c) {
    const MemoryInfo& m = c.memoryInfo;
    // WriteEventWaveform starts at firstSlot, wraps at slotCount and reads count blocks without
    // tests of its own. A count above slotCount would make it go round the ring and write blocks
    // twice.
    return m.blockMemory && m.slotCount > 0 && m.slotSize >= SampleBlockSize(m.samplesPerBlock) &&
           c.firstSlot < m.slotCount && c.lastSlot < m.slotCount && c.count >= 1 && c.count <= m.slotCount;
}

// firstSlot, lastSlot and count must be set before the call, as both the check and the products
// below use them.
void AskChannel(ThreadId channel, ChannelSpan& span) {
    span.station = AskText(channel, TM_GET_STATION);
    span.component = AskText(channel, TM_GET_COMPONENT);
    MessageRecord record;
    record.threadId = CurrentThreadId();
    record.data = &span.memoryInfo;
    if (!SyncRequest(channel, TM_GET_MEMORY_INFO, record) || !SpanFitsMemory(span)) {
        span.unavailable = 1;
        return;
    }
    span.samples = span.count * span.memoryInfo.samplesPerBlock;
    // blockDuration is in milliseconds: 60 blocks of 1000 give 60 s.
    span.duration = span.count * span.memoryInfo.blockDuration * 0.001;
}

bool WriteLines(int fd, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::string whole = line + "\r\n";
        if (!WriteAll(fd, whole.data(), whole.size())) return false;
    }
    return true;
}

// Writes the files of one event. False when it gave up before the S-file was
// written or found to be unwritable (the thread then ends at once).
bool WriteEventFiles(const EventRequest& request, EventWriterResult& result, WriteFailure& Fail) {
    // Sized once and not resized afterwards, because available holds pointers into it.
    std::vector<ChannelSpan> spans(request.dumpCount);
    for (int i = 0; i < request.dumpCount; ++i) {
        SlotRange range;
        range.start = request.dumpStart;
        range.end = request.dumpEnd;
        MessageRecord record;
        record.threadId = CurrentThreadId();
        record.data = &range;
        if (!SyncRequest(request.dumpThreads[i], TM_GET_SLOTS, record)) {
            spans[i].unavailable = 1;
            continue;
        }
        spans[i].firstTime = range.start;
        spans[i].firstSlot = range.startIndex;
        spans[i].lastSlot = range.endIndex;
        spans[i].count = range.count;
    }
    for (int i = 0; i < request.dumpCount; ++i)
        if (!spans[i].unavailable) AskChannel(request.dumpThreads[i], spans[i]);

    std::vector<const ChannelSpan*> available;
    TimeStamp fileStart = request.dumpStart;
    for (const ChannelSpan& s : spans) {
        if (s.unavailable) continue;
        available.push_back(&s);
        // The file starts at dumpStart or at the earliest first block, whichever comes first, so
        // no offset is negative. With dumpStart at 12:30:45 and first blocks at 12:30:44 and
        // 12:30:46, the offsets are 0 and 2 s.
        if (CompareTime(s.firstTime, fileStart) < 0) fileStart = s.firstTime;
    }
    if (available.empty()) return false;
    double window = 0;
    for (ChannelSpan& s : spans) {
        if (s.unavailable) continue;
        s.offset = TimeDiff(fileStart, s.firstTime);
        // The window reaches to the end of the channel that ends last: offsets of 0 and 2 s with
        // durations of 60 and 59 s give 61 s.
        window = std::max(window, s.offset + s.duration);
    }

    const ProgramSettings& settings = Settings();
    // The name counts the channels that gave usable answers, not those requested.
    std::string eventName = EventFileName(fileStart, settings.networkCode, static_cast<int>(available.size()));
    std::string eventPath = JoinPath(request.eventDir, eventName);
    std::string temporary;
    if (!CreateTemporaryEventFile(request.eventDir, temporary)) {
        Fail("Unable to create event file '" + eventPath + "'. Thread will terminate, event not dumped.");
        return false;
    }
    RecordFile file;
    if (!file.Open(temporary)) {
        ::unlink(temporary.c_str());
        Fail("Unable to open event file '" + eventPath + "'. Thread will terminate, event not dumped.");
        return false;
    }
    if (!WriteEventWaveform(file, settings.networkName, fileStart, window, available)) {
        // Reported before the file is closed and removed, so that errno still belongs to the
        // failed write.
        Fail("An error occured while writing the event file '" + eventPath +
             "'. Thread will terminate, event not dumped.");
        file.Close();
        ::unlink(temporary.c_str());
        return false;
    }
    file.Close();
    if (!PublishEventFile(temporary, request.eventDir, eventName, eventPath)) {
        Fail("Unable to create event file '" + eventPath + "'. Thread will terminate, event not dumped.");
        return false;
    }
    result.eventPath = eventPath;

    std::string sfileName = SFileName(fileStart);
    std::string sfilePath = JoinPath(request.sfileDir, sfileName);
    if (!CreateTemporaryEventFile(request.sfileDir, temporary)) {
        Fail("Unable to create S-File '" + sfilePath + "'. Thread will terminate, event not dumped.");
        return false;
    }
    SFileContent content;
    content.fileStart = fileStart;
    content.setNumber = request.setNumber;
    content.manual = request.manual != 0;
    content.networkCode = settings.networkCode;
    // Taken from the published path, so a letter added to the name appears in the S-file too.
    content.eventFileName = eventPath.substr(eventPath.rfind('/') + 1);
    content.writtenAt = ClockNowUtc();
    for (int i = 0; i < request.phaseCount; ++i) {
        const EventPhase& p = request.phases[i];
        content.phases.push_back({AskText(p.threadId, TM_GET_STATION), AskText(p.threadId, TM_GET_COMPONENT),
                                  p.onset, p.end});
    }
    int fd = OpenExclusive(temporary, OpenMode::ReadWrite);
    if (fd < 0) {
        ::unlink(temporary.c_str());
        Fail("Unable to open S-File '" + sfilePath + "'. Thread will terminate, event not dumped.");
        return false;
    }
    bool written = WriteLines(fd, SFileLines(content));
    CloseFile(fd);
    if (!written) {
        Fail("An error occured while writing to S-File '" + sfilePath +
             "'. Thread will terminate, S-File not written.");
        ::unlink(temporary.c_str());
        // The waveform file is already published and stays; dumped remains false and sfilePath
        // empty.
        return true;
    }
    if (!PublishEventFile(temporary, request.sfileDir, sfileName, sfilePath)) {
        Fail("Unable to create S-File '" + sfilePath + "'. Thread will terminate, event not dumped.");
        return false;
    }

    result.sfilePath = sfilePath;
    result.dumped = true;
    LogPost(request.manual ? "Tremora: Manual event dumped." : "Tremora: Event dumped.", kLogInformation);
    // The command starts only after both files have their names. If it cannot be started, that is
    // logged and the event still counts as dumped.
    if (request.runCommand && !StartCommand(request.command, request.parameters, sfilePath, eventPath).started)
        LogPost(std::string(kName) + ": Execution of event command '" + request.command + "' failed!", kLogError);
    return true;
}

// After 1, 2, 4, 8 and 16 s, then every 30 s; false when the thread is told to end meanwhile.
bool WaitBeforeRetry(uint32_t attempt) {
    uint32_t seconds = attempt < 5 ? 1u << attempt : 30u;
    // Slept in steps of one second so that TM_QUIT is noticed soon. Other messages taken from the
    // queue meanwhile are dropped.
    for (uint32_t i = 0; i < seconds; ++i) {
        ClockSleep(1000);
        Message m;
        while (PeekMessage(m))
            if (m.message == TM_QUIT) return false;
    }
    return true;
}

}  // namespace

void WriteEvent(EventRequest* given, EventWriterResult* result) {
    EventWriterResult outcome;
    // A private copy: the caller's request is not touched after the next line, whether the writer
    // deletes it or not.
    std::unique_ptr<EventRequest> request(new EventRequest(*given));
    if (given->ownedByWriter) delete given;
    // The counts are bytes and can reach 255, while the arrays have 208 places.
    if (request->dumpCount > kEventChannels) request->dumpCount = kEventChannels;
    if (request->phaseCount > kEventChannels) request->phaseCount = kEventChannels;
    ThreadId self = CurrentThreadId();
    RegisterThread(kName, kThreadEventWriter, self);
    for (int i = 0; i < request->dumpCount; ++i) AddParent(self, request->dumpThreads[i]);
    LogThreadStarted(kName);

    // The last blocks of the span arrive only after it has ended.
    TimeStamp now = ClockNowUtc();
    if (CompareTime(now, request->dumpEnd) < 0) {
        // Waits in whole seconds, more than 0.5 and at most 1.5 s past the end: 10.2 s to go gives
        // 11 s, and 10.6 s gives 12 s.
        double wait = std::trunc(TimeDiff(now, request->dumpEnd) + 1.5);
        ClockSleep(static_cast<uint32_t>(wait * 1000));
    }
    bool finished = false;
    // A request without dump channels skips the loop and leaves finished false, so no stop message
    // is logged.
    for (uint32_t attempt = 0; request->dumpCount > 0; ++attempt) {
        // New for each attempt, so that retrying speaks of this attempt alone.
        WriteFailure failure;
        failure.mayRetry = request->manual == 0;
        finished = WriteEventFiles(*request, outcome, failure);
        if (!failure.retrying || finished) {
            if (attempt > 0 && WriterRecovered("Event writer"))
                LogPost(std::string(kName) + ": The disk has room again; the event kept meanwhile is written.",
                        kLogInformation);
            break;
        }
        if (!WaitBeforeRetry(attempt)) break;
    }
    // Stored before the thread is unregistered, so whoever sees it gone from the register finds
    // the result filled in.
    if (result) *result = outcome;

    UnregisterThread(self);
    if (finished) LogThreadStopped(kName);
}

// Only the pointers are captured: the request must live until the thread has copied it, and the
// result until the thread has stored into it. A request marked ownedByWriter must come from new,
// because WriteEvent deletes it.
ThreadId StartEventWriter(EventRequest* request, EventWriterResult* result) {
    return StartThread([request, result]() { WriteEvent(request, result); }, kName);
}

}  // namespace tremora
