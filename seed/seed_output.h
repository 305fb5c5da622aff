#pragma once
// The standard data output: one thread that reads every channel's blocks as
// they are published, packs them into miniSEED records and hands each record
// to the SDS archive and to the SeedLink packet buffer, from which the
// SeedLink server (a thread of its own) serves its clients and the DataLink
// pushers (a thread each) write to their data centres. Nothing here is
// ever waited for by a channel: a channel only posts to this thread.
#include <cstdint>
#include <string>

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

}  // namespace tremora
