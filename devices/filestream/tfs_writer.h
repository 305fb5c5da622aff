#pragma once
// Writing the file-stream device's data files: samples from text columns put
// into the file's order and written so that a reader never sees half a file.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/filestream/tfs_format.h"

namespace tremora {

// Text columns: one line per sample time, one whole number per channel,
// separated by blanks, tabs or commas. Blank lines and lines starting with
// '#' are skipped. channels 0: taken from the first line. Rows come back
// channel after channel within each row.
bool ParseSampleColumns(const std::string& text, int& channels, std::vector<int32_t>& rows, std::string& error);

// Reorders rows (sample time after sample time) into the file's order (per
// second, channel after channel) and fills the header's sample count. False
// when the rows are not a whole number of seconds or do not fit a file.
bool ArrangeTfsSamples(const std::vector<int32_t>& rows, TfsHeader& header, std::vector<int32_t>& fileSamples,
                       std::string& error);

// Writes the file under a temporary name beside it, syncs it and renames it
// into place; an existing file of that name is never replaced.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// Writes header and samples (file order) as dir/<name from the start time>.
// Returns the path written, "" on failure.
std::string WriteTfsFile(const std::string& dir, const TfsHeader& header, const std::vector<int32_t>& fileSamples,
                         std::string& error);

}  // namespace tremora
