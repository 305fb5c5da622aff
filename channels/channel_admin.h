#pragma once
// "Administer channels": the add, remove and modify operations over the
// channel editors and message boxes. The dialog binds its buttons to these;
// the headless verbs call them too.
#include <cstddef>
#include <string>
#include <vector>

#include "core/message_record.h"

namespace tremora {

struct ChannelAdminButtons {
    bool add = false, remove = false, modify = false, rebuild = false;
};
// While the system runs only Modify is offered; without channels only Add.
ChannelAdminButtons AdminButtons(bool systemRunning, size_t channelCount);

// The channel list's names, for "Configured channels".
std::vector<std::string> ConfiguredChannelNames();

enum class ChannelOperation { Done, Refused, Cancelled, Failed };

// "Add": limit and device checks, the editor, the new directories, the ring
// buffer, the number, the success notice.
ChannelOperation AddChannel(std::string* addedName = nullptr);
// "Remove" for the entry at index; askFirst shows the question.
ChannelOperation RemoveChannel(size_t index, bool askFirst = true);
// "Modify" for the entry at index.
ChannelOperation ModifyChannel(size_t index);

// Configures the ring buffer of a channel that is being set up (or rebuilt):
// a channel thread for the two directories, its ring-buffer thread's editor,
// then the end of both (and of a device thread started only for this). The
// ring buffer's reply comes back in reply (status 0: not configured).
void ConfigureChannelRingBuffer(unsigned number, const std::string& channelDir, const std::string& ringBufferDir,
                                const std::string& deviceName, MessageRecord& reply);

}  // namespace tremora
