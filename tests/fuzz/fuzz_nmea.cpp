// NMEA sentences from a GPS receiver, in chunks as the reader takes them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "timesync/nmea.h"

using namespace tremora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NmeaAssembler assembler;
    TimeStamp now{};
    now.year = 2026;
    now.month = 1;
    now.day = 1;
    size_t at = 0;
    uint32_t tick = 0;
    while (at < size) {
        size_t chunk = 1 + data[at] % 7;  // the first byte of each chunk says how long it is
        ++at;
        if (at + chunk > size) chunk = size - at;
        NmeaChunk r = NmeaTakeChunk(assembler, data + at, chunk, now, tick += 10);
        at += chunk;
        if (r != NmeaChunk::Complete) continue;
        const std::string& s = assembler.sentence;
        NmeaCheck(s);
        std::string field;
        for (int n = 0; n < 14; ++n) NmeaField(s, n, field);
        if (IsRmcSentence(s)) {
            TimeStamp t;
            RmcTime(s, t);
            RmcTimeProblem(s);
            RmcTimeForm(s);
            RmcFix(s);
        }
    }
    return 0;
}
