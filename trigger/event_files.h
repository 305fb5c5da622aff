#pragma once
// The two files of an event: the multi-channel waveform file (length-framed
// records: main header, channel entries, then per channel its header and its
// samples) and the 80-column S-file that names it and lists the phases.
#include <cstdint>
#include <string>
#include <vector>

#include "channels/channel_types.h"
#include "core/timestamp.h"
#include "ringbuffer/ring_files.h"

namespace tremora {

class RecordFile;

constexpr int kEventMinMainHeaderRecords = 12;
constexpr size_t kSFileLineChars = 80;

// One dump channel of an event, as the writer found it.
struct ChannelSpan {
    std::string station;
    std::string component;
    double offset = 0;    // seconds from the file start to the first block
    double duration = 0;  // count x blockDuration
    TimeStamp firstTime;
    MemoryInfo memoryInfo;
    uint32_t samples = 0;
    uint32_t count = 0;
    uint32_t firstSlot = 0;
    uint32_t lastSlot = 0;
    uint32_t unavailable = 0;
};

std::string ComponentToPhaseCode(const std::string& component);

// 2003-01-15-1230-45S.XYZ___003 and 15-1230-45L.S200301, from the file start.
std::string EventFileName(const TimeStamp& fileStart, const std::string& networkCode, int channels);
std::string SFileName(const TimeStamp& fileStart);

// Creates dir/name as a new file, never replacing one: when the name exists,
// "A" to "Z" are appended in turn. path is the file created, or the last name
// tried when none could be.
bool CreateNewEventFile(const std::string& dir, const std::string& name, std::string& path);
// Event files are written under a hidden temporary name and then published
// under their name (with the same letter rule), so that a crash in the middle
// of writing never leaves a truncated event file or S-file behind.
bool CreateTemporaryEventFile(const std::string& dir, std::string& path);
// Gives the written temporary file its name; the temporary name is gone afterwards.
bool PublishEventFile(const std::string& temporary, const std::string& dir, const std::string& name,
                      std::string& path);
// Event files published since the program started (the metrics).
uint64_t EventFilesPublished();

// The main-header records (80 characters each) for the given channels.
std::vector<std::string> EventMainHeader(const std::string& networkName, const TimeStamp& fileStart, double window,
                                         const std::vector<const ChannelSpan*>& channels);
std::string EventChannelHeader(const ChannelSpan& channel);
// Writes the whole waveform file through the writer: main header, then each
// channel's header and its blocks from firstSlot to lastSlot. False at the
// first write that fails.
bool WriteEventWaveform(RecordFile& file, const std::string& networkName, const TimeStamp& fileStart,
                        double window, const std::vector<const ChannelSpan*>& channels);

struct SFilePhase {
    std::string station;
    std::string component;
    TimeStamp onset;
    TimeStamp end;
};

struct SFileContent {
    TimeStamp fileStart;
    int setNumber = 0;
    bool manual = false;
    std::string networkCode;
    std::string eventFileName;
    TimeStamp writtenAt;  // the current time when the S-file is written
    std::vector<SFilePhase> phases;
};

// The lines of the S-file, 80 characters each, without their CR LF.
std::vector<std::string> SFileLines(const SFileContent& content);

// The channels of an event file; false with the reason when it is not one.
bool ReadEventRuns(const std::string& path, std::vector<SampleRun>& runs, std::string& error);

}  // namespace tremora
