/*
 * Turns published sample blocks into miniSEED records on one thread and hands each record, through
 * the sink, to the archive and the packet buffer. RunSeedOutput sets the parts up in a fixed
 * order, then its message loop feeds Handle with blocks, timer ticks and stop messages. The
 * working state is one SeedOutput on that thread's stack; a stream's position in `streams` is also
 * its index in the archive's files, the name list and g_streams. Other threads read stream states
 * and problems as copies, each list under its own mutex. Finish flushes the packers before it
 * closes what receives their records.
 */
#include "seed/seed_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "channels/channel_config.h"
#include "channels/channel_types.h"
#include "core/eventlog.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/sample_block.h"
#include "platform/clock.h"
#include "seed/datalink_push.h"
#include "seed/mseed_records.h"
#include "seed/packet_buffer.h"
#include "seed/sds_archive.h"
#include "seed/seedlink_server.h"

namespace tremora {
namespace {

constexpr uint32_t kTickMs = 1000;
// Sixty ticks of 1000 ms, so archive and buffer are synced about once a minute.
constexpr int kSyncTicks = 60;

// One channel that has a valid, unique stream name. Its packer holds samples not yet handed on as
// a record.
struct OutputStream {
    ThreadId channel = 0;
    int number = 0;
    std::string channelName;
    std::string ringDir;  // "" without a ring buffer
    MemoryInfo memory;
    StreamPacker packer;
};

// The sink refers back to this object, so it must stay where it is for as long as a packer can
// emit records.
struct SeedOutput {
    SeedSettings settings;
    ThreadId self = 0;
    std::vector<OutputStream> streams;
    // Maps the sender of a TM_DATA message to its index in `streams`.
    std::map<ThreadId, size_t> byChannel;
    SdsArchive archive;
    bool archiveOn = false;
    // Server and pushers hold plain pointers to this buffer, so they must be stopped before it is
    // closed.
    std::unique_ptr<PacketBuffer> buffer;
    SeedLinkServer* server = nullptr;
    std::vector<DataLinkPusher*> pushers;
    SeedRecordSink sink;
    uint32_t timer = 0;
    int ticks = 0;
    bool subscribed = false;
    // Records the archive could not take (a full disk), oldest first: archived
    // before the next one once the disk takes them again.
    std::deque<SeedRecord> unarchived;
    bool archiveHeld = false;  // told once for the whole archive
};

// Bounds the memory used during a long disk failure: beyond it the oldest record is dropped for
// each new one.
constexpr size_t kUnarchivedRecords = 20000;  // 10 MB

void Log(const std::string& text, LogLevel level) { LogPost(std::string(kSeedOutputName) + ": " + text, level); }

// Written by the output thread and read by callers of SeedOutputStreams, so each access takes the
// mutex.
std::mutex g_streamsMutex;
std::vector<OutputStreamState> g_streams;

std::mutex g_problemsMutex;
std::vector<SeedOutputProblem> g_problems;

// One problem per part: a newer reason replaces the older one; "" clears it.
void SetProblem(const std::string& part, const std::string& reason) {
    std::lock_guard<std::mutex> lock(g_problemsMutex);
    auto same = [&part](const SeedOutputProblem& p) { return p.part == part; };
    g_problems.erase(std::remove_if(g_problems.begin(), g_problems.end(), same), g_problems.end());
    if (!reason.empty()) g_problems.push_back({part, reason});
}

// Every record passes through the queue, so those held back earlier are written first and the
// order of arrival is kept. With a working disk the queue holds just the new record and is empty
// again on return.
void Archive(SeedOutput& o, const SeedRecord& r) {
    o.unarchived.push_back(r);
    if (o.unarchived.size() > kUnarchivedRecords) o.unarchived.pop_front();
    while (!o.unarchived.empty()) {
        std::string error;
        const SeedRecord& oldest = o.unarchived.front();
        // SeedRecord::stream is the index InitPacker was given in FindStreams, which also picks
        // the file here.
        SdsStreamFile& file = o.archive.files[oldest.stream];
        const bool wasFailed = file.failed;
        const std::string part = "SDS archive " + StreamText(o.streams[oldest.stream].packer.name);
        if (!ArchiveRecord(o.archive, oldest, error)) {
            // The problem is set on the stream's first failure, while archiveHeld limits the log
            // to one line for the whole archive. The failed record stays at the front and is tried
            // again when the next record arrives.
            file.failed = true;
            if (!wasFailed) SetProblem(part, error + "; its records are kept until the disk takes them");
            if (!o.archiveHeld)
                Log("SDS archive: " + StreamText(o.streams[oldest.stream].packer.name) + ": " + error +
                        ". Its records are kept and archived once the disk takes them.",
                    kLogError);
            o.archiveHeld = true;
            return;
        }
        if (wasFailed) SetProblem(part, "");
        // `oldest` refers to the front element, so nothing may use it after this.
        o.unarchived.pop_front();
    }
    // Reached only with an empty queue, so the message is true for all kept records.
    if (o.archiveHeld)
        Log("SDS archive: the disk takes the records again; the ones kept meanwhile are archived.", kLogInformation);
    o.archiveHeld = false;
}

void TakeRecord(SeedOutput& o, const SeedRecord& r) {
    if (o.archiveOn) Archive(o, r);
    if (o.buffer) AppendPacket(*o.buffer, r);
}

// The channels and their stream names; a name that is not valid SEED leaves
// the channel out with a line that says why.
void FindStreams(SeedOutput& o) {
    // The count is a uint8_t, at most 255, so 256 entries are enough.
    ThreadId channels[256] = {};
    uint8_t count = ListChannels(channels);
    for (uint8_t i = 0; i < count; ++i) {
        ChannelInfo info;
        MessageRecord r;
        r.data = &info;
        if (!SyncRequest(channels[i], TM_GET_CHANNEL_INFO, r)) continue;
        MemoryInfo memory;
        // Reset so that the second request carries nothing over from the first.
        r = MessageRecord{};
        r.data = &memory;
        if (!SyncRequest(channels[i], TM_GET_MEMORY_INFO, r) || !memory.blockMemory || memory.blockDuration == 0)
            continue;
        // Block duration is in milliseconds: 100 samples in 1000 ms give 100 Hz. The zero check
        // above keeps this from dividing by zero.
        double rate = memory.samplesPerBlock / (memory.blockDuration * 0.001);
        SeedStreamName name;
        std::string why;
        if (!ChannelStreamName(o.settings, info.number, info.station, info.component, rate, name, why)) {
            Log(std::string(info.name) + ": " + why + "; the channel is left out of miniSEED, SDS and SeedLink. " +
                    SeedNameRemedy(o.settings, info.number, name) + ".", kLogError);
            continue;
        }
        bool duplicate = false;
        // Names are compared as text because two channels with one name would write into the same
        // stream.
        for (const OutputStream& s : o.streams) duplicate |= StreamText(s.packer.name) == StreamText(name);
        if (duplicate) {
            Log(std::string(info.name) + ": " + StreamText(name) +
                    " is already the name of another channel; the channel is left out.", kLogError);
            continue;
        }
        OutputStream s;
        s.channel = channels[i];
        s.channelName = info.name;
        s.number = info.number;
        if (info.ringBufferEnabled) s.ringDir = RingBufferDirPath(info.name);
        s.memory = memory;
        // The index must be the position the stream is about to take in `streams`; records carry
        // it and the archive looks it up.
        InitPacker(s.packer, name, static_cast<int>(o.streams.size()), rate);
        o.byChannel[s.channel] = o.streams.size();
        o.streams.push_back(std::move(s));
    }
}

// Blocks from unknown senders and slots without data are ignored.
void TakeBlock(SeedOutput& o, ThreadId channel, uint32_t slot) {
    auto it = o.byChannel.find(channel);
    if (it == o.byChannel.end()) return;
    OutputStream& s = o.streams[it->second];
    const uint8_t* bytes = ChannelSlot(s.memory, slot);
    if (!bytes) return;
    SampleBlock block = DecodeSampleBlockHeader(bytes);
    if (block.gap) {
        // No valid samples: the records show the gap by their times.
        BreakSegment(s.packer, o.sink);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        // g_streams is filled in the order of `streams`, so the same index fits both.
        OutputStreamState& state = it->second < g_streams.size() ? g_streams[it->second] : g_streams.emplace_back();
        state.samples += s.memory.samplesPerBlock;
        // Milliseconds to microseconds: a block of 1000 ms ends 1,000,000 after its start.
        state.newestData = SeedTimeFromStamp(block.time) + static_cast<SeedTime>(s.memory.blockDuration) * 1000;
    }
    // Kept between calls so that its memory is reused for the next block.
    static thread_local std::vector<int32_t> samples;
    samples.resize(s.memory.samplesPerBlock);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = GetSample(bytes, i);
    PackSamples(s.packer, SeedTimeFromStamp(block.time), block.timeQuality, block.discontinuity != 0,
                block.triggerFlag != 0, samples.data(), samples.size(), o.sink);
}

// A record leaves at the latest SeedLinkFlush seconds after its first sample.
void Tick(SeedOutput& o) {
    SeedTime now = ClockNowMicros();
    SeedTime limit = static_cast<SeedTime>(o.settings.seedLinkFlush) * 1000000;
    // Age is the clock minus the time of the first pending sample, both in microseconds; a flush
    // setting of 5 gives a limit of 5,000,000.
    for (OutputStream& s : o.streams)
        if (!s.packer.pending.empty() && now - PackerPendingStart(s.packer) >= limit) FlushPacker(s.packer, o.sink);
    if (++o.ticks >= kSyncTicks) {
        o.ticks = 0;
        if (o.archiveOn) SyncSdsArchive(o.archive);
        if (o.buffer) SyncPacketBuffer(*o.buffer);
    }
}

// Runs on TM_QUIT and again after the message loop. The flags, the timer id and the server pointer
// are reset so that the second pass does not stop them twice.
void Finish(SeedOutput& o) {
    for (OutputStream& s : o.streams) {
        if (o.subscribed) Unsubscribe(TM_DATA, s.channel, o.self, 0);
        // Must come while archive and buffer are still open, since the last records go out through
        // the sink.
        FlushPacker(s.packer, o.sink);
    }
    o.subscribed = false;
    {
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        g_streams.clear();
    }
    if (o.timer) KillThreadTimer(o.timer);
    o.timer = 0;
    if (o.server) StopSeedLinkServer(o.server);
    o.server = nullptr;
    for (DataLinkPusher* p : o.pushers) StopDataLinkPusher(p);
    o.pushers.clear();
    if (o.archiveOn) CloseSdsArchive(o.archive);
    o.archiveOn = false;
    {
        std::lock_guard<std::mutex> lock(g_problemsMutex);
        g_problems.clear();
    }
    if (o.buffer) ClosePacketBuffer(*o.buffer);
}

void Handle(SeedOutput& o, const Message& m, const MessageRecord& request, MessageRecord& reply) {
    switch (m.message) {
        case TM_DATA: TakeBlock(o, BlockSender(m), BlockSlot(m)); break;
        // The output shuts down first and then starts the cascade stop; the thread itself ends
        // later, on TM_DEPENDENTS_STOPPED.
        case TM_QUIT:
            Finish(o);
            StartCascadeStop();
            break;
        case TM_DEPENDENTS_STOPPED:
            UnregisterThread(o.self);
            DrainQueue();
            PostQuitMessage();
            break;
        default:
            if (m.timerId != 0) Tick(o);
            break;
    }
}

void RunSeedOutput(SeedSettings settings, EventHandle ready) {
    SeedOutput o;
    o.settings = std::move(settings);
    o.self = CurrentThreadId();
    // Captures `o` by reference, which holds because `o` outlives the message loop and the last
    // Finish.
    o.sink = [&o](const SeedRecord& r) { TakeRecord(o, r); };
    FindStreams(o);
    RegisterThread(kSeedOutputName, kThreadSeedOutput, o.self);
    for (const OutputStream& s : o.streams) AddParent(o.self, s.channel);
    // Archive and server get the names in stream order, so a record's index means the same stream
    // to them.
    std::vector<SeedStreamName> names;
    for (const OutputStream& s : o.streams) names.push_back(s.packer.name);
    {
        std::lock_guard<std::mutex> lock(g_problemsMutex);
        g_problems.clear();
    }
    if (o.settings.sdsArchive) {
        if (!CreateDirectoryTree(o.settings.sdsDir) || ::access(o.settings.sdsDir.c_str(), W_OK) != 0)
            SetProblem("SDS archive", "SdsDir " + o.settings.sdsDir + " cannot be created or written: " +
                                          std::strerror(errno));
        OpenSdsArchive(o.archive, o.settings.sdsDir, names);
        // Record numbers go on from the archive's, so that a day file never repeats one.
        for (OutputStream& s : o.streams) {
            int32_t last = SdsLastSequence(o.settings.sdsDir, s.packer.name, ClockNowMicros());
            // Keeps the number within 1 to 999999: after 41 comes 42, after 999999 comes 1.
            if (last > 0) s.packer.sequence = last % 999999 + 1;
        }
        o.archiveOn = true;
        Log("SDS archive in " + o.settings.sdsDir + " for " + std::to_string(names.size()) + " streams.", kLogInformation);
    }
    // The packet buffer feeds the SeedLink server and the DataLink pushers.
    if (o.settings.seedLinkServer || !o.settings.dataLinkServers.empty()) {
        o.buffer = std::make_unique<PacketBuffer>();
        std::string error;
        std::string path = JoinPath(o.settings.seedLinkBufferDir, "packets.buf");
        if (!OpenPacketBuffer(*o.buffer, path, o.settings.seedLinkBufferMB, error)) {
            Log("SeedLink packet buffer: " + error + "; neither the SeedLink server nor DataLink push starts.", kLogError);
            if (o.settings.seedLinkServer) SetProblem("SeedLink server", "its packet buffer: " + error);
            for (const std::string& address : o.settings.dataLinkServers)
                SetProblem("DataLink " + address, "the packet buffer: " + error);
            o.buffer.reset();
        } else if (o.settings.seedLinkServer) {
            std::vector<std::string> ringDirs;
            for (const OutputStream& s : o.streams) ringDirs.push_back(s.ringDir);
            o.server = StartSeedLinkServer(o.settings, names, ringDirs, o.buffer.get(), error);
            if (!o.server) {
                Log("SeedLink server: " + error, kLogError);
                SetProblem("SeedLink server", error);
            }
        }
        // Without a buffer the list is empty and no pusher starts. One that fails to start is
        // reported and the others go on.
        for (const std::string& address : o.buffer ? o.settings.dataLinkServers : std::vector<std::string>{}) {
            DataLinkPusher* p = StartDataLinkPusher(address, o.settings.dataLinkDir, o.buffer.get(), error);
            if (p) o.pushers.push_back(p);
            else {
                Log(error, kLogError);
                SetProblem("DataLink " + address, error);
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        // Filled before the subscriptions, so that the first block finds its entry.
        g_streams.clear();
        for (const OutputStream& s : o.streams)
            g_streams.push_back({s.packer.name, s.number, s.channelName, s.packer.sampleRate, s.ringDir, 0, 0});
    }
    for (const OutputStream& s : o.streams) Subscribe(TM_DATA, s.channel, o.self, 0);
    o.subscribed = true;
    o.timer = SetThreadTimer(kTickMs);
    LogThreadStarted(kSeedOutputName);
    // Signalled last, when streams, subscriptions and timer are all in place.
    SetEvent(ready);
    RunMessageLoop(kSeedOutputName, [&o](const Message& m, const MessageRecord& request, MessageRecord& reply) {
        Handle(o, m, request, reply);
    });
    Finish(o);
    LogThreadStopped(kSeedOutputName);
}

}  // namespace

ThreadId StartSeedOutputWith(const SeedSettings& settings) {
    if (!settings.sdsArchive && !settings.seedLinkServer && settings.dataLinkServers.empty()) return 0;
    // The settings are captured by value, so the thread does not depend on the caller's object.
    return StartThreadAndWait([settings](EventHandle ready) { RunSeedOutput(settings, ready); }, kSeedOutputName);
}

std::vector<OutputStreamState> SeedOutputStreams() {
    std::lock_guard<std::mutex> lock(g_streamsMutex);
    return g_streams;
}

std::vector<SeedOutputProblem> SeedOutputProblems() {
    std::lock_guard<std::mutex> lock(g_problemsMutex);
    return g_problems;
}

ThreadId StartSeedOutput() { return StartSeedOutputWith(CurrentSeedSettings()); }

}  // namespace tremora
