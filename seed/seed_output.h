#pragma once
// The standard data output: one thread that reads every channel's blocks as
// they are published, packs them into miniSEED records and hands each record
// to the SDS archive and to the SeedLink packet buffer, from which the
// SeedLink server (a thread of its own) serves its clients and the DataLink
// pushers (a thread each) write to their data centres. Nothing here is
// ever waited for by a channel: a channel only posts to this thread.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "seed/seed_names.h"

namespace tremora {

constexpr const char* kSeedOutputName = "SeedOutput";

// Starts the output when the settings ask for the SDS archive, the SeedLink
// server or DataLink push; called once the channel threads exist. Returns the thread id, 0 when
// neither is asked for. The thread registers every channel it reads as its
// parent, so it ends in their cascade stop, after packing what is pending.
ThreadId StartSeedOutput();
// The same with given settings (tests).
ThreadId StartSeedOutputWith(const SeedSettings& settings);

// The streams of the running output, for the web services: empty while it
// does not run.
struct OutputStreamState {
    SeedStreamName name;
    int channel = 0;           // the channel's number
    std::string channelName;   // "Channel01"
    double sampleRate = 0;
    std::string ringDir;       // "" without a ring buffer
    SeedTime newestData = 0;   // end of the newest block, 0 before the first
    uint64_t samples = 0;      // taken since the output started
};
std::vector<OutputStreamState> SeedOutputStreams();

// A part of the output that the settings ask for and that does not work: it
// did not start (a SeedLink listener that cannot bind, a DataLink address
// that is not HOST:PORT, an SDS directory that cannot be made) or an SDS
// stream cannot be written. Cleared when the output ends.
struct SeedOutputProblem {
    std::string part;    // "SeedLink server", "SDS archive", "DataLink 10.0.0.1:16000"
    std::string reason;  // the log line's reason
};
std::vector<SeedOutputProblem> SeedOutputProblems();

}  // namespace tremora
