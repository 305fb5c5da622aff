#pragma once
// HealthCommand=PROGRAM [WORDS]: the station runs the operator's program
// whenever its state of health changes (a device silent past its time-out, a
// ring halted, the clock unsynchronised, a disk nearly full, the system
// stopped, and back), with the old verdict, the new one and the reason as
// three more words. Never through a shell. Each cause runs it at most once a
// minute; a change within that minute is told when the minute is over, if it
// still holds, so that the last word is always the true state.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/station_health.h"

namespace tremora {

// The verdict of a state of health and what makes it: one cause per part
// that should record and does not, keyed by its section and name.
struct HealthJudgement {
    std::string verdict;                       // "healthy", "unhealthy", "stopped"
    std::map<std::string, std::string> causes;  // "devices/TFS at ..." -> "Devices: TFS at ...: silent since ..."
    std::map<std::string, std::string> parts;   // every part by the same key: "Devices: TFS at ...: acquiring"
};
HealthJudgement JudgeHealth(const StationHealth& health);

struct HealthAlarm {
    std::string oldVerdict, newVerdict, reason;
};

// What the alarm remembers between judgements.
struct HealthAlarmState {
    bool judged = false;
    std::string verdict;                          // the last verdict told
    std::map<std::string, std::string> told;      // cause -> what was told of it ("" once it has gone)
    std::map<std::string, int64_t> lastRun;       // cause -> station time of its last alarm
};
// The alarms a new judgement raises at station time `now` (microseconds).
// The first judgement only sets the baseline.
std::vector<HealthAlarm> NextHealthAlarms(HealthAlarmState& state, const HealthJudgement& judgement, int64_t now);

// The program and its words, then the alarm's three.
std::vector<std::string> HealthCommandArguments(const std::string& healthCommand, const HealthAlarm& alarm);

// Judges `health()` every few seconds of station time on a thread of its
// own and runs the command for each alarm. Nothing happens without a command.
void StartHealthAlarm(const std::string& healthCommand, std::function<StationHealth()> health);
void StopHealthAlarm();

}  // namespace tremora
