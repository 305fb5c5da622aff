// Data files of the file-stream device, their names and Tremora.sts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/filestream/tfs_format.h"

using namespace tremora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TfsHeader header;
    std::vector<TfsSecond> seconds;
    if (DecodeTfsFile(data, size, header, seconds) == TfsFileState::Complete) {
        if (seconds.size() != header.Seconds()) __builtin_trap();
        if (header.FileSize() > size) __builtin_trap();
    }
    // The same bytes claimed to stand at the start of a file of another size.
    if (size >= 8) ClassifyTfsFile(data, size, uint64_t(data[0]) << (data[1] % 40), header);
    TimeStamp time;
    if (ParseTfsFileNameTime(std::string(reinterpret_cast<const char*>(data), size), time) && !IsCalendarTime(time))
        __builtin_trap();
    if (size >= kTfsStatusSize) {
        TfsStatus status = DecodeTfsStatus(data);
        uint32_t next = 0;
        TimeStamp nextTime;
        if (ParseTfsHeader(data, size, header) && TfsResumePoint(header, status, next, nextTime) &&
            next >= header.Seconds())
            __builtin_trap();
        PlusSeconds(status.lastDelivered, int64_t(size) - 4096);
    }
    return 0;
}
