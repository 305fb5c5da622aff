#pragma once
// Headless administration of trigger sets: `tremora config list-triggersets`,
// `add-triggerset NAME [field=value ...]`, `modify-triggerset NAME [...]` and
// `remove-triggerset NAME`. They run the editors' forms and operations; a
// refused form prints its message on standard error and changes nothing.
#include <string>
#include <vector>

namespace tremora {

int ListTriggerSetsCommand(const std::vector<std::string>& args);
int AddTriggerSetCommand(const std::vector<std::string>& args);
int ModifyTriggerSetCommand(const std::vector<std::string>& args);
int RemoveTriggerSetCommand(const std::vector<std::string>& args);

}  // namespace tremora
