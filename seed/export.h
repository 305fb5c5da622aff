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

// The written files of a ring, in time order, with the span their names (or,
// for the file in use, its header) give; the file in use ends "never".
struct RingFileSpan {
    std::string path;
    SeedTime start = 0;
    SeedTime end = 0;
};
std::vector<RingFileSpan> ListRingFiles(const std::string& ringDir);
// The samples of one ring file; false when it is not a readable ring file.
bool ReadRingRun(const std::string& path, SampleRun& run);
// The runs of the files that may hold samples between from and to.
std::vector<SampleRun> ReadRingRuns(const std::string& ringDir, SeedTime from = INT64_MIN, SeedTime to = INT64_MAX);
// The channels of an event file; false with the reason when it is not one.
bool ReadEventRuns(const std::string& path, std::vector<SampleRun>& runs, std::string& error);

// A UTC time as the commands take it (2026-12-18T10:00:00 or 2026,12,18,10,00,00).
bool ParseCommandTime(const std::string& text, SeedTime& t);
// A channel named on a command line (1, Channel01); 0 when it names none.
int CommandChannelNumber(const std::string& text);
// The time of sample index of a run.
SeedTime RunSampleTime(const SampleRun& run, size_t index);
// The parts of the runs from `from` up to (not including) `to`.
std::vector<SampleRun> CutRuns(const std::vector<SampleRun>& runs, SeedTime from, SeedTime to);

// `tremora export CHANNEL FROM TO [-o FILE] [--format mseed|ascii]` and
// `tremora export-event EVENTFILE [-o FILE]`, after the settings were read.
// Returns the exit status: 0 written, 1 nothing to write, 2 bad usage.
int RunExportCommand(const std::vector<std::string>& words);

}  // namespace tremora
