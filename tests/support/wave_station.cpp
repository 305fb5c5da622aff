/*
 * Writes the files a station on the wave generator needs, and falls back to the directories in
 * Settings() when no directory is given, so settings must be loaded first. WaveChannel supplies
 * the channel configuration that WriteWaveChannelsWithRings extends with a ring buffer.
 */
#include "tests/support/wave_station.h"

#include "channels/channel_admin.h"
#include "core/forms.h"
#include "core/message_record.h"

#include "core/files.h"
#include "core/settings.h"

namespace tremora::test {

bool WriteWaveGenerator(const WaveGenConfig& config, const std::string& devicesDir) {
    std::string dir = JoinPath(devicesDir.empty() ? Settings().devicesDir : devicesDir, kWaveGenName);
    if (!CreateDirectoryTree(dir)) return false;
    uint8_t record[kWaveGenCnfSize];
    EncodeWaveGenCnf(config, record);
    return WriteWholeFile(JoinPath(dir, "device.cnf"), record, sizeof record);
}

bool WriteChannel(unsigned number, const ChannelConfig& config, const std::string& channelsDir) {
    std::string dir = channelsDir.empty() ? ChannelDirPath(ChannelDirName(number))
                                          : JoinPath(channelsDir, ChannelDirName(number));
    return CreateDirectoryTree(dir) && WriteChannelConfig(dir, config);
}

ChannelConfig WaveChannel(unsigned number) {
    ChannelConfig c;
    c.station = "WAV" + std::to_string(number);
    c.component = "S  Z";
    c.deviceName = kWaveGenName;
    // The device channel is one byte, so number must stay within 255.
    c.deviceChannel = static_cast<uint8_t>(number);
    c.ringBufferEnabled = 0;
    return c;
}

bool WriteWaveChannelsWithRings(unsigned count) {
    // Stands in for the interactive editor: the ring-buffer configuration below gets its form
    // filled with fixed answers. A refused assignment comes back as a cancelled edit.
    SetEditorRunner([](Form& form) {
        std::string error;
        return ApplyAssignments(form, {"fileMinutes=1", "days=1"}, error) ? EditorResult::Ok : EditorResult::Cancelled;
    });
    bool written = true;
    // Stops at the first channel that fails, leaving the earlier ones written. A count of 0 writes
    // nothing and returns true.
    for (unsigned n = 1; n <= count && written; ++n) {
        ChannelConfig c = WaveChannel(n);
        c.ringBufferEnabled = 1;
        std::string dir = ChannelDirPath(ChannelDirName(n)), ring = RingBufferDirPath(ChannelDirName(n));
        MessageRecord reply;
        written = CreateDirectoryTree(dir) && CreateDirectoryTree(ring) && WriteChannelConfig(dir, c);
        if (written) ConfigureChannelRingBuffer(n, dir, ring, kWaveGenName, reply);
        // Status 1 in the reply counts as success.
        written = written && reply.status == 1;
    }
    // The loop has no early return, so the runner is taken out on failure as well.
    SetEditorRunner(nullptr);
    return written;
}

}  // namespace tremora::test
