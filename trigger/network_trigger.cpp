/*
 * Watches one trigger set on a thread of its own, driven by messages. Initialise first corrects
 * the set against the running channels and sizes the detector. After that, TM_DATA messages enter
 * block headers into the detector, and the second's tick evaluates it, tells the subscribers and
 * hands a finished event to a writer thread. The state is one NetworkTrigger on the thread's
 * stack, changed by that thread alone, so it has no lock. Data and ticks count only between Start
 * and Stop. A trigger whose start-up fails still runs its message loop, so that it can report why
 * it is halted.
 */
#include "trigger/network_trigger.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "channels/channel_types.h"
#include "core/eventlog.h"
#include "devices/framework/sample_block.h"
#include "core/files.h"
#include "core/health.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "trigger/configured_channels.h"
#include "trigger/event_request.h"
#include "trigger/event_writer.h"
#include "trigger/trigger_detector.h"
#include "trigger/triggerset.h"

namespace tremora {
namespace {

struct NetworkTrigger {
    std::string name;
    uint8_t setNumber = 0;
    TriggerDetector detector;
    // Indexed by channel number minus 1; 0 means that no running channel answered with that
    // number.
    ThreadId channelThreads[kTriggerSetChannels] = {};
    ThreadId self = 0;
    bool running = false;
    // False keeps Start from doing anything and makes FillHealth report Halted with lastError as
    // the reason.
    bool initOk = true;
    SubscriberList subscribers;
    mutable std::string lastError;  // the last level-3 line: why the set does not watch
    // Blocks of a row that came too late for the detector, as after a stalled
    // disk held up the channel: counted, and told in one line once a block of
    // the row comes in time again (or after a minute of late blocks).
    struct LateBlocks {
        // first and last are times of blocks, while since is the detector's clock when the run of
        // late blocks began; the minute is measured from since.
        uint32_t count = 0;
        TimeStamp first, last, since;
    };
    // One entry per detector row, in the same order; EnterData sizes it when the first usable
    // block arrives.
    std::vector<LateBlocks> late;
};

// Takes the zero-based index, not the channel number: 0 gives Channel01 and 207 gives Channel208.
std::string ChannelText(int k) {
    char text[16];
    std::snprintf(text, sizeof text, "Channel%02u", static_cast<unsigned>(k + 1));
    return text;
}

// An error line is also kept in lastError, which is mutable because t is const here; warnings and
// information leave it alone.
void Log(const NetworkTrigger& t, const std::string& text, LogLevel level) {
    if (level == kLogError) t.lastError = text;
    LogPost(t.name + ": " + text, level);
}

// The failed start-up is tested first, as such a trigger never runs. One that is ready but stopped
// gets the default health.
void FillHealth(const NetworkTrigger& t, ComponentHealth& health) {
    health = ComponentHealth{};
    if (!t.initOk) {
        health.state = HealthState::Halted;
        health.reason = t.lastError;
    } else if (t.running && t.detector.inEvent) {
        health.state = HealthState::InEvent;
        health.since = t.detector.eventTime;
    } else if (t.running) {
        health.state = HealthState::Working;
    }
}

// The record carries a pointer to the caller's info for the channel to fill, so info must outlive
// the request. The result is false when the request fails.
bool AskMemoryInfo(ThreadId channel, MemoryInfo& info) {
    info = MemoryInfo{};
    MessageRecord record;
    record.threadId = CurrentThreadId();
    record.data = &info;
    return SyncRequest(channel, TM_GET_MEMORY_INFO, record) != 0;
}

// Reads the trigger set, finds its channels among the running ones, drops the
// channels that cannot take part (saying why), and checks that the channels'
// memory holds a whole event, then sets up the detector; false when the trigger
// must stay disabled.
bool Initialise(NetworkTrigger& t, const std::string& setName) {
    // A reference into the detector: the corrections made below to the channel lists and
    // minChannels are what the detector then works with. The file is not rewritten.
    TriggerSet& set = t.detector.set;
    if (!ReadTriggerSet(TriggerSetPath(setName), set)) {
        Log(t, "Unable to read triggerset config file, recreate triggerset. Operation halted.", kLogError);
        return false;
    }
    ThreadId running[256] = {};
    uint8_t runningCount = ListChannels(running);
    if (runningCount == 0) {
        Log(t, "No channels are running.  Operation halted.", kLogError);
        return false;
    }
    for (uint8_t i = 0; i < runningCount; ++i) {
        MessageRecord record;
        record.threadId = t.self;
        // A channel that does not answer keeps thread id 0 in the table and is treated below as
        // not running.
        if (!SyncRequest(running[i], TM_GET_CHANNEL_NUMBER, record)) continue;
        if (record.code >= 1 && record.code <= kTriggerSetChannels) t.channelThreads[record.code - 1] = running[i];
    }

    std::vector<ConfiguredChannel> configured = ConfiguredChannels();
    int configuredCount = static_cast<int>(configured.size());
    bool triggerEnabled[kTriggerSetChannels] = {};
    for (const ConfiguredChannel& c : configured) triggerEnabled[c.number - 1] = c.triggerEnabled;
    // Covers the numbers that are configured; the loop after it takes the rest. With 12 channels
    // configured, this one handles indexes 0 to 11 and the next one 12 to 207.
    for (int k = 0; k < configuredCount && k < kTriggerSetChannels; ++k) {
        // Only the vote is taken away here; the channel can still be dumped.
        if (set.trigChannels[k] && !triggerEnabled[k]) {
            set.trigChannels[k] = 0;
            Log(t, ChannelText(k) + " is selected in the triggerset, but does not have triggering enabled." +
                       " Channel will be ignored. Enable triggering for this channel, or remove it from the triggerset.",
                kLogWarning);
        }
        // Tested after the vote may have been cleared. A stopped channel without triggering that
        // was selected only as a trig channel therefore gets the first warning and not this one as
        // well.
        if ((set.trigChannels[k] || set.dumpChannels[k]) && t.channelThreads[k] == 0) {
            set.trigChannels[k] = 0;
            set.dumpChannels[k] = 0;
            Log(t, ChannelText(k) + " is selected in the triggerset, but is currently not running." +
                       " Channel will be ignored.",
                kLogWarning);
        }
    }
    for (int k = configuredCount; k < kTriggerSetChannels; ++k) {
        if (!set.trigChannels[k] && !set.dumpChannels[k]) continue;
        set.trigChannels[k] = 0;
        set.dumpChannels[k] = 0;
        Log(t, ChannelText(k) + " is selected in the triggerset, but does not exist." +
                   " Channel will be ignored. Please remove this channel from the triggerset.",
            kLogWarning);
    }

    int trig = 0, dump = 0;
    for (int k = 0; k < kTriggerSetChannels; ++k) {
        trig += set.trigChannels[k] ? 1 : 0;
        dump += set.dumpChannels[k] ? 1 : 0;
    }
    // Both kinds are needed: without trig channels no event could start, and without dump channels
    // there would be nothing to write. The counts are taken after the corrections above.
    if (trig == 0 || dump == 0) {
        Log(t, std::string(trig == 0 ? "No valid channels selected for triggering." : "") +
                   (dump == 0 ? "No running channels selected for dumping." : "") + " Operation halted.",
            kLogError);
        return false;
    }
    // Dropped channels must not make the coincidence unreachable: a set that asks for 5 channels
    // but has 3 left triggers on 3. The number is never raised.
    if (trig < set.minChannels) set.minChannels = static_cast<uint16_t>(trig);

    // In seconds. With 60 s maximum duration and 10 s before and after, 60 + 10 + 10 + 60 gives
    // 140 s.
    uint32_t required = uint32_t(set.maxDuration) + set.postEvent + set.preEvent + 60;
    for (int k = 0; k < kTriggerSetChannels; ++k) {
        if (!set.dumpChannels[k]) continue;
        MemoryInfo info;
        AskMemoryInfo(t.channelThreads[k], info);
        // The memory's length is slots times milliseconds per block. For 140 s, 140 slots of 1000
        // ms are enough and 139 are not. Both products are formed in 64 bits so that large
        // memories do not overflow.
        if (uint64_t(info.slotCount) * info.blockDuration < uint64_t(required) * 1000) {
            Log(t, "One or more channels included in triggerset have too small memory buffers. Minimum required size is " +
                       std::to_string(required) + " seconds. Operation halted.",
                kLogError);
            return false;
        }
    }

    TriggerDetector& d = t.detector;
    try {
        // Reserved for the exact number of trig channels, so the push_back calls below need no
        // further allocation and the failure is caught here.
        d.rows.reserve(trig);
    } catch (const std::bad_alloc&) {
        Log(t, "Unable to allocate memory. Operation halted.", kLogError);
        return false;
    }
    for (int k = 0; k < kTriggerSetChannels; ++k) {
        if (!set.trigChannels[k]) continue;
        TrigChannel row;
        row.channelNumber = static_cast<uint8_t>(k + 1);
        row.threadId = t.channelThreads[k];
        AskMemoryInfo(row.threadId, row.memoryInfo);
        // Rounded up to whole seconds: 1000 ms gives 1, 1001 ms gives 2 and 250 ms gives 1.
        row.blockSeconds = static_cast<uint16_t>((row.memoryInfo.blockDuration + 999) / 1000);
        d.rows.push_back(row);
    }
    // Must follow the filling of the rows, because the table is sized from them.
    if (!SizeDetector(d)) {
        Log(t, "Unable to allocate memory.  Operation halted.", kLogError);
        return false;
    }
    return true;
}

// Gives -1 for a thread that is not a trig channel of this set, and for any thread once the rows
// have been cleared at the end.
int RowOf(const NetworkTrigger& t, ThreadId channel) {
    const std::vector<TrigChannel>& rows = t.detector.rows;
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].threadId == channel) return static_cast<int>(r);
    return -1;
}

// Writes the collected line and empties the entry, so the next late block begins a new count with
// its own first time.
void ReportLateBlocks(NetworkTrigger& t, int row) {
    NetworkTrigger::LateBlocks& late = t.late[static_cast<size_t>(row)];
    Log(t,
        std::to_string(late.count) + " blocks of " + ChannelText(t.detector.rows[row].channelNumber - 1) + " from " +
            FormatTimeOfDay(late.first) + " to " + FormatTimeOfDay(late.last) +
            " came too late for the trigger and were ignored (its channel or the disk was held up, or the "
            "digitizer's time is behind).",
        kLogWarning);
    late = {};
}

// Looks up the block in the channel's memory and enters its header. A block the detector refuses
// is sorted into late, which is counted, or badly timed, which is logged at once.
void EnterData(NetworkTrigger& t, ThreadId channel, uintptr_t slot) {
    int row = RowOf(t, channel);
    // The slot is tested before it is narrowed to 32 bits; otherwise 4294967296 would turn into
    // slot 0 and a wrong block would be read.
    if (row < 0 || slot > UINT32_MAX) return;
    const uint8_t* block = ChannelSlot(t.detector.rows[row].memoryInfo, static_cast<uint32_t>(slot));
    if (!block) return;
    const SampleBlock header = DecodeSampleBlockHeader(block);
    if (t.late.size() != t.detector.rows.size()) t.late.assign(t.detector.rows.size(), {});
    NetworkTrigger::LateBlocks& late = t.late[static_cast<size_t>(row)];
    if (EnterBlock(t.detector, row, header)) {
        // The row is in time again, so the run of late blocks is closed and told.
        if (late.count) ReportLateBlocks(t, row);
        return;
    }
    const TimeStamp& now = t.detector.now;
    // Late means a real calendar time before the last tick and at most two calendar days back.
    // With the tick at 10 March 12:00, a refused block of 11:50 that day is late, while one of 7
    // March or one lying ahead falls through to the bad-time warning.
    if (IsCalendarTime(header.time) && CompareTime(header.time, now) < 0 &&
        std::abs(DayNumber(header.time) - DayNumber(now)) <= 2) {
        if (late.count++ == 0) {
            late.first = header.time;
            late.since = now;
        }
        late.last = header.time;
        // A run that does not end is told after 60 s and then counted afresh, so a long hold-up
        // gives about one line a minute instead of one per block.
        if (TimeDiff(now, late.since) >= 60) ReportLateBlocks(t, row);
        return;
    }
    Log(t, "Block with bad time received! Digitizer-time probably out of sync with system time, block will be ignored.",
        kLogWarning);
}

// Hands the finished event to a new event writer.
void HandOverEvent(NetworkTrigger& t) {
    // Everything the writer needs is copied into the request, because the detector goes on to the
    // next event while the writer is still at work.
    TriggerDetector& d = t.detector;
    EventRequest* request = new (std::nothrow) EventRequest();
    if (!request) {
        Log(t, "Unable to allocate memory. Cannot dump event.", kLogError);
        // dumpPending stays set and the rows keep the event on this path.
        return;
    }
    const ProgramSettings& settings = Settings();
    std::string sfileDir = settings.sFileDir;
    // The S-file is named after the start of the recording, which lies
    // preEvent seconds before the event, possibly in the month before.
    if (settings.createSFileSubDirs && !AddYearMonthDirs(sfileDir, d.dumpStart)) {
        // The call may have changed the path before it failed, so the plain directory is put back
        // and the event is still written.
        sfileDir = settings.sFileDir;
        Log(t, "Unable to create Ombrix subdirectories for S-Files.", kLogWarning);
    }
    request->setNumber = t.setNumber;
    request->eventDir = settings.eventFileDir;
    request->sfileDir = sfileDir;
    request->dumpStart = d.dumpStart;
    request->dumpEnd = d.dumpEnd;
    request->runCommand = d.set.runCommand;
    request->command = d.set.command;
    request->parameters = d.set.parameters;
    for (int k = 0; k < kTriggerSetChannels; ++k)
        if (d.set.dumpChannels[k]) request->dumpThreads[request->dumpCount++] = t.channelThreads[k];
    // Only rows with a finished trigger carry both an onset and an end; the others give no phase.
    for (const TrigChannel& row : d.rows) {
        if (!row.ended) continue;
        request->phases[request->phaseCount++] = EventPhase{row.threadId, row.onset, row.end};
    }
    request->manual = 0;
    // The writer deletes the request, so it must not be touched after StartEventWriter.
    request->ownedByWriter = 1;
    StartEventWriter(request);
    d.dumpPending = false;
    // Comes after the phases were copied, since it makes the rows forget their onsets and ends.
    ClearEventRows(d);
}

void Tick(NetworkTrigger& t) {
    TriggerDetector& d = t.detector;
    TickOutcome outcome = DetectionTick(d, ClockNowUtc());
    // The end is published before the start, so if one tick reports both, subscribers see the old
    // event close before the new one opens.
    if (outcome.ended || outcome.maxLength) {
        t.subscribers.Publish(TM_TRIGGER_OFF, t.self, 0);
        Log(t, outcome.ended ? "End of event detected." : "Event has reached maximum length, dumping event to disk.", kLogInformation);
    }
    if (outcome.started) {
        t.subscribers.Publish(TM_TRIGGER_ON, t.self, 0);
        Log(t, "Start of event detected.", kLogInformation);
    }
    // Goes by dumpPending and not by the outcome of this tick. The trace lines below are taken
    // after the hand-over, when the rows have been cleared.
    if (d.dumpPending) HandOverEvent(t);
    if (Settings().triggerDebug != 0)
        for (const std::string& line : TraceLines(d)) Log(t, line, kLogInformation);
}

// Does nothing when already running, so a repeated TM_START does not reset an event in progress.
void Start(NetworkTrigger& t) {
    if (!t.initOk || t.running) return;
    ResetDetector(t.detector);
    // Blocks that come before the first tick are placed against the present.
    t.detector.now = ClockNowUtc();
    // The detector's now is kept on whole seconds: 12:00:07.640 becomes 12:00:07.000.
    t.detector.now.millisecond = 0;
    PostTickSubscription(TM_SUBSCRIBE, t.self);
    ClockSleep(1000);
    for (const TrigChannel& row : t.detector.rows) Subscribe(TM_DATA, row.threadId, t.self, 0);
    // Until this is set, Handle ignores data and ticks.
    t.running = true;
}

// An event in progress is dropped.
void Stop(NetworkTrigger& t) {
    if (!t.running) return;
    PostTickSubscription(TM_UNSUBSCRIBE, t.self);
    for (const TrigChannel& row : t.detector.rows) Unsubscribe(TM_DATA, row.threadId, t.self, 0);
    t.running = false;
    t.detector.inEvent = false;
    t.detector.dumpPending = false;
    ClearEventRows(t.detector);
}

void Handle(NetworkTrigger& t, const Message& m, const MessageRecord& request, MessageRecord& reply) {
    switch (m.message) {
        case TM_DATA:
            if (t.running) EnterData(t, BlockSender(m), BlockSlot(m));
            break;
        case TM_TRIGGER_TICK:
            if (t.running) Tick(t);
            break;
        case TM_START: Start(t); break;
        case TM_STOP: Stop(t); break;
        case TM_QUIT:
            // A running trigger is stopped first: it posts TM_STOP and then TM_QUIT to itself, and
            // the second TM_QUIT finds running false and starts the cascade.
            if (t.running) {
                PostThreadMessage(t.self, TM_STOP, 0, 0);
                PostThreadMessage(t.self, TM_QUIT, 0, 0);
            } else {
                StartCascadeStop();
            }
            break;
        // The last step of the shutdown, after the threads depending on this one have ended; the
        // loop ends after it.
        case TM_DEPENDENTS_STOPPED:
            UnregisterThread(t.self);
            t.detector.rows.clear();
            t.detector.matrix.clear();
            DrainQueue();
            PostQuitMessage();
            break;
        case TM_SUBSCRIBE: HandleSubscribe(t.subscribers, request, reply); break;
        case TM_UNSUBSCRIBE: HandleUnsubscribe(t.subscribers, request); break;
        case TM_TRIGGER_GET_NUMBER: reply.value = t.setNumber; break;
        case TM_TRIGGER_IN_EVENT: reply.status = t.detector.inEvent ? 1 : 0; break;
        case TM_GET_NAME: SetRecordText(reply, t.name); break;
        case TM_GET_HEALTH:
            if (request.data) FillHealth(t, *static_cast<ComponentHealth*>(request.data));
            else reply.status = 0;
            break;
        // request.data must point to kTriggerSetChannels entries of uint32_t. Only the trig
        // channels' entries are set to 1, so the caller has to zero the array beforehand.
        case TM_TRIGGER_GET_CHANNELS:
            if (!t.running || !request.data) {
                reply.status = 0;
                break;
            }
            for (const TrigChannel& row : t.detector.rows)
                static_cast<uint32_t*>(request.data)[row.channelNumber - 1] = 1;
            break;
        default: break;
    }
}

void RunNetworkTrigger(NetworkTriggerStartInfo info, EventHandle ready) {
    NetworkTrigger t;
    // The thread id and the name are set before Initialise, which uses the id in its requests and
    // the name in its log lines.
    t.self = CurrentThreadId();
    t.setNumber = info.setNumber;
    t.name = "NetworkTrigger (" + info.setName + ")";
    t.initOk = Initialise(t, info.setName);
    RegisterThread(t.name, kThreadNetworkTrigger, t.self);
    if (t.initOk) {
        // Every channel it reads is a parent, so that a stopping channel ends
        // this trigger before its block memory goes away.
        for (int k = 0; k < kTriggerSetChannels; ++k)
            if (t.channelThreads[k] && (t.detector.set.trigChannels[k] || t.detector.set.dumpChannels[k]))
                AddParent(t.self, t.channelThreads[k]);
    }
    // Blocks are only entered into the table, which the second's tick reads:
    // they are taken with the tick, one wake-up a second instead of one per block.
    DeferWakeFor(TM_DATA);
    LogThreadStarted(t.name);
    // Signalled after registration and parent links, so whoever waits for the start finds the
    // trigger fully registered, even when its start-up failed.
    SetEvent(ready);
    RunMessageLoop(t.name, [&t](const Message& m, const MessageRecord& request, MessageRecord& reply) {
        Handle(t, m, request, reply);
    });
    LogThreadStopped(t.name);
}

}  // namespace

ThreadId StartNetworkTrigger(const std::string& setName, uint8_t setNumber) {
    NetworkTriggerStartInfo info;
    info.setName = setName;
    info.setNumber = setNumber;
    // The lambda holds its own copy of info, so the new thread does not depend on this function's
    // locals.
    return StartThreadAndWait([info](EventHandle ready) { RunNetworkTrigger(info, ready); }, "NetworkTrigger");
}

void StartNetworkTriggers() {
    TriggerSetNames names = LoadTriggerSetNames();
    // The number is the set's position in the table just loaded: the first name gets 1.
    for (int i = 0; i < names.count; ++i) StartNetworkTrigger(names.names[i], static_cast<uint8_t>(i + 1));
}

}  // namespace tremora
