#pragma once
// The manual event: the operator marks a start and a stop, and the span
// between them is written as an event of every running channel. The
// " Simulate event" dialog calls these functions, and so do the remote-control
// commands event-start and event-stop.
#include <string>
#include <vector>

namespace tremora {

constexpr size_t kManualEventDirChars = 260;

// Opening the dialog: the request is prepared from the running channels and
// the directories remembered in this run are handed back for the two fields.
void OpenManualEvent(std::string& eventDir, std::string& sfileDir);
// START. The fields are remembered; false (with the message box shown) when
// either is not an existing directory, and nothing else changes.
bool ManualEventStart(const std::string& eventDir, const std::string& sfileDir);
// STOP: writes the event and returns when the writer has ended. True when
// the event file and the S-file were written; their paths are given back.
bool ManualEventStop(std::string* eventPath = nullptr, std::string* sfilePath = nullptr);
// Close: the fields are remembered; an event being recorded is not written.
void CloseManualEvent(const std::string& eventDir, const std::string& sfileDir);
bool ManualEventRecording();

// The remote-control commands: words are EVENTDIR SFILEDIR; the answers are
// the texts sent back to the client.
// done tells whether the event was started (written), not refused.
std::string RemoteManualEventStart(const std::vector<std::string>& words, bool* done = nullptr);
std::string RemoteManualEventStop(bool* done = nullptr);

}  // namespace tremora
