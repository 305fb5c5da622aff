#pragma once
// A temporary station tree for the channel tests: Channels/ and Ringbuffers/
// under a fresh directory, wired into the settings, and the log lines seen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channels/channel_config.h"
#include "core/eventlog.h"
#include "core/files.h"
#include "core/settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace tremora {

class ChannelTree : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        ProgramSettings& s = Settings();
        s.progDir = root;
        DeriveDirectories(s);
        s.rngBufDir = root + "/Ringbuffers";
        CreateDirectoryTree(s.channelsDir);
        CreateDirectoryTree(s.rngBufDir);
    }

    // A channel directory with its Channel.cnf (and a ring-buffer directory
    // holding one marker file when asked).
    void MakeChannel(unsigned number, const ChannelConfig& config, bool ringBuffer = false) {
        std::string dir = ChannelDirPath(ChannelDirName(number));
        CreateDirectoryTree(dir);
        ASSERT_TRUE(WriteChannelConfig(dir, config));
        if (ringBuffer) {
            std::string ring = RingBufferDirPath(ChannelDirName(number));
            CreateDirectoryTree(ring);
            WriteWholeFile(ring + "/RingBuffer.sts", config.station.data(), config.station.size());
        }
    }
    static ChannelConfig Station(const std::string& code) {
        ChannelConfig c;
        c.station = code;
        c.deviceName = "Internal Wave-Generator";
        c.deviceChannel = 1;
        return c;
    }
    // The station code found in ChannelNN/Channel.cnf, "" when there is none.
    static std::string StationIn(unsigned number) {
        ChannelConfig c;
        if (!ReadChannelConfig(ChannelDirPath(ChannelDirName(number)), c)) return "";
        return c.station;
    }
    // The marker in the ring-buffer directory of ChannelNN, "" when none.
    static std::string RingMarkerIn(unsigned number) {
        std::vector<uint8_t> bytes;
        if (!ReadFileBytes(RingBufferDirPath(ChannelDirName(number)) + "/RingBuffer.sts", bytes)) return "";
        return std::string(bytes.begin(), bytes.end());
    }
    bool Logged(const std::string& text, int level) const { return log.Count(text, level) > 0; }

    test::TempDir dir;
    std::string root;
    test::LogCapture log;
};

}  // namespace tremora
