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
    const std::string& path = file.Write(data, size);
    ProgramSettings first;
    LoadDefaultSettings(first);
    int complete = ReadSettings(first, path);
    static const std::string again = fuzz::ScratchDir() + "/again.conf";
    if (!WriteSettings(first, again)) return 0;
    ProgramSettings second;
    LoadDefaultSettings(second);
    if (ReadSettings(second, again) < complete) __builtin_trap();
    if (second.progDir != first.progDir || second.networkName != first.networkName ||
        second.rngBufSyncSeconds != first.rngBufSyncSeconds || second.debugLevel != first.debugLevel)
        __builtin_trap();
    return 0;
}
