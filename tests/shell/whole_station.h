#pragma once
// Reading back what a whole station left on disk: ring files with their
// framing checked, event files and S-files found in their directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "core/files.h"
#include "core/timestamp.h"
#include "ringbuffer/ring_files.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora::test {

// Configures the demonstration station (the README's first command) into
// the station whose settings file is given.
inline void ConfigureDemoStation(const std::string& settingsPath) {
    ProgramResult r = RunProgram("/bin/bash", {std::string(TREMORA_SOURCE_DIR) + "/tools/demo-config.sh",
                                               ProgramPath("tremora"), settingsPath});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

struct RingFileData {
    bool framed = false;  // all thirteen header records and the data record framed
    std::string channelHeader;
    TimeStamp start;       // from the channel header, milliseconds included
    uint32_t headerSamples = 0;  // the channel header's sample count
    std::vector<int32_t> samples;
};

inline RingFileData ReadRingData(const std::string& path, uint8_t bytesPerSample) {
    RingFileData d;
    std::vector<uint8_t> b;
    if (!ReadFileBytes(path, b) || b.size() < kRingFileOverhead) return d;
    bool ok = true;
    for (int k = 0; k < 12; ++k) ok = ok && GetLE32(&b[k * 88]) == 80 && GetLE32(&b[k * 88 + 84]) == 80;
    ok = ok && GetLE32(&b[1056]) == 1040 && GetLE32(&b[2100]) == 1040;
    uint32_t length = GetLE32(&b[2104]);
    ok = ok && 2112u + uint64_t(length) <= b.size() && GetLE32(&b[2108 + length]) == length;
    d.framed = ok;
    if (!ok) return d;
    d.channelHeader.assign(b.begin() + 1060, b.begin() + 2100);
    const std::string& h = d.channelHeader;
    double seconds = std::stod(h.substr(29, 6));
    d.start = MakeTime(1900 + std::stoi(h.substr(9, 3)), std::stoi(h.substr(17, 2)), std::stoi(h.substr(20, 2)),
                       std::stoi(h.substr(23, 2)), std::stoi(h.substr(26, 2)), static_cast<int>(seconds),
                       static_cast<int>(std::lround((seconds - static_cast<int>(seconds)) * 1000)));
    d.headerSamples = static_cast<uint32_t>(std::stoul(h.substr(44, 6)));
    for (uint32_t i = 0; i < length / bytesPerSample; ++i) {
        const uint8_t* p = &b[2108 + i * bytesPerSample];
        d.samples.push_back(bytesPerSample == 2 ? GetLE16s(p) : GetLE32s(p));
    }
    return d;
}

// Every regular file below dir, as paths relative to it.
inline std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ignored))
        if (e.is_regular_file()) names.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The time in an event file's name (2026-12-31-2359-21S.TEST__004).
inline TimeStamp EventNameTime(const std::string& name) {
    return MakeTime(std::stoi(name.substr(0, 4)), std::stoi(name.substr(5, 2)), std::stoi(name.substr(8, 2)),
                    std::stoi(name.substr(11, 2)), std::stoi(name.substr(13, 2)), std::stoi(name.substr(16, 2)), 0);
}

// The start of a finished ring file from its name (R00002-2026-12-31-2359-30-...).
inline TimeStamp RingNameTime(const std::string& name) {
    return MakeTime(std::stoi(name.substr(7, 4)), std::stoi(name.substr(12, 2)), std::stoi(name.substr(15, 2)),
                    std::stoi(name.substr(18, 2)), std::stoi(name.substr(20, 2)), std::stoi(name.substr(23, 2)), 0);
}

inline std::string ChannelRingDir(const std::string& stationDir, unsigned n) {
    char name[32];
    std::snprintf(name, sizeof name, "/Ringbuffers/Channel%02u", n);
    return stationDir + name;
}

inline std::string ChannelConfigDir(const std::string& stationDir, unsigned n) {
    char name[32];
    std::snprintf(name, sizeof name, "/Channels/Channel%02u", n);
    return stationDir + name;
}

}  // namespace tremora::test
