#pragma once
// "Rebuild RB" of the channel administration: the ring-buffer editor for an
// existing channel, which deletes the channel's ring and creates it anew.
#include <cstddef>

#include "channels/channel_admin.h"

namespace tremora {

// For the ChannelList entry at index; askFirst shows the question. A rebuild
// that fails or is cancelled leaves the channel's directories in place.
ChannelOperation RebuildRingBuffer(size_t index, bool askFirst = true);

}  // namespace tremora
