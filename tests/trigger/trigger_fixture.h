#pragma once
// A station tree for the trigger tests: the settings' directories under a
// fresh temporary directory, configured channels, and recorders for the
// message boxes and log lines the trigger code produces.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "channels/channel_config.h"
#include "core/files.h"
#include "core/forms.h"
#include "core/messagebox.h"
#include "core/settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "trigger/triggerset.h"

namespace tremora {

struct ShownBox {
    std::string text;
    std::string caption;
    Icon icon;
};

class TriggerStation : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        ProgramSettings& s = Settings();
        LoadDefaultSettings(s);
        s.progDir = root;
        DeriveDirectories(s);
        s.eventFileDir = root + "/Events";
        s.sFileDir = root + "/Rea";
        s.rngBufDir = root + "/Ringbuffers";
        s.networkCode = "XYZ";
        s.networkName = "Test network";
        s.createSFileSubDirs = 0;
        for (const std::string& d : {s.channelsDir, s.triggersetsDir, s.eventFileDir, s.sFileDir, s.rngBufDir})
            CreateDirectoryTree(d);
        LoadChannels();
        LoadTriggerSetNames();
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            std::lock_guard<std::mutex> lock(boxMutex);
            boxes.push_back({r.text, r.caption, r.icon});
            if (r.buttons == Buttons::YesNo) return answer;
            return static_cast<int>(kAnswerOk);
        });
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        SetEditorRunner(nullptr);
    }

    // Channels 1..count, with the detector on where triggerEnabled says so
    // (all on when it is empty), then the channel list reloaded.
    void ConfigureChannels(int count, const std::vector<bool>& triggerEnabled = {}) {
        for (int n = 1; n <= count; ++n) {
            ChannelConfig c;
            c.station = "ST" + std::to_string(n);
            c.deviceName = "Internal Wave-Generator";
            c.deviceChannel = static_cast<uint8_t>(n);
            c.triggerEnabled = triggerEnabled.empty() || triggerEnabled[n - 1] ? 1 : 0;
            std::string channelDir = ChannelDirPath(ChannelDirName(n));
            CreateDirectoryTree(channelDir);
            ASSERT_TRUE(WriteChannelConfig(channelDir, c));
        }
        LoadChannels();
    }

    // A set file holding the given trig and dump channel numbers.
    static TriggerSet MakeSet(const std::string& name, const std::vector<int>& trig, const std::vector<int>& dump) {
        TriggerSet set;
        set.name = name;
        for (int n : trig) set.trigChannels[n - 1] = 1;
        for (int n : dump) set.dumpChannels[n - 1] = 1;
        return set;
    }
    static void SaveSet(const TriggerSet& set) { ASSERT_TRUE(WriteTriggerSet(TriggerSetPath(set.name), set)); }

    std::vector<ShownBox> Boxes() {
        std::lock_guard<std::mutex> lock(boxMutex);
        return boxes;
    }
    std::string LastBox() {
        std::lock_guard<std::mutex> lock(boxMutex);
        return boxes.empty() ? "" : boxes.back().text;
    }

    test::TempDir dir;
    std::string root;
    test::LogCapture log;
    std::mutex boxMutex;
    std::vector<ShownBox> boxes;
    int answer = kAnswerYes;
};

}  // namespace tremora
