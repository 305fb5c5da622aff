#pragma once
// How reliable the station's time is (SyncStatus) and the status-bar line of
// the thread that disciplines the clock.
#include <cstdint>
#include <functional>
#include <string>

namespace tremora {

// SyncStatus values.
constexpr uint8_t kSyncFixOk = 0;
constexpr uint8_t kSyncNoFix = 1;
constexpr uint8_t kSyncCommError = 2;

// "Satellite fix OK", "No satellite fix", "Communication error"; "" otherwise.
const char* SyncStatusText(uint8_t status);

// The status-bar line, at most 127 characters; "" for an empty name.
std::string TimeSyncStatusLine(uint8_t status, const std::string& name, uint32_t usePps, uint32_t ppsOk);

// Sets the line as the status bar's text. An empty name changes nothing.
// Without a status bar (headless) a changed line is logged instead.
void ShowTimeSyncStatus(uint8_t status, const std::string& name, uint32_t usePps, uint32_t ppsOk);
// The main window installs its status bar here.
void SetTimeSyncStatusBar(std::function<void(const std::string&)> statusBar);
// The last line shown, without the leading blank (the text of `tremora-ctl
// status`); "System clock is NOT synchronized." while there is no time source.
std::string TimeSyncStatusText();
// A time source that ends forgets its line.
void ClearTimeSyncStatus();

}  // namespace tremora
