#pragma once
// Shared by the file-stream tests: a scratch directory and data files made
// with the station's own writer.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/filestream/tfs_writer.h"
#include "tests/support/temp_dir.h"

namespace tremora::filestream_test {

// A temporary directory that can list itself.
class ScratchDir : public test::TempDir {
public:
    // Names in the directory, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(path().c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The sample a test file holds for (file tag, second, channel, index): every
// sample of a run of files differs, so a second delivered twice or out of
// place shows.
inline int32_t TestSample(int tag, int second, int channel, int index) {
    return tag * 1000000 + second * 10000 + channel * 1000 + index;
}

inline TfsHeader TestHeader(const TimeStamp& start, int channels, int rate, int seconds, char quality = '1') {
    TfsHeader h;
    h.start = start;
    h.channels = channels;
    h.rate = rate;
    h.samples = seconds * rate;
    h.quality = quality;
    return h;
}

inline std::vector<int32_t> TestSamples(const TfsHeader& h, int tag) {
    std::vector<int32_t> samples;
    for (uint32_t s = 0; s < h.Seconds(); ++s)
        for (int c = 0; c < h.channels; ++c)
            for (int i = 0; i < h.rate; ++i) samples.push_back(TestSample(tag, static_cast<int>(s), c, i));
    return samples;
}

// Writes a file of test samples into dir under its start time's name.
inline std::string MakeTestFile(const std::string& dir, const TfsHeader& h, int tag) {
    std::string error;
    return WriteTfsFile(dir, h, TestSamples(h, tag), error);
}

}  // namespace tremora::filestream_test
