/*
 * Builds the two monitor dialogs and carries out what they ask for. MonitorChannelForm offers the
 * channel names and passes the chosen one to MonitorChosenChannel, which finds the channel's
 * thread by name and starts a monitor for it. MonitorPropertiesForm fills a form from a
 * MonitorSettings and keeps its fields enabled in step with each other. The form itself stores
 * nothing: ApplyMonitorProperties reads the values back by the same field names, so a renamed
 * field must change in both places.
 */
#include "monitors/monitor_forms.h"

#include <algorithm>
#include <climits>

#include "channels/channel_config.h"
#include "core/message_record.h"
#include "core/messagebox.h"
#include "monitors/channel_monitor.h"
#include "monitors/channel_monitor_thread.h"

namespace tremora {
namespace {

constexpr char kCaption[] = "Tremora message";
// The only percentages the form offers. They are kept as text because the choice field works with
// strings.
const std::vector<std::string> kPercents = {"10", "20", "25", "33", "50", "66", "75", "80", "90"};

// Leading digits (after an optional sign); none gives 0.
long LeadingInteger(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long v = 0;
    // Clamping after each digit keeps a long row of digits within int32_t, so the later cast is
    // exact: "99999999999" gives 2147483647, "12abc" gives 12.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min<long>(v * 10 + (text[i] - '0'), INT_MAX);
    return negative ? -v : v;
}

// Runs once when the form is built and again on each change. The percentage is open only while
// reduction is possible, switched on and not set to one sample per block; the fixed scale only
// while automatic scaling is off.
void EnableRules(Form& form, bool reductionPossible, const std::string& changed) {
    form.Find("fixedScale")->enabled = !form.Checked("autoScale");
    const bool reduction = reductionPossible && form.Checked("reductionEnabled");
    form.Find("reductionEnabled")->enabled = reductionPossible;
    form.Find("onePerBlock")->enabled = reduction;
    form.Find("reductionPercent")->enabled = reduction && !form.Checked("onePerBlock");
    (void)changed;
}

}  // namespace

Form MonitorChannelForm(const std::vector<std::string>& channelNames) {
    Form form;
    form.title = " Monitor channel";
    // front() on an empty vector is undefined, hence the empty choice, which MonitorChosenChannel
    // ignores.
    form.fields.push_back(ChoiceField("channel", "Configured Channels ", channelNames,
                                      channelNames.empty() ? "" : channelNames.front()));
    form.fields.push_back(ReadOnlyField("hint", "", "Select a channel and\npress 'Monitor channel'."));
    form.actions.push_back({"monitor", "Monitor channel", [](Form& f) { MonitorChosenChannel(f.Value("channel")); },
                            true});
    form.acceptText = "Done";
    form.cancelText = "";
    form.accept = [](Form&, FormRefusal&) { return true; };
    return form;
}

void MonitorChosenChannel(const std::string& channelName) {
    if (channelName.empty()) return;
    // The lookup by thread name is what keeps a channel to one monitor, so the " monitor" suffix
    // must match the name its thread runs under.
    if (FindThread(channelName + " monitor")) {
        ShowMessageBox("This monitor window is already open.", kCaption, Buttons::Ok, Icon::Stop);
        return;
    }
    const ThreadId channel = FindThread(channelName);
    if (!channel) {
        ShowMessageBox("Channel is not running.\nCan not monitor this channel.", kCaption, Buttons::Ok, Icon::Stop);
        return;
    }
    ChannelMonitorStart start;
    // The number from the name: channels need not be numbered without holes.
    start.channelNumber = static_cast<uint8_t>(ChannelNumberFromName(channelName));
    start.channelThread = channel;
    start.channelDir = ChannelDirPath(channelName);
    StartChannelMonitor(start);
}

Form MonitorPropertiesForm(const MonitorSettings& s, bool reductionPossible) {
    Form form;
    form.title = " Monitor Properties";
    FormField autoScale = CheckField("autoScale", "Let Tremora handle the scaling.", s.autoScale != 0);
    autoScale.group = "Scale ";
    FormField fixed = NumberField("fixedScale", "Enter value for top/bottom of y-scale:", std::to_string(s.fixedScale), 15);
    fixed.group = "Scale ";
    FormField enabled = CheckField("reductionEnabled", "Enable sample reduction.", s.reductionEnabled != 0);
    enabled.group = "Sample reduction ";
    const std::string percent = std::to_string(s.reductionPercent);
    FormField percents = ChoiceField("reductionPercent", "Remove", kPercents,
                                     std::find(kPercents.begin(), kPercents.end(), percent) != kPercents.end() ? percent : "50");
    percents.group = "Sample reduction ";
    percents.labelAfter = "% of the samples.";
    FormField one = CheckField("onePerBlock", "Reduce to only 1 sample pr. block.", s.onePerBlock != 0);
    one.group = "Sample reduction ";
    form.fields = {autoScale, fixed, enabled, percents, one};
    // reductionPossible is captured by value because the form outlives this call.
    form.onChange = [reductionPossible](Form& f, const std::string& changed) { EnableRules(f, reductionPossible, changed); };
    EnableRules(form, reductionPossible, "");
    form.acceptText = "Close";
    form.cancelText = "";
    form.accept = [](Form&, FormRefusal&) { return true; };
    return form;
}

// Works on a copy and assigns it at the end, so a refusal leaves the caller's settings untouched.
// The fixed scale is checked and stored only when automatic scaling is off; otherwise the old
// value stays for later.
bool ApplyMonitorProperties(const Form& form, MonitorSettings& settings, FormRefusal& refusal) {
    MonitorSettings s = settings;
    s.autoScale = form.Checked("autoScale") ? 1 : 0;
    if (!s.autoScale) {
        // Text without leading digits gives 0 and is refused like any value below 5.
        const long value = LeadingInteger(form.Value("fixedScale").substr(0, 15));
        if (value < kMinimumFixedScale) {
            refusal.message = "The value entered is invalid.\nPlease enter a positive integer\ngreater then or equal to 5.";
            refusal.focusField = "fixedScale";
            return false;
        }
        s.fixedScale = static_cast<int32_t>(value);
    }
    // A box that is still checked but disabled, because reduction is not possible, counts as off.
    // Percentage and one-per-block then keep their former values.
    s.reductionEnabled = form.Checked("reductionEnabled") && form.Find("reductionEnabled")->enabled ? 1 : 0;
    if (s.reductionEnabled) {
        s.reductionPercent = static_cast<uint8_t>(LeadingInteger(form.Value("reductionPercent")));
        s.onePerBlock = form.Checked("onePerBlock") ? 1 : 0;
    }
    settings = s;
    return true;
}

}  // namespace tremora
