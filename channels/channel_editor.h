#pragma once
// The "Add channel" and "Modify channel" editors as forms: the same fields,
// with the channel number, the ring-buffer choice and the device only when
// adding. OK runs the checks in the order of the fields; the first failure
// names its message and the field that gets the focus.
#include <cstdint>
#include <string>
#include <vector>

#include "channels/channel_config.h"
#include "core/forms.h"

namespace tremora {

// A configured device as the editor offers it.
struct DeviceChoice {
    std::string name;
    uint8_t channels = 0;
};

Form AddChannelForm(const ChannelConfig& config, uint8_t firstFreeNumber, const std::vector<DeviceChoice>& devices);
Form ModifyChannelForm(const ChannelConfig& config);

// The accepted form's values in the record; the chosen number when adding.
void ReadChannelForm(const Form& form, ChannelConfig& config, unsigned* number = nullptr);

}  // namespace tremora
