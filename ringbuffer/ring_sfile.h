#pragma once
// The S-file of a finished ring-buffer file: four 80-column lines whose
// type-6 line names the data file, in RngBufSFileDir/ChNNN/YYYY/MM. An S-file
// that already exists is never overwritten.
#include <cstdint>
#include <string>

#include "core/timestamp.h"
#include "ringbuffer/ring_files.h"

namespace tremora {

constexpr size_t kSFileLineChars = 80;
// Columns 1 to 78 of a type-6 line.
constexpr size_t kSFilePathChars = 78;

// "DD-HHMM-SSL.SYYYYMM" of the start time.
std::string RingSFileName(const TimeStamp& start);
// The type-I line ("ACTION:NEW ... I") for an S-file written at now about an
// event or file that starts at id; 80 characters, no line end.
void FormatSFileActionLine(char* line, const TimeStamp& now, const TimeStamp& id);

// What the type-6 line names: the ring file's full path when it fits the
// line, else its final name alone.
std::string RingSFileLink(const std::string& ringDir, const std::string& finalName);

// 1 when the S-file was written, -1 when the disk had no room for it (worth
// trying again), 0 otherwise. A failure is logged with prefix as the reporter,
// once until an S-file is written again.
int WriteRingSFile(const std::string& ringDir, uint8_t channelNumber, const std::string& finalName,
                   const RingFileInfo& info, const std::string& prefix);

}  // namespace tremora
