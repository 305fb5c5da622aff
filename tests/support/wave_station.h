#pragma once
// Configuration files of a station on the internal wave generator, written
// the way the administration writes them, for tests that start a station.
#include <string>

#include "channels/channel_config.h"
#include "devices/wavegen/wavegen.h"

namespace tremora::test {

// Writes the wave generator's device.cnf into devicesDir (default: DevicesDir).
bool WriteWaveGenerator(const WaveGenConfig& config = DefaultWaveGenConfig(), const std::string& devicesDir = "");
// Writes Channel.cnf of channel `number` under channelsDir (default: ChannelsDir).
bool WriteChannel(unsigned number, const ChannelConfig& config, const std::string& channelsDir = "");
// Channel `number` on the wave generator's input of that number: station
// WAV<number>, component "S  Z", no ring buffer.
ChannelConfig WaveChannel(unsigned number);
// Channels 1 to count on the wave generator's inputs 1 to count (stations
// WAV1, WAV2, ..., component "S  Z"), each with a ring buffer of one-minute
// files kept a day, configured as the administration does it.
bool WriteWaveChannelsWithRings(unsigned count);

}  // namespace tremora::test
