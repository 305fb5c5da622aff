/*
 * Reduces the loaded channel list to channel numbers and trigger flags, keeping the list's order.
 */
#include "trigger/configured_channels.h"

#include "channels/channel_config.h"

namespace tremora {

std::vector<ConfiguredChannel> ConfiguredChannels() {
    std::vector<ConfiguredChannel> out;
    for (const ChannelListEntry& e : Channels().entries) {
        unsigned number = ChannelNumberFromName(e.dirName);
        // Tested before the cast to uint8_t, which could wrap a larger number.
        if (number < 1 || number > kMaxChannels) continue;
        out.push_back({static_cast<uint8_t>(number), e.triggerEnabled != 0});
    }
    return out;
}

}  // namespace tremora
