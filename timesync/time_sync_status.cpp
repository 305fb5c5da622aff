/*
 * Builds the one-line report on how the clock is being synchronized and keeps the last one behind
 * a mutex. ShowTimeSyncStatus formats a line, stores it and hands it to the installed status bar
 * or, without one, to the log. TimeSyncStatusText reads the stored line back, and
 * ClearTimeSyncStatus empties it.
 */
#include "timesync/time_sync_status.h"

#include <mutex>

#include "core/eventlog.h"
#include "timesync/time_source.h"

namespace tremora {

namespace {

constexpr size_t kStatusLineChars = 127;

struct StatusState {
    std::mutex mutex;
    std::string line;
    std::function<void(const std::string&)> statusBar;
};

// The state is never deleted, so a thread still reporting while the program exits finds the mutex
// alive.
StatusState& State() {
    static StatusState* state = new StatusState;
    return *state;
}

}  // namespace

const char* SyncStatusText(uint8_t status) {
    switch (status) {
    case kSyncFixOk: return "Satellite fix OK";
    case kSyncNoFix: return "No satellite fix";
    case kSyncCommError: return "Communication error";
    default: return "";
    }
}

std::string TimeSyncStatusLine(uint8_t status, const std::string& name, uint32_t usePps, uint32_t ppsOk) {
    if (name.empty()) return std::string();
    // Without data the source has synchronized nothing: the line must not say it has.
    std::string line = status == kSyncCommError
                           ? " Clock not synchronized: no data from " + name + "  -  Status: " + SyncStatusText(status)
                           : " Time synchronized by " + name + "  -  Status: " + SyncStatusText(status);
    if (usePps && (status == kSyncFixOk || status == kSyncNoFix))
        line += ppsOk ? ", PPS signal OK." : ", PPS signal missing.";
    if (line.size() > kStatusLineChars) line.resize(kStatusLineChars);
    return line;
}

void ShowTimeSyncStatus(uint8_t status, const std::string& name, uint32_t usePps, uint32_t ppsOk) {
    std::string line = TimeSyncStatusLine(status, name, usePps, ppsOk);
    if (line.empty()) return;
    StatusState& s = State();
    std::function<void(const std::string&)> statusBar;
    bool changed;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Compared before the stored line is replaced. After ClearTimeSyncStatus the same text
        // counts as changed again.
        changed = line != s.line;
        s.line = line;
        statusBar = s.statusBar;
    }
    // Called on a copy with the mutex released, so a status bar that calls back into these
    // functions cannot deadlock.
    if (statusBar) statusBar(line);
    else if (changed) LogPost("Tremora:" + line, kLogInformation);
}

void SetTimeSyncStatusBar(std::function<void(const std::string&)> statusBar) {
    StatusState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.statusBar = std::move(statusBar);
}

std::string TimeSyncStatusText() {
    if (TimeSourceThread() == 0) return "System clock is NOT synchronized.";
    StatusState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Stored lines begin with a blank, which is cut here. The empty line is handled apart because
    // substr(1) would throw on it.
    return s.line.empty() ? s.line : s.line.substr(1);
}

void ClearTimeSyncStatus() {
    StatusState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.line.clear();
}

}  // namespace tremora
