/*
 * Builds one form that serves both adding and modifying a channel, checks it, and turns its text
 * back into a ChannelConfig. ChannelForm lays out the fields and hooks up two callbacks: a change
 * re-runs ApplyEnabling, and accepting runs CheckChannelForm. The steps find each other only
 * through the field ids, so an id changed in one place must change in the others. ReadChannelForm
 * relies on the checks having run first, because they also tidy the station code it stores.
 */
#include "channels/channel_editor.h"

#include <cmath>
#include <cstdio>

namespace tremora {
namespace {

// Both the builder and the parser of the choices use this prefix. Its length, 17 with the trailing
// space, is repeated as a number in ReadChannelForm and has to follow a change here.
const char* const kPhysicalChannel = "Physical channel ";

std::string TwoDecimals(float v) {
    // The largest float has 39 digits before the point, so sign, point, two decimals and the
    // terminator fit well within 64.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
    return text;
}

// The editors read their numbers as "%f" does: a number at the start of the
// text. Text that is no number, and values that are no numbers, are refused.
bool ReadFloat(const std::string& text, float& value) {
    // "4.5 Hz" gives 4.5. The finite test is needed because "%f" also reads "inf" and "nan". Text
    // without a number at its start leaves value as it was.
    return std::sscanf(text.c_str(), "%f", &value) == 1 && std::isfinite(value);
}

std::vector<std::string> MemoryChoices() {
    std::vector<std::string> choices;
    for (uint8_t m : MemoryMinuteChoices()) choices.push_back(std::to_string(m));
    return choices;
}

std::vector<std::string> PhysicalChannels(uint8_t count) {
    std::vector<std::string> choices;
    // The counter is wider than count: with a uint8_t and a count of 255 the condition would hold
    // for good.
    for (unsigned c = 1; c <= count; ++c) choices.push_back(kPhysicalChannel + std::to_string(c));
    return choices;
}

// A field the form does not have is skipped, so callers need not know which variant of the form
// they hold.
void Enable(Form& form, const char* id, bool enabled) {
    if (FormField* f = form.Find(id)) f->enabled = enabled;
}

// Runs once with an empty changed while the form is built, then after each change with the id of
// the field that changed.
void ApplyEnabling(Form& form, const std::vector<DeviceChoice>& devices, const std::string& changed) {
    const bool filter = form.Checked("filter"), trigger = form.Checked("trigger");
    for (const char* id : {"filterLow", "filterHigh", "recordFiltered"}) Enable(form, id, filter);
    for (const char* id : {"sta", "lta", "triggerRatio", "detriggerRatio"}) Enable(form, id, trigger);
    // The channel list depends on the device alone, so other changes leave it as it is. The empty
    // id of the first run passes through to fill it.
    if (changed != "device" && !changed.empty()) return;
    FormField* channel = form.Find("deviceChannel");
    if (!channel) return;
    // Stays 0 when no device has the selected name, which leaves an empty list and an empty value.
    uint8_t count = 0;
    for (const DeviceChoice& d : devices)
        if (d.name == form.Value("device")) count = d.channels;
    channel->choices = PhysicalChannels(count);
    // A selection survives a change of device when the new one has it too: "Physical channel 3"
    // stays with four channels, but falls back to "Physical channel 1" with two.
    bool kept = false;
    for (const std::string& c : channel->choices) kept = kept || c == channel->value;
    if (!kept) channel->value = channel->choices.empty() ? "" : channel->choices.front();
}

// The result is always false, so a check can fill in the refusal and leave in one return
// statement.
bool Refuse(FormRefusal& refusal, const std::string& message, const std::string& field) {
    refusal.message = message;
    refusal.focusField = field;
    return false;
}

const std::string kInvalidValue = "No or invalid value entered.\nPlease enter a valid value.";

// Stops at the first failure, so the order of the tests decides which message appears. The form is
// not const because the station code is rewritten on the way.
bool CheckChannelForm(Form& form, uint8_t firstFreeNumber, FormRefusal& refusal) {
    if (form.Find("number")) {
        unsigned long n = 0;
        // With 4 as the first free number, 1 to 4 pass and 5 is refused, so a new channel leaves
        // no gap in the numbering.
        if (!ParseUnsigned(form.Value("number"), n) || n < 1 || n > firstFreeNumber)
            return Refuse(refusal,
                          "The channel number is invalid.\nEnter the next free channel-number,\n"
                          "or the number of a channel that already exist.",
                          "number");
    }
    std::string station;
    for (char ch : form.Value("station"))
        if (ch != ' ') station += ch;
    // Written back before the test for empty, so that ReadChannelForm later stores the code
    // without spaces: "A B" becomes "AB", and a field of spaces alone counts as empty.
    form.Find("station")->value = station;
    if (station.empty()) return Refuse(refusal, "The field is empty.\nPlease enter a value.", "station");

    // Values of a group that is switched off are not checked, so leftovers there cannot block OK.
    if (form.Checked("filter")) {
        float low = 0, high = 0;
        if (!ReadFloat(form.Value("filterLow"), low)) return Refuse(refusal, kInvalidValue, "filterLow");
        if (!ReadFloat(form.Value("filterHigh"), high)) return Refuse(refusal, kInvalidValue, "filterHigh");
        // Equal corners are refused too. This runs before the sign test, so 1 and -1 get the
        // message about order, while -5 and -2 pass here and are refused below as negative.
        if (high <= low)
            return Refuse(refusal, "The 'FilterHigh' value must be\ngreater than the 'FilterLow' value.",
                          "filterHigh");
        if (low < 0 || high < 0)
            return Refuse(refusal, "The filterparameters can not be negative.", low < 0 ? "filterLow" : "filterHigh");
    }
    if (form.Checked("trigger")) {
        const char* ids[] = {"sta", "lta", "triggerRatio", "detriggerRatio"};
        float values[4];
        // All four are read before the first is judged, so an unreadable last value is reported
        // ahead of a zero in the first.
        for (int i = 0; i < 4; ++i)
            if (!ReadFloat(form.Value(ids[i]), values[i])) return Refuse(refusal, kInvalidValue, ids[i]);
        for (int i = 0; i < 4; ++i)
            if (values[i] <= 0) return Refuse(refusal, "Value must be greater than zero, please correct.", ids[i]);
        // A detector whose short average spans the long one, or that would switch
        // off above where it switches on, never gives a usable trigger.
        if (values[0] >= values[1])
            return Refuse(refusal, "The 'Short Term Average' must be\nshorter than the 'Long Term Average'.", "sta");
        if (values[3] >= values[2])
            return Refuse(refusal, "The 'Detrigger Ratio' must be\nsmaller than the 'Trigger Ratio'.", "detriggerRatio");
    }
    return true;
}

// The field order is the order shown. Number, ring-buffer choice, device and device channel exist
// only when adding, and the other functions test for them with Find.
Form ChannelForm(const std::string& title, const ChannelConfig& c, bool adding, uint8_t firstFreeNumber,
                 const std::vector<DeviceChoice>& devices) {
    Form form;
    form.title = title;
    if (adding)
        form.fields.push_back(
            NumberField("number", "Channel number for new channel:", std::to_string(firstFreeNumber), 2));
    form.fields.push_back(TextField("station", "Station code:", c.station, 5));
    form.fields.push_back(ChoiceField("component", "Component:", ComponentCodes(), c.component));
    form.fields.push_back(CheckField("filter", "Enable filtering", c.filterEnabled != 0));
    form.fields.push_back(NumberField("filterLow", "Filter Low:", TwoDecimals(c.filterLow), 7));
    form.fields.push_back(NumberField("filterHigh", "Filter High:", TwoDecimals(c.filterHigh), 7));
    if (adding)
        form.fields.push_back(
            CheckField("ringBuffer", "Create ring-buffer and log data to disk.", c.ringBufferEnabled != 0));
    form.fields.push_back(
        CheckField("recordFiltered", "Record data filtered (ring-buffer&&events).", c.recordFiltered != 0));
    form.fields.push_back(ChoiceField("memory", "Size in minutes:", MemoryChoices(), std::to_string(c.memoryMinutes)));
    form.fields.push_back(CheckField("trigger", "Enable triggering.", c.triggerEnabled != 0));
    form.fields.push_back(NumberField("sta", "Short Term Average:", TwoDecimals(c.staLength), 7));
    form.fields.push_back(NumberField("lta", "Long Term Average:", TwoDecimals(c.ltaLength), 7));
    form.fields.push_back(NumberField("triggerRatio", "Trigger Ratio:", TwoDecimals(c.triggerRatio), 7));
    form.fields.push_back(NumberField("detriggerRatio", "Detrigger Ratio:", TwoDecimals(c.detriggerRatio), 7));
    if (adding) {
        std::vector<std::string> names;
        for (const DeviceChoice& d : devices) names.push_back(d.name);
        // A record without a device starts on the first configured one. With no devices at all the
        // name stays empty and the noChoices text explains why.
        std::string device = c.deviceName.empty() && !names.empty() ? names.front() : c.deviceName;
        form.fields.push_back(ChoiceField("device", "Configured devices:", names, device));
        form.fields.back().noChoices = "there are no configured devices; add one with: tremora config add-device TYPE";
        // Device channels count from 1, and 0 means none chosen yet. The choices start empty here
        // and are filled by the ApplyEnabling call at the end.
        std::string channel = c.deviceChannel ? kPhysicalChannel + std::to_string(c.deviceChannel) : "";
        form.fields.push_back(ChoiceField("deviceChannel", "Device channels:", {}, channel));
    }
    // The device list is captured by copy, since the form and its callback can outlive the
    // caller's vector.
    form.onChange = [devices](Form& f, const std::string& changed) { ApplyEnabling(f, devices, changed); };
    form.accept = [firstFreeNumber](Form& f, FormRefusal& refusal) {
        return CheckChannelForm(f, firstFreeNumber, refusal);
    };
    // Has to come after the last field is added, as it looks the fields up by id. It also replaces
    // an empty channel value with the device's first channel.
    ApplyEnabling(form, devices, "");
    return form;
}

}  // namespace

Form AddChannelForm(const ChannelConfig& config, uint8_t firstFreeNumber, const std::vector<DeviceChoice>& devices) {
    return ChannelForm("Add channel", config, true, firstFreeNumber, devices);
}

// The 0 and the empty device list are never consulted, because the form has neither a number nor a
// device field.
Form ModifyChannelForm(const ChannelConfig& config) { return ChannelForm("Modify channel", config, false, 0, {}); }

// Writes over an existing record: what the form does not show, or what cannot be parsed, keeps the
// value the caller passed in.
void ReadChannelForm(const Form& form, ChannelConfig& c, unsigned* number) {
    unsigned long n = 0;
    if (number && ParseUnsigned(form.Value("number"), n)) *number = static_cast<unsigned>(n);
    c.station = form.Value("station");
    c.component = form.Value("component");
    c.filterEnabled = form.Checked("filter");
    c.recordFiltered = form.Checked("recordFiltered");
    c.triggerEnabled = form.Checked("trigger");
    // Values of a disabled group are stored as far as they can be read, so
    // that turning the group on again shows them.
    ReadFloat(form.Value("filterLow"), c.filterLow);
    ReadFloat(form.Value("filterHigh"), c.filterHigh);
    ReadFloat(form.Value("sta"), c.staLength);
    ReadFloat(form.Value("lta"), c.ltaLength);
    ReadFloat(form.Value("triggerRatio"), c.triggerRatio);
    ReadFloat(form.Value("detriggerRatio"), c.detriggerRatio);
    unsigned long minutes = 0;
    // The range keeps the cast to uint8_t from wrapping: 300 would otherwise be stored as 44.
    if (ParseUnsigned(form.Value("memory"), minutes) && minutes >= 1 && minutes <= 255)
        c.memoryMinutes = static_cast<uint8_t>(minutes);
    // When modifying, this field and the device are absent, and the record keeps its own settings
    // for them.
    if (form.Find("ringBuffer")) c.ringBufferEnabled = form.Checked("ringBuffer");
    if (form.Find("device")) {
        c.deviceName = form.Value("device");
        const std::string channel = form.Value("deviceChannel");
        unsigned long d = 0;
        // The rfind at position 0 tests for the prefix at the start only. "Physical channel 3"
        // leaves "3" after 17 characters and stores 3, while an empty value fails the test and
        // leaves deviceChannel alone.
        if (channel.rfind(kPhysicalChannel, 0) == 0 && ParseUnsigned(channel.substr(17), d) && d <= 255)
            c.deviceChannel = static_cast<uint8_t>(d);
    }
}

}  // namespace tremora
