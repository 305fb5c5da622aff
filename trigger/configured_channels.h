#pragma once
// What the trigger editors and the network triggers need to know of the
// configured channels: their numbers (1 to N without gaps) and whether each
// runs its detector.
#include <cstdint>
#include <vector>

namespace tremora {

struct ConfiguredChannel {
    uint8_t number = 0;
    bool triggerEnabled = false;
};

// The channel list as loaded last (LoadChannels), in channel-number order.
std::vector<ConfiguredChannel> ConfiguredChannels();

}  // namespace tremora
