// Ring files as the rescue and the resume read them back: the headers, the
// growing record's length and the names in a ring directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/timestamp.h"
#include "ringbuffer/ring_files.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tremora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file("R00001");
    const std::string& path = file.Write(data, size);
    RingFileInfo info;
    ReadRingFileStart(path, info);
    RingFileFinalName(info);
    TimeStamp last;
    ReadRingFileLastBlock(path, size ? uint16_t(data[0] * 100) : 1000, last);
    uint32_t bytes = 0;
    if (ReadRingFileDataLength(path, bytes) && uint64_t(bytes) + kRingFirstSampleOffset + 4 > size) __builtin_trap();
    // The input as a name beside it.
    std::string name;
    for (size_t i = 0; i < size && i < 200; ++i)
        if (data[i] != '/' && data[i] != 0) name += char(data[i]);
    if (!name.empty() && name != "." && name != ".." && name != "R00001") {
        std::string other = fuzz::EmptyFile(name);
        ListRingFiles(fuzz::ScratchDir(), 99);
        std::remove(other.c_str());
    }
    return 0;
}
