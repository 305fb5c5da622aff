#pragma once
// What lies on disk for a channel's ring: RingBuffer.cnf in the channel
// directory, RingBuffer.sts and the data files in the ring-buffer directory.
// Other programs read the data files, so every header column and every name
// stays exactly as the station has always written them.
//
// A data file: twelve 80-character main-header records, one 1040-character
// channel-header record, then one growing record of samples (RecordFile).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

class RecordFile;

constexpr size_t kRingBufferConfigSize = 21;
constexpr size_t kRingBufferStatusSize = 10;
constexpr uint32_t kMaxRingFiles = 9999;
constexpr size_t kMainHeaderChars = 80;
constexpr int kMainHeaderRecords = 12;
constexpr size_t kChannelHeaderChars = 1040;
// Both headers with their length fields, then the data record's own two fields.
constexpr uint32_t kRingHeaderBytes = kMainHeaderRecords * (kMainHeaderChars + 8) + kChannelHeaderChars + 8;
constexpr uint32_t kRingFileOverhead = kRingHeaderBytes + 8;
constexpr uint32_t kRingFirstSampleOffset = kRingHeaderBytes + 4;
// The channel header's sample count is six characters wide.
constexpr uint32_t kMaxSamplesPerFile = 999999;

constexpr const char* kRingBufferConfigName = "RingBuffer.cnf";
constexpr const char* kRingBufferStatusName = "RingBuffer.sts";
constexpr const char* kRingFileInUseSuffix = "-0000-00-00-0000-00-000000-0-00000-0000";
// Stands in a rescued file's name where a block's time quality would be.
constexpr uint8_t kRescuedTimeQuality = 4;

struct RingBufferConfig {
    uint16_t days = 1;
    uint32_t fileCount = 0;
    uint32_t fileSize = 0;
    uint32_t blocksPerFile = 0;
    uint32_t samplesPerFile = 0;
    uint16_t fileMinutes = 10;
    uint8_t bytesPerSample = 4;
};

struct RingBufferStatus {
    uint32_t lastFile = 0;     // last completed file, 0 after creation
    uint32_t bytesInFile = 0;  // sample bytes of the file in progress; not 0 after a crash
    uint16_t sampleRate = 0;
};

void EncodeRingBufferConfig(const RingBufferConfig& config, uint8_t* out);
RingBufferConfig DecodeRingBufferConfig(const uint8_t* in);
void EncodeRingBufferStatus(const RingBufferStatus& status, uint8_t* out);
RingBufferStatus DecodeRingBufferStatus(const uint8_t* in);

// False when the file is missing or shorter than its record.
bool ReadRingBufferConfig(const std::string& channelDir, RingBufferConfig& config);
bool WriteRingBufferConfig(const std::string& channelDir, const RingBufferConfig& config);
bool ReadRingBufferStatus(const std::string& statusPath, RingBufferStatus& status);
// Overwrites the ten bytes in place: the status file is rewritten after every
// write pass, and a crash must never leave it empty.
bool WriteRingBufferStatus(const std::string& statusPath, const RingBufferStatus& status);

// Fills fileCount, fileSize, blocksPerFile and samplesPerFile from the three
// user choices and the channel's block geometry.
void ComputeRingGeometry(uint16_t blockLengthMs, uint16_t samplesPerBlock, RingBufferConfig& config);
// Whether the user's three choices are within their ranges.
bool RingChoicesValid(const RingBufferConfig& config);
// The number of the file after n in a ring of fileCount files (1 after the last).
uint32_t NextRingFile(uint32_t n, uint32_t fileCount);

struct RingFileInfo {
    uint32_t number = 0;
    TimeStamp start;
    uint32_t duration = 0;  // whole seconds of data
    uint8_t timeQuality = 0;
    char station[6] = {};
    char component[5] = {};
};

std::string RingFileBaseName(uint32_t number);
std::string RingFileInUseName(uint32_t number);
std::string RingFileFinalName(const RingFileInfo& info);
// The name of file n in its present state (fresh, in use or finished).
bool FindRingFile(const std::string& ringDir, uint32_t number, std::string& name);

// What the ring directory holds of each file: its state by its name, and for
// a finished file the start its name gives.
enum class RingFileState { Missing, Fresh, InUse, Finished };
struct RingFileEntry {
    RingFileState state = RingFileState::Missing;
    std::string name;
    TimeStamp start;        // Finished only
    uint32_t duration = 0;  // Finished only: whole seconds of data
};
// Entry n (1 to fileCount) of the ring directory; entry 0 stays Missing.
std::vector<RingFileEntry> ListRingFiles(const std::string& ringDir, uint32_t fileCount);
// The sample bytes the growing record of a data file holds by its own length
// field; false when the file is too short or the field exceeds the file.
bool ReadRingFileDataLength(const std::string& path, uint32_t& bytes);

// Header texts shared with the event files. A negative timeQuality leaves its
// column blank; bytesPerSample 0 leaves column 76 blank.
void FormatMainHeaderRecord1(char* text, const std::string& networkName, const TimeStamp& start,
                             double windowSeconds);
void FormatChannelHeader(char* text, const char* station, const char* component, const TimeStamp& start,
                         int timeQuality, double sampleRate, uint32_t samples, uint8_t bytesPerSample);

int WriteRingFileHeader(RecordFile& file, const std::string& networkName, const char* station,
                        const char* component, const TimeStamp& start, uint8_t timeQuality,
                        double windowSeconds, uint16_t sampleRate, uint32_t samplesPerFile,
                        uint8_t bytesPerSample);
int PatchRingFileHeader(const std::string& path, uint32_t samples, double windowSeconds);
// An append writes the samples with the record's new trailing length, then
// its leading length: a crash between the two leaves a leading length with no
// trailing one behind its samples. Such a record is closed again after bytes
// sample bytes (when the file holds them), which drops the block that was
// being written; a whole record is left as it is, and so is the file's size.
// False when the file cannot be opened or written.
int CloseInterruptedRecord(const std::string& path, uint32_t bytes);
// Takes start (without day of week) and duration from main-header record 1.
void ReadRingFileStart(const std::string& path, RingFileInfo& info);
// The time of the last block of a finished file: its start (to the
// millisecond) plus its window less one block. False without a readable header.
bool ReadRingFileLastBlock(const std::string& path, uint16_t blockDurationMs, TimeStamp& last);
// Narrows count little-endian 32-bit samples in place to 16 bits, clipping.
void ClipTo16Bit(uint8_t* samples, uint32_t count);

// Reading the samples back, for the export, the pictures and SeedLink's
// history. One stretch of samples of a ring file or of an event channel:
struct SampleRun {
    std::string station;
    std::string component;
    SeedTime start = 0;
    double sampleRate = 0;
    std::vector<int32_t> samples;
};
// The channel header's station, component, start and rate into run, and its
// sample width (2 or 4); false when the header is damaged.
bool ParseChannelHeader(const std::string& header, SampleRun& run, int& bytesPerSample);
// Appends the little-endian samples of length bytes to out.
void AppendSamples(const uint8_t* data, uint32_t length, int bytesPerSample, std::vector<int32_t>& out);

// The written files of a ring, in time order, with the span their names (or,
// for the file in use, its header) give; the file in use ends "never".
struct RingFileSpan {
    std::string path;
    SeedTime start = 0;
    SeedTime end = 0;
};
std::vector<RingFileSpan> ListRingFileSpans(const std::string& ringDir);
// The samples of one ring file; false when it is not a readable ring file.
bool ReadRingRun(const std::string& path, SampleRun& run);
// The runs of the files that may hold samples between from and to.
std::vector<SampleRun> ReadRingRuns(const std::string& ringDir, SeedTime from = INT64_MIN, SeedTime to = INT64_MAX);
// The time of sample index of a run.
SeedTime RunSampleTime(const SampleRun& run, size_t index);
// The parts of the runs from `from` up to (not including) `to`.
std::vector<SampleRun> CutRuns(const std::vector<SampleRun>& runs, SeedTime from, SeedTime to);

}  // namespace tremora
