/*
 * Builds the trigger-set form, checks it, and carries out add, remove and modify on the stored
 * sets. MakeTriggerSetForm turns a set into fields and attaches the change and accept hooks,
 * RunEditor lets the form be filled, and ApplyTriggerSetForm carries the fields back before the
 * set is written. Selected channels travel as text such as "1,3" in the form and as one entry per
 * channel number in the set. The caller's TriggerSetList holds the lines, the selection and the
 * button flags, and OpenTriggerSetList must fill it before an operation uses it.
 */
#include "trigger/triggerset_editor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messagebox.h"

namespace tremora {
namespace {

const char* const kCaption = "Tremora message";
const char* const kRestartNote = "You must restart the system for changes to take effect.";

// Both ends are included: 10, 660, 10 gives 10, 20 and so on up to 660. An end below the start
// gives an empty list, and the step must be positive or the loop does not finish.
std::vector<std::string> Numbers(int from, int to, int step = 1) {
    std::vector<std::string> out;
    for (int i = from; i <= to; i += step) out.push_back(std::to_string(i));
    return out;
}

FormField Unit(FormField field, const std::string& unit) {
    field.labelAfter = unit;
    return field;
}

// A list of numbers: a value is one of them, never an index into them.
FormField NumberList(const std::string& id, const std::string& label, const std::string& after,
                     const std::vector<std::string>& numbers, unsigned value) {
    FormField field = Unit(ChoiceField(id, label, numbers, std::to_string(value)), after);
    field.choiceByIndex = false;
    return field;
}

// Reads channel numbers separated by commas or blanks, in the order given and with duplicates
// kept: "3,0,1" gives 3 and 1. The range test is what lets callers use number - 1 as an index into
// a set's entries.
std::vector<int> SelectedChannels(const std::string& text) {
    std::vector<int> out;
    std::string token;
    // One step beyond the text acts as a closing comma, so the last number is taken like the
    // others.
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : ',';
        if (c == ',' || c == ' ') {
            unsigned long n;
            if (ParseUnsigned(token, n) && n >= 1 && n <= kTriggerSetChannels) out.push_back(static_cast<int>(n));
            token.clear();
        } else {
            token += c;
        }
    }
    return out;
}

std::string JoinChannels(const std::vector<int>& numbers) {
    std::string out;
    for (int n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

bool Listed(const FormField& list, int number) {
    return std::find(list.choices.begin(), list.choices.end(), std::to_string(number)) != list.choices.end();
}

// A list keeps only channels it shows, in channel-number order, each once.
void NormaliseList(FormField& list) {
    std::vector<int> kept;
    for (int n : SelectedChannels(list.value))
        if (Listed(list, n)) kept.push_back(n);
    // std::unique removes only neighbours that are equal, so the sort must come first. With
    // channels 1 to 4 listed, "3,1,3,9" becomes 1,3,3 and then "1,3".
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    list.value = JoinChannels(kept);
}

// Turns a set's entries into field text, looking only at the listed channels. An entry that is set
// for an unlisted channel does not show up in the text. The listed texts must be numbers from 1
// up, since std::stoi throws on anything else and number - 1 is the index.
std::string ListValue(const uint32_t* entries, const std::vector<std::string>& listed) {
    std::vector<int> selected;
    for (const std::string& n : listed) {
        int number = std::stoi(n);
        if (entries[number - 1]) selected.push_back(number);
    }
    return JoinChannels(selected);
}

// A digits-only edit; a value beyond the record's 16 bits is held at the top.
uint16_t EditNumber(const std::string& text) {
    unsigned long n;
    if (text.empty() || !ParseUnsigned(text, n)) return 0;
    // The limit is applied before the cast: 70000 is held at 65535, where the cast alone would
    // wrap it to 4464. Empty or unreadable text has already given 0.
    return static_cast<uint16_t>(std::min<unsigned long>(n, 65535));
}

// Counts numbers as they stand in the field, so the count of distinct channels depends on
// NormaliseList having removed duplicates.
size_t SelectedCount(const Form& form, const std::string& listId) {
    return SelectedChannels(form.Value(listId)).size();
}

// The result is false in every case, so a check can record its message and the field to focus and
// leave in one return statement.
bool Refuse(FormRefusal& refusal, const std::string& message, const std::string& focus) {
    refusal.message = message;
    refusal.focusField = focus;
    return false;
}

// The first rule that fails supplies the message, so a form with several mistakes is refused for
// one at a time. The name rules apply only when adding, because a modified set keeps its name and
// file.
bool CheckTriggerSetForm(Form& form, bool addMode, FormRefusal& refusal) {
    std::string name = form.Value("name");
    if (addMode && name.empty()) return Refuse(refusal, "You must enter a name for the triggerset!\n", "name");
    if (addMode && TriggerSetNameInUse(name))
        return Refuse(refusal,
                      "A triggerset with this name already exist.\nPlease type a name that is not in use.", "name");
    if (addMode && !IsValidFileName(name))
        return Refuse(refusal,
                      "An invalid name is given for the triggerset.\nDo not use theese characters: \\/:*?\"<>| ",
                      "name");
    if (form.Checked("runCommand") && form.Value("command").empty())
        return Refuse(refusal, "Please enter a command to execute!\n", "command");
    size_t trig = SelectedCount(form, "trigChannels");
    if (trig == 0) return Refuse(refusal, "You must select at least one trig channel!\n", "trigChannels");
    if (SelectedCount(form, "dumpChannels") == 0)
        return Refuse(refusal, "You must select at least one dump channel!\n", "dumpChannels");
    // This comes after the test for an empty trig list, so trig is at least 1 here. With channels
    // 1 and 4 selected, a minimum of 3 is refused because 3 is more than 2; a minimum of 2 passes.
    if (EditNumber(form.Value("minChannels")) > trig)
        return Refuse(refusal,
                      "Value out of range!\nValue cannot ecceed the number of selected trig channels.\n",
                      "minChannels");
    return true;
}

// Keeps the form consistent after a change: the two command fields follow the check box, and a
// changed channel list is brought into order. An empty id matches neither list, so it updates only
// the enabled state.
void OnTriggerSetFormChange(Form& form, const std::string& changed) {
    if (FormField* command = form.Find("command")) command->enabled = form.Checked("runCommand");
    if (FormField* parameters = form.Find("parameters")) parameters->enabled = form.Checked("runCommand");
    if (changed == "trigChannels" || changed == "dumpChannels") NormaliseList(*form.Find(changed));
}

void ShowError(const std::string& text) { ShowMessageBox(text, kCaption, Buttons::Ok, Icon::Stop); }
void ShowInformation(const std::string& text) { ShowMessageBox(text, kCaption, Buttons::Ok, Icon::Information); }

// Rebuilds the numbered lines from the names and pulls the selection back into range. With the
// third of three sets removed, selected goes from 2 to 1.
void ShowList(TriggerSetList& list) {
    list.lines.clear();
    for (int i = 0; i < list.names.count; ++i)
        list.lines.push_back(std::to_string(i + 1) + ". " + list.names.names[i]);
    // An empty list is handled apart because std::clamp needs a lower bound that is not above the
    // upper one, and here the upper would be -1.
    if (list.names.count == 0) list.selected = -1;
    else list.selected = std::clamp(list.selected, 0, list.names.count - 1);
}

// The name on the selected line: the line without its position, point and blank.
std::string SelectedName(const TriggerSetList& list) {
    if (list.selected < 0 || list.selected >= static_cast<int>(list.lines.size())) return "";
    const std::string& line = list.lines[list.selected];
    // "1. Regional" gives "Regional". The prefix is three characters long only while the position
    // has one digit, so this line and the format in ShowList have to change together.
    return line.size() > 3 ? line.substr(3) : "";
}

// Refreshes names, lines and selection but not the button flags; those are set by the operations
// after the call, from the new count.
void Reload(TriggerSetList& list) {
    list.names = LoadTriggerSetNames();
    ShowList(list);
}

}  // namespace

// The mode is taken from set.modified at this moment, so a caller that modifies must set it to 1
// before the call. Title, name field and accept check all follow from it.
Form MakeTriggerSetForm(const TriggerSet& set, const std::vector<ConfiguredChannel>& channels) {
    bool modify = set.modified == 1;
    std::vector<std::string> trigListed, dumpListed;
    for (const ConfiguredChannel& c : channels) {
        // A number outside this range has no entry in the set, and ListValue would index past the
        // array with it.
        if (c.number < 1 || c.number > kTriggerSetChannels) continue;
        if (c.triggerEnabled) trigListed.push_back(std::to_string(c.number));
        // Each channel that passes the range test goes into the dump list, whether or not its
        // detector is on. ApplyTriggerSetForm relies on this when it uses the dump choices as the
        // list of configured channels.
        dumpListed.push_back(std::to_string(c.number));
    }
    Form form;
    form.title = modify ? "Modify Triggerset" : " Add Triggerset";
    FormField name = TextField("name", " Name of triggerset ", set.name, kTriggerSetNameChars);
    // The name leads to the file path, so it cannot be edited once the set exists.
    name.enabled = !modify;
    form.fields.push_back(name);
    form.fields.push_back(NumberList("minChannels", "Declare event if", "or more selected trig channel(s)",
                                     Numbers(1, static_cast<int>(channels.size())), set.minChannels));
    form.fields.push_back(NumberList("window", "are triggering within a time window of", "seconds.", Numbers(1, 120),
                                     set.window));
    form.fields.push_back(Unit(NumberField("maxDuration", "Max duration of event:", std::to_string(set.maxDuration), 5),
                               "seconds."));
    form.fields.push_back(Unit(NumberField("preEvent", "Pre-event time:", std::to_string(set.preEvent), 5), "seconds."));
    form.fields.push_back(
        Unit(NumberField("postEvent", "Post-event time:", std::to_string(set.postEvent), 5), "seconds."));
    form.fields.push_back(CheckField("runCommand", "Execute a command when an event is declared.", set.runCommand != 0));
    form.fields.push_back(TextField("command", "Command to execute, enter full path to application or script:",
                                    set.command, kTriggerSetCommandChars));
    form.fields.push_back(TextField("parameters", "Command parameters (%1 = S-File, %2 = Event-file):",
                                    set.parameters, kTriggerSetCommandChars));
    // A channel whose detector is off cannot vote: its trig entry is dropped
    // as the form opens.
    FormField trig = TextField("trigChannels", "Trig channels:", ListValue(set.trigChannels, trigListed));
    trig.choices = trigListed;
    trig.noChoices = "no channel has its detector on; turn it on with: tremora config modify-channel N trigger=1";
    form.fields.push_back(trig);
    FormField dump = TextField("dumpChannels", "Dump channels:", ListValue(set.dumpChannels, dumpListed));
    dump.choices = dumpListed;
    dump.noChoices = "there are no channels; add one with: tremora config add-channel";
    form.fields.push_back(dump);
    form.fields.push_back(NumberList("maxDelay", "Maximum time to delay event declaration:", "seconds.",
                                     Numbers(10, 660, 10), set.maxDelay));
    form.fields.push_back(ReadOnlyField("note", "", "Double-click to select/deselect channels."));
    form.fields.push_back(ReadOnlyField(
        "delayNote", "",
        "Some devices may buffer data a long time before transmitting, and thereby causing problems for the "
        "network trigger. Adjust setting below to a suitable value if channels from such a device is used in "
        "this triggerset."));
    form.onChange = OnTriggerSetFormChange;
    // The mode is captured by value, so the check does not depend on the set still existing or
    // keeping its modified mark while the form runs.
    form.accept = [modify](Form& f, FormRefusal& refusal) { return CheckTriggerSetForm(f, !modify, refusal); };
    // Run once by hand so that the command fields start out enabled or disabled to match the check
    // box, before anything has changed.
    OnTriggerSetFormChange(form, "");
    return form;
}

// Expects a form made by MakeTriggerSetForm, because the dump field is used without a null check.
// In modify mode the set's own name stays, whatever the form holds.
void ApplyTriggerSetForm(const Form& form, TriggerSet& set) {
    if (set.modified != 1) set.name = form.Value("name");
    set.minChannels = EditNumber(form.Value("minChannels"));
    set.window = EditNumber(form.Value("window"));
    set.maxDuration = EditNumber(form.Value("maxDuration"));
    set.preEvent = EditNumber(form.Value("preEvent"));
    set.postEvent = EditNumber(form.Value("postEvent"));
    set.runCommand = form.Checked("runCommand") ? 1 : 0;
    set.command = form.Value("command");
    set.parameters = form.Value("parameters");
    set.maxDelay = EditNumber(form.Value("maxDelay"));
    const FormField* dump = form.Find("dumpChannels");
    // Every configured channel appears in the dump list; the entries of the
    // channels beyond it stay as the file had them.
    for (const std::string& n : dump->choices) {
        // Both entries are cleared for each configured channel, also where the detector is off and
        // the trig list does not show it. With channels 1 to 4 configured, entries 0 to 3 are
        // cleared and a mark for channel 9 in entry 8 survives.
        int k = std::stoi(n) - 1;
        set.trigChannels[k] = 0;
        set.dumpChannels[k] = 0;
    }
    // The selections are written after the clearing, so a channel taken out of a list ends at 0
    // and a selected one at 1.
    for (int n : SelectedChannels(form.Value("trigChannels"))) set.trigChannels[n - 1] = 1;
    for (int n : SelectedChannels(form.Value("dumpChannels"))) set.dumpChannels[n - 1] = 1;
}

// Lines come in the order of the field's choices, so a line's index is the one
// ToggleTriggerSetChannel expects. Channel 7 selected gives "Channel07 *"; an unknown list id
// gives no lines.
std::vector<std::string> TriggerSetChannelLines(const Form& form, const std::string& listId) {
    std::vector<std::string> lines;
    const FormField* list = form.Find(listId);
    if (!list) return lines;
    std::vector<int> selected = SelectedChannels(list->value);
    for (const std::string& n : list->choices) {
        int number = std::stoi(n);
        char line[16];
        std::snprintf(line, sizeof line, "Channel%02u", static_cast<unsigned>(number));
        bool on = std::find(selected.begin(), selected.end(), number) != selected.end();
        lines.push_back(std::string(line) + (on ? " *" : ""));
    }
    return lines;
}

// Flips one channel in the field's text; an unknown list or a line past the end changes nothing.
// Switching on channel 3 in "1,4" produces "1,4,3", which NormaliseList puts into the order
// "1,3,4".
void ToggleTriggerSetChannel(Form& form, const std::string& listId, size_t line) {
    FormField* list = form.Find(listId);
    if (!list || line >= list->choices.size()) return;
    int number = std::stoi(list->choices[line]);
    std::vector<int> selected = SelectedChannels(list->value);
    auto it = std::find(selected.begin(), selected.end(), number);
    if (it == selected.end()) selected.push_back(number);
    else selected.erase(it);
    form.Set(listId, JoinChannels(selected));
}

void OpenTriggerSetList(TriggerSetList& list) {
    // Set before Reload, which turns it into -1 when there are no sets.
    list.selected = 0;
    Reload(list);
    list.addEnabled = list.names.count < kMaxTriggerSets;
    list.removeEnabled = list.names.count > 0;
    list.modifyEnabled = list.names.count > 0;
}

// Does not test addEnabled, so the caller must keep this from running when the list is full.
// Cancelling the form or failing to write leaves the list as it was.
TriggerSetOutcome TriggerSetListAdd(TriggerSetList& list) {
    std::vector<ConfiguredChannel> channels = ConfiguredChannels();
    if (channels.empty()) {
        ShowError("There are no configured channels.\n");
        return TriggerSetOutcome::Refused;
    }
    TriggerSet set;
    Form form = MakeTriggerSetForm(set, channels);
    if (RunEditor(form) != EditorResult::Ok) return TriggerSetOutcome::Cancelled;
    ApplyTriggerSetForm(form, set);
    // The path can be made only now, because the name reaches the set through ApplyTriggerSetForm.
    if (!WriteTriggerSet(TriggerSetPath(set.name), set)) {
        ShowError("An error occured while writing the triggerset\nconfig file! Triggerset has NOT been saved.");
        return TriggerSetOutcome::Refused;
    }
    Reload(list);
    ShowInformation(std::string("Triggerset was successfully configured!") +
                    (IsSystemRunning() ? std::string("\n") + kRestartNote : ""));
    list.removeEnabled = true;
    list.modifyEnabled = true;
    list.addEnabled = list.names.count < kMaxTriggerSets;
    return TriggerSetOutcome::Done;
}

TriggerSetOutcome TriggerSetListRemove(TriggerSetList& list) {
    if (list.names.count == 0) {
        SystemBeep();
        return TriggerSetOutcome::Refused;
    }
    // The name is read before Reload, which renumbers the lines and may move the selection.
    std::string name = SelectedName(list);
    if (ShowMessageBox("Are you sure you want to remove " + name + " ?", "Tremora", Buttons::YesNo, Icon::Question,
                       kAnswerNo) != kAnswerYes)
        return TriggerSetOutcome::Cancelled;
    std::string path = TriggerSetPath(name);
    // The list is reloaded only after the file is gone, so a failed removal leaves the lines and
    // flags unchanged.
    if (::unlink(path.c_str()) != 0) {
        ShowError("Unable to remove trigger set file: " + path +
                  ".\nCheck the file's properties. File may have the 'Read-only' attribute set.");
        return TriggerSetOutcome::Refused;
    }
    Reload(list);
    ShowInformation(std::string("Triggerset was successfully removed!") +
                    (IsSystemRunning() ? std::string("\n") + kRestartNote : ""));
    // Below five sets there is room for another one again.
    list.addEnabled = list.names.count < kMaxTriggerSets;
    if (list.names.count == 0) {
        list.removeEnabled = false;
        list.modifyEnabled = false;
    }
    return TriggerSetOutcome::Done;
}

TriggerSetOutcome TriggerSetListModify(TriggerSetList& list) {
    std::string path = TriggerSetPath(SelectedName(list));
    TriggerSet set;
    // The count is tested first, so with an empty list no file is read for the empty name; both
    // cases end in the same message.
    if (list.names.count == 0 || !ReadTriggerSet(path, set)) {
        ShowError("An error occured while reading the triggerset config file!\nThe file may be corrupt or missing.");
        return TriggerSetOutcome::Refused;
    }
    std::vector<ConfiguredChannel> channels = ConfiguredChannels();
    int configured = static_cast<int>(channels.size());
    if (RefersToMissingChannels(set, configured) &&
        ShowMessageBox("This triggerset refers to one or more nonexisting channels.  Should theese channels be "
                       "removed from the triggerset?  ",
                       kCaption, Buttons::YesNo, Icon::Stop) == kAnswerYes)
        ClearMissingChannels(set, configured);
    // Must follow the reading and come before the form is made: it selects modify mode there and
    // keeps ApplyTriggerSetForm from replacing the name.
    set.modified = 1;
    Form form = MakeTriggerSetForm(set, channels);
    if (RunEditor(form) != EditorResult::Ok) return TriggerSetOutcome::Cancelled;
    ApplyTriggerSetForm(form, set);
    // The set goes back to the path it was read from. Its name is unchanged, so the list needs no
    // reload.
    if (!WriteTriggerSet(path, set)) {
        ShowError("An error occured while writing the triggerset config file!\nModified triggerset has NOT been saved.");
        return TriggerSetOutcome::Refused;
    }
    if (IsSystemRunning()) ShowInformation(kRestartNote);
    return TriggerSetOutcome::Done;
}

}  // namespace tremora
