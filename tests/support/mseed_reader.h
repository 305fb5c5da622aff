#pragma once
// A reader of miniSEED 2 data records written here from the SEED format's
// description (fixed header, blockettes 1000 and 1001, Steim-1, Steim-2 and
// 32-bit integer data), independent of the library the station packs with.
#include <cstdint>
#include <string>
#include <vector>

namespace tremora::test {

struct MseedRecord {
    int sequence = 0;
    char quality = 0;
    std::string network, station, location, channel;
    int year = 0, dayOfYear = 0, hour = 0, minute = 0, second = 0;
    int tenthMillis = 0;        // 0.0001 s
    int64_t startMicros = 0;    // since 1970, with blockette 1001's microseconds
    int sampleCount = 0;
    double sampleRate = 0;
    uint8_t activityFlags = 0, ioFlags = 0, qualityFlags = 0;
    int blocketteCount = 0;
    bool has1000 = false, has1001 = false;
    int encoding = -1, wordOrder = -1, recordLength = 0;
    int timingQuality = -1, microseconds = 0, frameCount = 0;
    std::vector<int32_t> samples;
    std::string text;          // encoding 0
    bool integrityOk = true;   // Steim: the last sample equals the reverse integration constant
};

// Decodes one record; false with the reason in error when it is malformed.
bool DecodeMseedRecord(const uint8_t* bytes, size_t length, MseedRecord& record, std::string& error);
// Splits a file into records of recordLength bytes and decodes each.
bool DecodeMseedFile(const std::string& path, std::vector<MseedRecord>& records, std::string& error,
                     size_t recordLength = 512);

}  // namespace tremora::test
