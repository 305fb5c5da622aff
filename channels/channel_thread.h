#pragma once
// The channel thread: one per configured channel while the system runs. It
// copies its device input's blocks into its block memory, processes them and
// hands them on to its ring buffer and its subscribers.
#include <cstdint>
#include <string>

#include "platform/runtime.h"

namespace tremora {

struct ChannelStart {
    uint8_t number = 0;
    std::string channelDir;     // ChannelsDir/ChannelNN
    std::string ringBufferDir;  // RngBufDir/ChannelNN
    ThreadId deviceThread = 0;
};

// Creates the channel thread and waits until it is initialised; returns its id.
ThreadId StartChannelThread(const ChannelStart& start);

// Starts a thread for every channel of the channel list whose device runs.
void StartChannels();

// One line per running channel: number, station, component, the time and
// first sample of its newest block, STA, LTA and mean.
std::string ChannelStatusText();

}  // namespace tremora
