// The settings file, read as the station reads it at start, then written back
// and read again: what was read must survive the round.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/settings.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tremora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file("tremora.conf");
    static const std::string again = fuzz::ScratchDir() + "/again.conf";
    static const std::string empty = fuzz::EmptyFile("empty.conf");
    const std::string& path = file.Write(data, size);
    ProgramSettings first;
    LoadDefaultSettings(first);
    int complete = ReadSettings(first, path);
    bool written = WriteSettings(first, again);
    ProgramSettings second;
    LoadDefaultSettings(second);
    if (written && ReadSettings(second, again) < complete) __builtin_trap();
    if (written && (second.progDir != first.progDir || second.networkName != first.networkName ||
                    second.rngBufSyncSeconds != first.rngBufSyncSeconds || second.debugLevel != first.debugLevel))
        __builtin_trap();
    // Reading keeps the unknown lines and the notices for the next write. An
    // empty file leaves none, so that every input frees what it allocated and
    // the leak check after an input runs only for a real leak.
    ReadSettings(second, empty);
    return 0;
}
