#pragma once
// Cutting the station's own files into miniSEED (or two-column text) for
// other programs: a time window of a channel's ring files, or a whole event
// file.
#include <cstdint>
#include <string>
#include <vector>

#include "seed/mseed_records.h"

namespace tremora {

// One stretch of samples read from a ring file or an event file.
struct SampleRun {
    std::string station;
    std::string component;
    SeedTime start = 0;
    double sampleRate = 0;
    std::vector<int32_t> samples;
};

// Every ring file of the ring-buffer directory that holds samples, in time order.
std::vector<SampleRun> ReadRingRuns(const std::string& ringDir);
// The channels of an event file; false with the reason when it is not one.
bool ReadEventRuns(const std::string& path, std::vector<SampleRun>& runs, std::string& error);

// `tremora export CHANNEL FROM TO [-o FILE] [--format mseed|ascii]` and
// `tremora export-event EVENTFILE [-o FILE]`, after the settings were read.
// Returns the exit status: 0 written, 1 nothing to write, 2 bad usage.
int RunExportCommand(const std::vector<std::string>& words);

}  // namespace tremora
