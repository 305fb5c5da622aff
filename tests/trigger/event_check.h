#pragma once
// Reading event files back in the tests: the records of a waveform file with
// their framing checked, the lines of an S-file, the files of a directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "tests/support/temp_dir.h"

namespace tremora {

// The records of a length-framed file; fails the test on a broken frame.
inline std::vector<std::string> ReadRecords(const std::string& path) {
    std::string bytes = test::ReadTextFile(path);
    std::vector<std::string> records;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint32_t length = GetLE32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
        if (at + 8 + length > bytes.size()) {
            ADD_FAILURE() << "record at " << at << " runs past the end";
            break;
        }
        uint32_t trailing = GetLE32(reinterpret_cast<const uint8_t*>(bytes.data() + at + 4 + length));
        EXPECT_EQ(trailing, length) << "record at " << at;
        records.push_back(bytes.substr(at + 4, length));
        at += 8 + length;
    }
    EXPECT_EQ(at, bytes.size()) << path;
    return records;
}

// The lines of an S-file, each checked to be 80 characters and CR LF.
inline std::vector<std::string> ReadSFile(const std::string& path) {
    std::string text = test::ReadTextFile(path);
    std::vector<std::string> lines;
    EXPECT_EQ(text.size() % 82, 0u) << path;
    for (size_t at = 0; at + 82 <= text.size(); at += 82) {
        EXPECT_EQ(text.substr(at + 80, 2), "\r\n");
        lines.push_back(text.substr(at, 80));
    }
    return lines;
}

inline int32_t SampleAt(const std::string& data, size_t index) {
    return GetLE32s(reinterpret_cast<const uint8_t*>(data.data() + 4 * index));
}

}  // namespace tremora
