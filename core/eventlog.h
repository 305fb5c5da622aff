#pragma once
// The event log: LogPost from any thread, the line store that the log window
// draws, and Tremora.log with its time prefix and CR LF line ends.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "core/timestamp.h"
#include "platform/runtime.h"

namespace tremora {

// The levels of a logged line; the numbers are stored in the window's lines.
// LogPost takes only these names, so that a bare number cannot slip in.
enum LogLevel : int { kLogInformation = 1, kLogWarning = 2, kLogError = 3 };

// Posts one line at one of the levels above. Never waits.
void LogPost(const std::string& text, LogLevel level);

// 20-character prefix "DD.MM.YYYY,HH.MM.SS ".
std::string LogTimePrefix(const TimeStamp& utc);

constexpr int kLogStoreLines = 500;
constexpr int kLogWindowTextChars = 280;

struct LogStoreLine {
    char text[301] = {};
    int length = 0;
    int8_t level = 0;
};

// The window's ring of the newest 500 lines.
struct LogStore {
    LogStoreLine lines[kLogStoreLines];
    int nextIndex = 0;
    int count = 0;
    void Add(const std::string& windowText, int level);
    void Clear();
    // The held lines, oldest first.
    int Oldest() const { return count < kLogStoreLines ? 0 : nextIndex; }
    const LogStoreLine& Line(int i) const { return lines[(Oldest() + i) % kLogStoreLines]; }
};

// The state behind the event-log window: the open file and the store.
struct EventLog {
    std::mutex mutex;  // guards the store for a drawing thread
    LogStore store;
    FILE* file = nullptr;
    bool echoToStderr = false;
    // Lines the file could not take (a full disk): written before the next
    // one once it takes them; beyond kLogUnwrittenBytes the oldest go.
    std::string path;
    std::string unwritten;
};
constexpr size_t kLogUnwrittenBytes = 1 << 20;

// Opens (creating) Tremora.log in the directory and positions at its end.
bool OpenEventLog(EventLog& log, const std::string& progDir);
void CloseEventLog(EventLog& log);
// Handles one TM_LOG_LINE: file, store, sound.
void HandleLogLine(EventLog& log, const std::string& text, int level);
void ClearLogFile(EventLog& log);
void ClearLogWindow(EventLog& log);

// The window that receives TM_LOG_LINE; 0 when none exists (lines are lost).
void SetEventLogWindow(WindowHandle window);
WindowHandle EventLogWindow();
// A window procedure that feeds an EventLog (used by the GUI and headless).
WindowProcedure EventLogProcedure(EventLog& log);

// Headless: a thread that owns the event-log window. Returns its thread id.
ThreadId StartHeadlessEventLog(EventLog& log);
// Ends the headless log thread after every line posted so far was written.
void StopHeadlessEventLog(ThreadId logThread);

// The system's sounds; the GUI installs the real ones, headless is silent.
void SystemBeep();
void InformationSound();
void SetSoundHooks(std::function<void()> beep, std::function<void()> information);

// Tests observe every posted line synchronously.
using LogObserver = std::function<void(const std::string& text, int level)>;
int AddLogObserver(LogObserver observer);
void RemoveLogObserver(int id);

}  // namespace tremora
