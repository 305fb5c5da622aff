#pragma once
// The channel thread: one per configured channel while the system runs. It
// copies its device input's blocks into its block memory, processes them and
// hands them on to its ring buffer and its subscribers.
#include <cstdint>
#include <string>
#include <vector>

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

// Each registered channel: its name, whether it runs, and station,
// component, the time and first sample of its newest block, STA, LTA, mean.
struct ChannelStatus {
    std::string name;
    bool running = false;
    bool diskWait = false;  // its blocks wait for the disk, since then
    std::string since;
    std::string detail;
};
std::vector<ChannelStatus> ListChannelStatus();
// One line per channel: the name and the detail.
std::string ChannelStatusText();

}  // namespace tremora
