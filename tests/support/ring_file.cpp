/*
 * Builds a ring file in one pass: it derives the file name from the start, length and station
 * data, writes the header, then appends the samples one second at a time. A failed step returns
 * false at once and leaves the partial file in place.
 */
#include "tests/support/ring_file.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "core/byteorder.h"
#include "core/files.h"
#include "ringbuffer/record_file.h"
#include "ringbuffer/ring_files.h"

namespace tremora::test {

bool WriteRingFile(const std::string& ringDir, uint32_t number, const TimeStamp& start, int seconds, int rate,
                   int64_t first, const std::function<int32_t(int64_t)>& sample) {
    RingFileInfo info;
    info.number = number;
    info.start = start;
    info.duration = static_cast<uint32_t>(seconds);
    info.timeQuality = 2;
    std::strcpy(info.station, "ABC");
    std::strcpy(info.component, "S  Z");
    std::string path = JoinPath(ringDir, RingFileFinalName(info));
    // Creates the file, one zero byte long, so that Open finds it there.
    std::ofstream(path, std::ios::binary).put('\0');
    RecordFile file;
    if (!file.Open(path)) return false;
    if (!WriteRingFileHeader(file, "Net", "ABC", "S  Z", start, 2, seconds, rate, seconds * rate, 4)) return false;
    std::vector<uint8_t> bytes(4 * static_cast<size_t>(rate));
    for (int s = 0; s < seconds; ++s) {
        // At rate 100, sample 5 of second 2 is sample(first + 205). The 64-bit product keeps long
        // files from overflowing int.
        for (int i = 0; i < rate; ++i) PutLE32(&bytes[4 * i], static_cast<uint32_t>(sample(first + int64_t(s) * rate + i)));
        if (!file.AppendToRecord(static_cast<uint32_t>(bytes.size()), bytes.data())) return false;
    }
    file.Close();
    return true;
}

}  // namespace tremora::test
