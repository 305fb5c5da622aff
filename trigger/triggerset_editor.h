#pragma once
// The two trigger-set editors as forms and operations: the list " Configure
// trigger sets" (Add, Remove, Modify) and the set form " Add Triggerset" /
// "Modify Triggerset". The dialog and the headless commands both drive them.
#include <string>
#include <vector>

#include "core/forms.h"
#include "trigger/configured_channels.h"
#include "trigger/triggerset.h"

namespace tremora {

// The set form. Opens in modify mode when set.modified is 1. The trig list
// shows the configured channels whose detector is enabled, the dump list every
// configured channel; their fields hold the selected channel numbers
// ("1,3,4") and their choices the listed numbers.
Form MakeTriggerSetForm(const TriggerSet& set, const std::vector<ConfiguredChannel>& channels);
// Takes an accepted form over into the set. Entries of channels beyond the
// configured ones are kept as they are.
void ApplyTriggerSetForm(const Form& form, TriggerSet& set);

// The lines of a channel list ("Channel07", with " *" when selected) and the
// double-click on one of them.
std::vector<std::string> TriggerSetChannelLines(const Form& form, const std::string& listId);
void ToggleTriggerSetChannel(Form& form, const std::string& listId, size_t line);

// The list editor's state: what the dialog shows and which buttons work.
struct TriggerSetList {
    TriggerSetNames names;
    std::vector<std::string> lines;  // "1. Regional"
    int selected = -1;
    bool addEnabled = true;
    bool removeEnabled = false;
    bool modifyEnabled = false;
};

enum class TriggerSetOutcome { Done, Refused, Cancelled };

void OpenTriggerSetList(TriggerSetList& list);
// The three buttons. Editors run through RunEditor, messages through
// ShowMessageBox, with the texts of the station.
TriggerSetOutcome TriggerSetListAdd(TriggerSetList& list);
TriggerSetOutcome TriggerSetListRemove(TriggerSetList& list);
TriggerSetOutcome TriggerSetListModify(TriggerSetList& list);

}  // namespace tremora
