#pragma once
// The monitors' two dialogs as forms: "Monitor channel", which opens a
// channel's monitor, and "Monitor Properties", which edits a monitor's scale
// and sample reduction.
#include <string>
#include <vector>

#include "core/forms.h"
#include "monitors/monitor_settings.h"

namespace tremora {

// The channels of the channel list; "Monitor channel" opens the chosen one's
// monitor (after its two checks) and the dialog stays open.
Form MonitorChannelForm(const std::vector<std::string>& channelNames);
// What "Monitor channel" does for the chosen channel: the message boxes of
// its refusals, else the monitor thread.
void MonitorChosenChannel(const std::string& channelName);

// apply is called with the settings that "Apply" accepted.
Form MonitorPropertiesForm(const MonitorSettings& settings, bool reductionPossible);
// The check of "Apply": false with the refusal for a fixed scale below 5;
// else the form's values in settings.
bool ApplyMonitorProperties(const Form& form, MonitorSettings& settings, FormRefusal& refusal);

}  // namespace tremora
