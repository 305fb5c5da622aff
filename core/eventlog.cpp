/*
 * Carries log lines from the posting thread to one window procedure, which writes them to the
 * file, echoes them to standard error if asked and keeps them in a ring for display. LogPost calls
 * the observers itself, then posts a heap copy of the text to the window in g_logWindow; the
 * procedure from EventLogProcedure handles and frees it. One mutex guards the hooks and another
 * the line store, and neither is held while the log file is written. Without a GUI,
 * StartHeadlessEventLog runs that window on its own thread until StopHeadlessEventLog ends it.
 */
#include "core/eventlog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/messages.h"
#include "core/writer_trouble.h"
#include "platform/clock.h"

namespace tremora {
namespace {

std::atomic<WindowHandle> g_logWindow{0};

struct Hooks {
    std::mutex mutex;
    std::function<void()> beep;
    std::function<void()> information;
    std::map<int, LogObserver> observers;
    int nextObserver = 1;
};

Hooks& TheHooks() {
    // Never deleted, so threads that still log while the process ends find the mutex and the maps
    // intact.
    static Hooks* hooks = new Hooks;
    return *hooks;
}

// TM_LOG_LINE carries the level (sign-extended) and a heap copy of the text
// that the log window deletes.
bool PostLogLine(WindowHandle window, LogLevel level, char* text) {
    // Widening through a signed type keeps a negative level intact: -1 travels as all one bits,
    // and LogLineLevel turns it back into -1.
    const intptr_t widened = static_cast<int8_t>(level);
    return PostWindowMessage(window, TM_LOG_LINE, static_cast<uintptr_t>(widened), reinterpret_cast<uintptr_t>(text));
}
int LogLineLevel(const Message& m) { return static_cast<int>(static_cast<intptr_t>(m.wParam)); }
char* LogLineText(const Message& m) { return reinterpret_cast<char*>(m.lParam); }

}  // namespace

std::string LogTimePrefix(const TimeStamp& t) {
    char text[32];
    // The remainders hold each number to its printed width, so the prefix has 20 characters for
    // any input and fits the buffer.
    std::snprintf(text, sizeof text, "%02u.%02u.%04u,%02u.%02u.%02u ", t.day % 100u, t.month % 100u,
                  t.year % 10000u, t.hour % 100u, t.minute % 100u, t.second % 100u);
    return text;
}

void LogPost(const std::string& text, LogLevel level) {
    {
        Hooks& hooks = TheHooks();
        std::lock_guard<std::mutex> lock(hooks.mutex);
        // Observers run on the posting thread with the hooks mutex held, in the order they were
        // added. An observer must therefore not call LogPost, AddLogObserver or RemoveLogObserver,
        // which would lock the same mutex again.
        for (auto& [id, observer] : hooks.observers) observer(text, level);
    }
    WindowHandle window = g_logWindow.load();
    if (!window) return;
    char* block = new char[text.size() + 1];
    std::memcpy(block, text.c_str(), text.size() + 1);
    // Once the post succeeds the block belongs to the window procedure; after a failed post nobody
    // else will free it.
    if (!PostLogLine(window, level, block)) delete[] block;
}

void LogStore::Add(const std::string& windowText, int level) {
    LogStoreLine& line = lines[nextIndex];
    // Cuts the text to 300 bytes plus the terminator. That is just enough for the 20-character
    // prefix and the kLogWindowTextChars (280) that the callers here pass.
    size_t n = std::min(windowText.size(), sizeof line.text - 1);
    std::memcpy(line.text, windowText.data(), n);
    line.text[n] = 0;
    line.length = static_cast<int>(n);
    line.level = static_cast<int8_t>(level);
    // After slot 499 comes slot 0. Once count has reached 500, nextIndex is also the oldest line,
    // which the next Add overwrites; Oldest relies on this.
    nextIndex = (nextIndex + 1) % kLogStoreLines;
    if (count < kLogStoreLines) ++count;
}

void LogStore::Clear() {
    nextIndex = 0;
    count = 0;
}

bool OpenEventLog(EventLog& log, const std::string& progDir) {
    std::string path = progDir + "/Tremora.log";
    // Append mode puts each write at the current end of the file, also after ClearLogFile has
    // shortened it.
    log.file = std::fopen(path.c_str(), "ab+");
    log.path = path;
    return log.file != nullptr;
}

void CloseEventLog(EventLog& log) {
    if (log.file) std::fclose(log.file);
    log.file = nullptr;
}

// Through the descriptor, so that what the disk did not take is known to
// the byte and kept.
static void WriteLogFile(EventLog& log, const std::string& line, const std::string& prefix) {
    // New text goes behind whatever an earlier call could not write, so the file keeps the order
    // of the lines.
    log.unwritten += line;
    if (log.unwritten.size() > kLogUnwrittenBytes) {
        // Drops from the front up to the first line end inside the newest kLogUnwrittenBytes, so
        // that the rest starts with a whole line. With 100 bytes too many, the search starts at
        // byte 100 and the line crossing that point goes too.
        size_t cut = log.unwritten.find("\r\n", log.unwritten.size() - kLogUnwrittenBytes);
        log.unwritten.erase(0, cut == std::string::npos ? log.unwritten.size() : cut + 2);
    }
    std::fflush(log.file);
    const int fd = ::fileno(log.file);
    size_t done = 0;
    int error = 0;
    while (done < log.unwritten.size()) {
        ssize_t n = ::write(fd, log.unwritten.data() + done, log.unwritten.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is counted as a full disk; otherwise the
            // loop would spin.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Removes just the bytes written. After a partial write the rest of the broken line stays in
    // front, and the next call continues it where it stopped.
    log.unwritten.erase(0, done);
    if (!error) {
        if (WriterRecovered("Event log")) {
            const std::string back = "Tremora: The log file " + log.path + " is written again.";
            const std::string line = prefix + back + "\r\n", echo = prefix + back + "\n";
            (void)!::write(fd, line.data(), line.size());
            if (log.echoToStderr) (void)!::write(2, echo.data(), echo.size());
            // The lock covers just the store, so a drawing thread never waits for the disk calls
            // above.
            std::lock_guard<std::mutex> lock(log.mutex);
            log.store.Add(prefix + back.substr(0, kLogWindowTextChars), kLogInformation);
        }
        return;
    }
    if (!WriterFailed("Event log", log.path + ": " + std::strerror(error))) return;
    // Told where it can be seen: standard error and the window's store.
    std::string news = "Tremora: The log file " + log.path + " cannot be written (" + std::strerror(error) +
                       "); its lines are kept and written once there is room.";
    std::string echo = prefix + news + "\n";
    if (log.echoToStderr) (void)!::write(2, echo.data(), echo.size());
    std::lock_guard<std::mutex> lock(log.mutex);
    log.store.Add(prefix + news.substr(0, kLogWindowTextChars), kLogError);
}

void HandleLogLine(EventLog& log, const std::string& text, int level) {
    std::string prefix = LogTimePrefix(ClockNowUtc());
    // The file gets the full text, the store a shortened one. If this write fails, the notice
    // about it enters the store ahead of the line itself.
    if (log.file) WriteLogFile(log, prefix + text + "\r\n", prefix);
    if (log.echoToStderr) {
        std::string line = prefix + text + "\n";
        ssize_t ignored = ::write(2, line.data(), line.size());
        (void)ignored;
    }
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.store.Add(prefix + text.substr(0, kLogWindowTextChars), level);
    }
    if (level == kLogError) InformationSound();
}

void ClearLogFile(EventLog& log) {
    if (!log.file) return;
    std::fflush(log.file);
    if (::ftruncate(::fileno(log.file), 0) == 0) std::rewind(log.file);
}

void ClearLogWindow(EventLog& log) {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.store.Clear();
}

void SetEventLogWindow(WindowHandle window) { g_logWindow.store(window); }
WindowHandle EventLogWindow() { return g_logWindow.load(); }

WindowProcedure EventLogProcedure(EventLog& log) {
    // The procedure keeps a reference, so the EventLog must outlive the window that uses it.
    return [&log](const Message& m) -> uintptr_t {
        if (m.message == TM_LOG_LINE && LogLineText(m)) {
            char* block = LogLineText(m);
            HandleLogLine(log, block, LogLineLevel(m));
            delete[] block;
        }
        return 0;
    };
}

ThreadId StartHeadlessEventLog(EventLog& log) {
    return StartThreadAndWait([&log](EventHandle ready) {
        WindowHandle window = CreateWindowHandle(EventLogProcedure(log));
        // Published before the ready event is set, so whoever waits for that event can post lines
        // at once.
        SetEventLogWindow(window);
        SetEvent(ready);
        Message message;
        while (GetMessage(message)) {
            if (DispatchMessage(message)) continue;
            if (message.message == TM_QUIT) {
                // Lines posted before the quit are already in the queue ahead of it.
                PostQuitMessage();
            }
        }
        // The handle is withdrawn before the window goes, so later LogPost calls find 0 and return
        // without allocating.
        SetEventLogWindow(0);
        DestroyWindowHandle(window);
    }, "EventLog");
}

void StopHeadlessEventLog(ThreadId logThread) {
    // The quit message queues behind the lines already posted, and the join returns after they
    // have been handled.
    PostThreadMessage(logThread, TM_QUIT, 0, 0);
    JoinThread(logThread);
}

void SystemBeep() {
    Hooks& hooks = TheHooks();
    std::function<void()> beep;
    {
        std::lock_guard<std::mutex> lock(hooks.mutex);
        // The hook is copied under the lock and called without it, so a slow sound blocks no
        // logging thread and the hook may itself call SetSoundHooks.
        beep = hooks.beep;
    }
    if (beep) beep();
}

void InformationSound() {
    Hooks& hooks = TheHooks();
    std::function<void()> sound;
    {
        std::lock_guard<std::mutex> lock(hooks.mutex);
        sound = hooks.information;
    }
    if (sound) sound();
}

void SetSoundHooks(std::function<void()> beep, std::function<void()> information) {
    Hooks& hooks = TheHooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    hooks.beep = std::move(beep);
    hooks.information = std::move(information);
}

int AddLogObserver(LogObserver observer) {
    Hooks& hooks = TheHooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    int id = hooks.nextObserver++;
    hooks.observers[id] = std::move(observer);
    return id;
}

void RemoveLogObserver(int id) {
    Hooks& hooks = TheHooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    // LogPost holds this mutex while it calls observers, so once this returns the observer is
    // neither running nor called again, and what it refers to may be destroyed.
    hooks.observers.erase(id);
}

}  // namespace tremora
