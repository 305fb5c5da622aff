/*
 * Keeps one manual event for the whole process and takes it through open, start and stop. Opening
 * fills the shared request with the running channels, starting stamps its begin, and stopping
 * stamps its end and waits while an event writer works on it. Opening has to come first, since
 * without it the request names no channels and nothing is written. One mutex guards the request,
 * the flag and the directories, and the remote commands go through the same functions.
 */
#include "trigger/manual_event.h"

#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/message_record.h"
#include "core/messagebox.h"
#include "platform/clock.h"
#include "trigger/event_request.h"
#include "trigger/event_writer.h"

namespace tremora {
namespace {

const char* const kInvalidDirectories =
    "Directories given are invalid or nonexisting.\nCheck your spelling and make sure both directories exist.";

// The directories are kept outside the request because preparing a request wipes all of it.
struct ManualEventState {
    std::mutex mutex;
    EventRequest request;
    bool recording = false;
    std::string eventDir;  // remembered for the life of the process
    std::string sfileDir;
};

ManualEventState& State() {
    static ManualEventState state;
    return state;
}

// The caller holds the lock. A path longer than kManualEventDirChars is cut, and the cut path is
// the one checked and used afterwards.
void Remember(ManualEventState& s, const std::string& eventDir, const std::string& sfileDir) {
    s.eventDir = eventDir.substr(0, kManualEventDirChars);
    s.sfileDir = sfileDir.substr(0, kManualEventDirChars);
}

void PrepareRequest(EventRequest& request) {
    request = EventRequest{};
    ThreadId channels[256] = {};
    uint8_t count = ListChannels(channels);
    if (count > kEventChannels) count = kEventChannels;
    request.setNumber = 0;
    request.dumpCount = count;
    request.phaseCount = count;
    for (uint8_t i = 0; i < count; ++i) {
        request.dumpThreads[i] = channels[i];
        request.phases[i].threadId = channels[i];
    }
    // A manual event starts no command. Its request is part of the static state, so the writer
    // must not delete it.
    request.runCommand = 0;
    request.manual = 1;
    request.ownedByWriter = 0;
}

}  // namespace

void OpenManualEvent(std::string& eventDir, std::string& sfileDir) {
    ManualEventState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    PrepareRequest(s.request);
    s.recording = false;
    eventDir = s.eventDir;
    sfileDir = s.sfileDir;
}

bool ManualEventStart(const std::string& eventDir, const std::string& sfileDir) {
    ManualEventState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Both paths are remembered even when the check below refuses them.
    Remember(s, eventDir, sfileDir);
    if (!DirectoryExists(s.eventDir) || !DirectoryExists(s.sfileDir)) {
        ShowMessageBox(kInvalidDirectories, "Tremora message", Buttons::Ok, Icon::Stop);
        return false;
    }
    s.recording = true;
    // One clock reading serves the dump start and the onsets, so they agree exactly.
    TimeStamp t = ClockNowUtc();
    s.request.dumpStart = t;
    for (int i = 0; i < s.request.phaseCount; ++i) s.request.phases[i].onset = t;
    return true;
}

bool ManualEventStop(std::string* eventPath, std::string* sfilePath) {
    ManualEventState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.recording) return false;
    // Cleared before the writing begins, so a stop that fails cannot be repeated; a new start is
    // needed.
    s.recording = false;
    TimeStamp t = ClockNowUtc();
    s.request.dumpEnd = t;
    for (int i = 0; i < s.request.phaseCount; ++i) s.request.phases[i].end = t;
    s.request.eventDir = s.eventDir;
    s.request.sfileDir = s.sfileDir;
    // The request stays unchanged while the writer reads it: nothing else
    // gets the lock before the writer has ended.
    EventWriterResult result;
    // The writer does not take this mutex, so waiting for it under the lock cannot deadlock. Other
    // manual event calls, even the query for recording, block until it has ended.
    JoinThread(StartEventWriter(&s.request, &result));
    // The event path can be filled although the result is false, namely when only the S-file
    // failed.
    if (eventPath) *eventPath = result.eventPath;
    if (sfilePath) *sfilePath = result.sfilePath;
    return result.dumped;
}

void CloseManualEvent(const std::string& eventDir, const std::string& sfileDir) {
    ManualEventState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    Remember(s, eventDir, sfileDir);
    s.recording = false;
}

bool ManualEventRecording() {
    ManualEventState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.recording;
}

std::string RemoteManualEventStart(const std::vector<std::string>& words, bool* done) {
    if (done) *done = false;
    if (words.size() != 2) return "usage: event-start EVENTDIR SFILEDIR\n";
    if (!IsSystemRunning()) return "The system is not running.\n";
    if (ManualEventRecording()) return "A manual event is already being recorded.\n";
    std::string eventDir, sfileDir;
    // Called to prepare the request; the remembered directories it hands back are not used,
    // because the command brings its own.
    OpenManualEvent(eventDir, sfileDir);
    if (!ManualEventStart(words[0], words[1]))
        return std::string(kInvalidDirectories) + "\n" + "EVENTDIR: '" + words[0] + "', SFILEDIR: '" + words[1] + "'\n";
    if (done) *done = true;
    return "Manual event started.\n";
}

std::string RemoteManualEventStop(bool* done) {
    if (done) *done = false;
    if (!ManualEventRecording()) return "No manual event is being recorded.\n";
    std::string eventPath, sfilePath;
    if (!ManualEventStop(&eventPath, &sfilePath)) return "Manual event not written; see the log.\n";
    if (done) *done = true;
    return "Manual event dumped: " + eventPath + " and " + sfilePath + "\n";
}

}  // namespace tremora
