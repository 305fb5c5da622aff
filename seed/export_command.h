#pragma once
// The export commands: a time window of a channel's ring files, or a whole
// event file, cut into miniSEED (or two-column text) for other programs. The
// files are read by their own layers (ringbuffer/ring_files, trigger/event_files).
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"
#include "ringbuffer/ring_files.h"
#include "seed/mseed_records.h"

namespace tremora {

// A UTC time as the commands take it (2026-12-18T10:00:00 or 2026,12,18,10,00,00).
bool ParseCommandTime(const std::string& text, SeedTime& t);
// A channel named on a command line (1, Channel01); 0 when it names none.
int CommandChannelNumber(const std::string& text);

// Packs the runs (already cut) of one stream into records.
void PackRuns(const SeedStreamName& name, int stream, const std::vector<SampleRun>& runs, std::vector<SeedRecord>& out);

// `tremora export CHANNEL FROM TO [-o FILE] [--format mseed|ascii]` and
// `tremora export-event EVENTFILE [-o FILE]`, after the settings were read.
// Returns the exit status: 0 written, 1 nothing to write, 2 bad usage.
int RunExportCommand(const std::vector<std::string>& words);

}  // namespace tremora
