#pragma once
// Administration commands that would delete recorded data or change which
// channel is which ask first: on a terminal they ask, otherwise they need
// --yes, and a refusal names what would be lost.
#include <string>

namespace tremora {

// Set from the command line's --yes.
void SetAssumeYes(bool yes);
// consequence: "would delete ... and renumber ...". True when the command may
// go on; false after the refusal was printed on standard error.
bool ConfirmDataChange(const std::string& command, const std::string& consequence);

}  // namespace tremora
