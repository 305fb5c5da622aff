/*
 * Writes wave generator and channel configuration to disk, creating the directories first and
 * reporting failure as false.
 */
#include "tests/support/wave_station.h"

#include "core/files.h"
#include "core/settings.h"

namespace tremora::test {

bool WriteWaveGenerator(const WaveGenConfig& config, const std::string& devicesDir) {
    // The default is looked up at call time, so settings have to be in place before a call without
    // devicesDir.
    std::string dir = JoinPath(devicesDir.empty() ? Settings().devicesDir : devicesDir, kWaveGenName);
    if (!CreateDirectoryTree(dir)) return false;
    uint8_t record[kWaveGenCnfSize];
    EncodeWaveGenCnf(config, record);
    return WriteWholeFile(JoinPath(dir, "device.cnf"), record, sizeof record);
}

bool WriteChannel(unsigned number, const ChannelConfig& config, const std::string& channelsDir) {
    std::string dir = channelsDir.empty() ? ChannelDirPath(ChannelDirName(number))
                                          : JoinPath(channelsDir, ChannelDirName(number));
    // Without its directory the channel file is not attempted.
    return CreateDirectoryTree(dir) && WriteChannelConfig(dir, config);
}

}  // namespace tremora::test
