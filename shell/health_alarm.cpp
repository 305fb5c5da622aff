/*
 * Turns repeated snapshots of the station's health into runs of the operator's command. A watcher
 * thread takes a snapshot, JudgeHealth reduces it to a verdict with its causes, NextHealthAlarms
 * compares these with what was told before, and each difference that is due spawns the command and
 * is logged. The judging and comparing steps use no globals and take the time as an argument, so
 * they work without the thread.
 */
#include "shell/health_alarm.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace tremora {
namespace {

constexpr int64_t kPerCauseMicros = 60LL * 1000000;
constexpr uint32_t kCheckMs = 5000;
const char* const kSystemCause = "system";

// The command and the health function are set before the thread starts and not changed afterwards;
// the mutex guards the stop flag.
struct Watcher {
    std::string command;
    std::function<StationHealth()> health;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

std::mutex g_watcherMutex;
Watcher* g_watcher = nullptr;

void Run(Watcher& w) {
    // Lives as long as the thread, so a watcher started anew takes a fresh baseline.
    HealthAlarmState state;
    std::unique_lock<std::mutex> lock(w.mutex);
    while (!w.stop) {
        // Collecting health and spawning happen unlocked, so StopHealthAlarm can set the flag
        // meanwhile; the wait below tests it before sleeping.
        lock.unlock();
        HealthJudgement judgement = JudgeHealth(w.health());
        for (const HealthAlarm& alarm : NextHealthAlarms(state, judgement, ClockNowMicros())) {
            SpawnResult r = SpawnProcess(HealthCommandArguments(w.command, alarm));
            LogPost("Tremora: Health " + alarm.oldVerdict + " -> " + alarm.newVerdict + ": " + alarm.reason +
                        (r.started ? "; HealthCommand started." : "; HealthCommand could not start: " + r.reason),
                    r.started ? kLogInformation : kLogWarning);
        }
        lock.lock();
        w.wake.wait_until(lock, ClockDeadline(kCheckMs), [&w] { return w.stop; });
    }
}

}  // namespace

HealthJudgement JudgeHealth(const StationHealth& health) {
    HealthJudgement j;
    if (!health.running) {
        // A stopped system has this single cause and no parts; the sections are not looked at.
        j.verdict = "stopped";
        j.causes[kSystemCause] = "the system is stopped; nothing is recorded";
        return j;
    }
    for (const HealthSection& s : health.sections)
        for (const HealthLine& l : s.lines) {
            std::string text = s.title + ": " + l.name + ": " + l.state;
            // Stored before "since" and the detail are added: this short form becomes the reason
            // once the trouble is over.
            j.parts[s.key + "/" + l.name] = text;
            if (!l.problem) continue;
            if (!l.since.empty()) text += " since " + l.since;
            if (!l.detail.empty()) text += ", " + l.detail;
            j.causes[s.key + "/" + l.name] = text;
        }
    j.verdict = j.causes.empty() ? "healthy" : "unhealthy";
    return j;
}

std::vector<HealthAlarm> NextHealthAlarms(HealthAlarmState& state, const HealthJudgement& j, int64_t now) {
    std::vector<HealthAlarm> alarms;
    if (!state.judged) {
        state.judged = true;
        state.verdict = j.verdict;
        state.told = j.causes;
        return alarms;
    }
    // Both sides are needed: the told causes reveal what has ended, the current ones what is new.
    std::set<std::string> keys;
    for (const auto& [key, text] : state.told) keys.insert(key);
    for (const auto& [key, text] : j.causes) keys.insert(key);
    for (const std::string& key : keys) {
        auto cause = j.causes.find(key);
        std::string current = cause == j.causes.end() ? "" : cause->second;
        std::string& told = state.told[key];
        // A cause whose words changed (a new "since") is the same trouble, not news.
        if ((told.empty()) == (current.empty())) continue;
        auto last = state.lastRun.find(key);
        // What was told stays unchanged here, so the difference is found again later. After an
        // alarm at 0 s, a recovery at 20 s waits for the first judgement from 60 s on; if the
        // trouble is back by then, nothing is told.
        if (last != state.lastRun.end() && now - last->second < kPerCauseMicros) continue;
        HealthAlarm a;
        a.oldVerdict = state.verdict;
        a.newVerdict = j.verdict;
        auto part = j.parts.find(key);
        // A part no longer listed keeps its section and name from the old text: "Devices: X:
        // silent" is cut at the second ": " and becomes "Devices: X: gone".
        a.reason = !current.empty()           ? current
                   : key == kSystemCause      ? "the system runs again"
                   : part != j.parts.end()    ? part->second
                                              : told.substr(0, told.find(": ", told.find(": ") + 2)) + ": gone";
        alarms.push_back(a);
        told = current;
        state.lastRun[key] = now;
        // Updated inside the loop, so two causes arising together give "healthy" to "unhealthy"
        // and then "unhealthy" to "unhealthy".
        state.verdict = j.verdict;
    }
    return alarms;
}

std::vector<std::string> HealthCommandArguments(const std::string& healthCommand, const HealthAlarm& alarm) {
    std::vector<std::string> words = SplitParameters(healthCommand, "%1", "%2");
    // Added after the splitting, so a reason with blanks stays one argument.
    words.push_back(alarm.oldVerdict);
    words.push_back(alarm.newVerdict);
    words.push_back(alarm.reason);
    return words;
}

void StartHealthAlarm(const std::string& healthCommand, std::function<StationHealth()> health) {
    if (healthCommand.empty() || SplitParameters(healthCommand, "%1", "%2").empty()) return;
    std::lock_guard<std::mutex> lock(g_watcherMutex);
    // A second start is ignored, even with another command, until StopHealthAlarm has run.
    if (g_watcher) return;
    g_watcher = new Watcher;
    g_watcher->command = healthCommand;
    g_watcher->health = std::move(health);
    g_watcher->thread = std::thread([w = g_watcher] { Run(*w); });
}

void StopHealthAlarm() {
    Watcher* w;
    {
        std::lock_guard<std::mutex> lock(g_watcherMutex);
        w = g_watcher;
        // Taking the pointer out under the lock leaves one caller to join and delete; a second
        // finds null and returns.
        g_watcher = nullptr;
    }
    if (!w) return;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        // Set under the watcher's mutex, so the change cannot slip in between the thread's test of
        // the flag and its sleep.
        w->stop = true;
    }
    w->wake.notify_all();
    // Waits for a judgement or spawn still in progress; the watcher may be deleted only after
    // that, as the thread uses it throughout.
    w->thread.join();
    delete w;
}

}  // namespace tremora
