/*
 * Sets up a station inside the test process and records what it logs. Log lines arrive through an
 * observer, possibly on other threads, so the recorder guards its list with a mutex and wakes
 * waiting tests through a condition variable. The station writes and loads its settings before its
 * thread registry starts, and its destructor stops the system before that registry.
 */
#include "tests/support/station.h"

#include <stdlib.h>

#include <chrono>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/registry.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "shell/system_controller.h"

namespace tremora::test {

LogRecorder::LogRecorder() {
    id_ = AddLogObserver([this](const std::string& text, int level) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({text, level});
        }
        // Notified after the lock is released, so a woken WaitFor can take the mutex straight
        // away.
        logged_.notify_all();
    });
}

// The observer holds this object's address, so it must be removed before the members go.
LogRecorder::~LogRecorder() { RemoveLogObserver(id_); }

// Returns a copy, which stays valid while further lines are logged.
std::vector<LoggedLine> LogRecorder::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// Matches text anywhere in a line; level 0 accepts every level.
bool LogRecorder::Contains(const std::string& text, int level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LoggedLine& l : lines_)
        if (l.text.find(text) != std::string::npos && (level == 0 || l.level == level)) return true;
    return false;
}

size_t LogRecorder::Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const LoggedLine& l : lines_)
        if (l.text.find(text) != std::string::npos) ++n;
    return n;
}

bool LogRecorder::WaitFor(const std::string& text, double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Lines already recorded are searched before waiting, under the same lock, so one logged
        // before the call counts too.
        for (const LoggedLine& l : lines_)
            if (l.text.find(text) != std::string::npos) return true;
        if (logged_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
}

void UseSimulatedClock(double speed, const std::string& startIso) {
    setenv("TREMORA_CLOCK_SPEED", std::to_string(speed).c_str(), 1);
    // An empty startIso leaves the variable as an earlier call set it.
    if (!startIso.empty()) setenv("TREMORA_CLOCK_START", startIso.c_str(), 1);
    ClockReinitialise();
}

Station::Station(const std::string& extraSettings) {
    ConnectSubsystems();
    std::string path = MakeStationSettings(dir_.path(), extraSettings);
    SetSettingsPath(path);
    LoadDefaultSettings(Settings());
    std::vector<std::string> failures;
    RunStartupCheck(Settings(), path, failures);
    StartThreadRegistry();
}

// After this body the members go in reverse order: the log recorder first, the directory last.
Station::~Station() {
    if (IsSystemRunning()) Stop();
    StopThreadRegistry();
}

void Station::Start() {
    StartSystem();
    WaitForSystemWorkers();
}

void Station::Stop() {
    StopSystem(false);
    WaitForSystemWorkers();
}

}  // namespace tremora::test
