#pragma once
// "Administer channels": the add, remove and modify operations over the
// channel editors and message boxes. The dialog binds its buttons to these;
// the headless verbs call them too.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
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

// Channels renumbered by an addition or a removal: {old number, new number},
// new number 0 for the removed channel. Whoever keeps channel numbers (the
// trigger sets) follows them through this hook.
using ChannelRenumbering = std::vector<std::pair<unsigned, unsigned>>;
void SetChannelRenumberHook(std::function<void(const ChannelRenumbering&)> hook);
// What an addition at number or the removal of number would renumber.
ChannelRenumbering RenumberingOfAddition(unsigned number);
ChannelRenumbering RenumberingOfRemoval(unsigned number);

// The channels that read the device (case-insensitive name), by directory name.
std::vector<std::string> ChannelsOfDevice(const std::string& deviceName);
// A device was renamed: its channels follow; false when a file could not be written.
bool RebindChannels(const std::string& oldName, const std::string& newName);

// Configures the ring buffer of a channel that is being set up (or rebuilt):
// a channel thread for the two directories, its ring-buffer thread's editor,
// then the end of both (and of a device thread started only for this). The
// ring buffer's reply comes back in reply (status 0: not configured).
void ConfigureChannelRingBuffer(unsigned number, const std::string& channelDir, const std::string& ringBufferDir,
                                const std::string& deviceName, MessageRecord& reply);

}  // namespace tremora
