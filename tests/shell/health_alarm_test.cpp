// HealthCommand: which changes of the state of health run the operator's
// program, with which words, and at most once a minute per cause; and a
// whole station whose device falls silent runs it once with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "shell/health_alarm.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

// Checks the health alarms from the decision down to the program that is run. Health and Device
// build made-up snapshots, which JudgeHealth turns into verdicts and NextHealthAlarms compares
// with what has been told so far, using a state carried from one step to the next. The splitting
// of the command into words is tested by itself, and a real station with a device that gets no
// data then shows the parts working together.
StationHealth Health(bool running, std::vector<HealthLine> devices) {
    StationHealth h;
    h.running = running;
    for (HealthLine& l : devices) AddHealthLine(h, "devices", "Devices", l);
    return h;
}

// The last member marks trouble. The times are fixed, whatever the step's second, so the expected
// reasons can be written out in full.
HealthLine Device(const std::string& name, bool silent) {
    return silent ? HealthLine{name, "silent", "2026-12-18 11:00:00", "no data past its read time-out", true}
                  : HealthLine{name, "acquiring", "2026-12-18 10:00:00", "last data 2026-12-18 11:00:05", false};
}

TEST(HealthAlarm, EachChangeOfACauseRunsOnceAMinuteAndTheLastWordIsTheTrueState) {
    struct Step {
        // Seconds on a made-up clock; they must rise from step to step, because the minute is
        // measured between them.
        int second;
        StationHealth health;
        // An empty list means that nothing may be told at this step.
        std::vector<std::string> alarms;  // "old new reason"
    };
    const std::string silentA = "healthy unhealthy Devices: A: silent since 2026-12-18 11:00:00, no data past its read time-out";
    // The minute runs per cause from its last alarm. A is told at 10, so its recovery waits until
    // 70; B is told at 40 despite A's recent alarm, and its recovery, seen at 75, waits until 100.
    // At 30 A is silent again, which is what was last told, so nothing is due. At 70 the verdict
    // stays unhealthy because B is still silent.
    const std::vector<Step> steps = {
        {0, Health(true, {Device("A", false), Device("B", false)}), {}},  // the baseline
        {5, Health(true, {Device("A", false), Device("B", false)}), {}},
        {10, Health(true, {Device("A", true), Device("B", false)}), {silentA}},
        {15, Health(true, {Device("A", true), Device("B", false)}), {}},
        // Back within the minute: told once the minute is over, if it still holds.
        {20, Health(true, {Device("A", false), Device("B", false)}), {}},
        {30, Health(true, {Device("A", true), Device("B", false)}), {}},
        // The verdicts are those told: A's recovery has not been told yet.
        {40, Health(true, {Device("A", false), Device("B", true)}),
         {"unhealthy unhealthy Devices: B: silent since 2026-12-18 11:00:00, no data past its read time-out"}},
        {70, Health(true, {Device("A", false), Device("B", true)}), {"unhealthy unhealthy Devices: A: acquiring"}},
        {75, Health(true, {Device("A", false), Device("B", false)}), {}},
        {100, Health(true, {Device("A", false), Device("B", false)}), {"unhealthy healthy Devices: B: acquiring"}},
        {110, Health(false, {Device("A", false), Device("B", false)}),
         {"healthy stopped the system is stopped; nothing is recorded"}},
        {200, Health(true, {Device("A", false), Device("B", false)}), {"stopped healthy the system runs again"}},
    };
    // One state for all the steps: a fresh one each time would make every step a baseline and tell
    // nothing.
    HealthAlarmState state;
    for (const Step& s : steps) {
        std::vector<std::string> got;
        // Seconds become microseconds, so 70 is passed as 70000000; the LL keeps the product in 64
        // bits.
        for (const HealthAlarm& a : NextHealthAlarms(state, JudgeHealth(s.health), s.second * 1000000LL))
            got.push_back(a.oldVerdict + " " + a.newVerdict + " " + a.reason);
        // Whole lists are compared, so an alarm too many fails just as a missing one does.
        EXPECT_EQ(got, s.alarms) << "at " << s.second << " s";
    }
}

TEST(HealthAlarm, TheCommandsWordsStayWordsAndTheAlarmsFollowThem) {
    HealthAlarm a{"healthy", "unhealthy", "Devices: A: silent; rm -rf $HOME"};
    // Quotes group words and are dropped, and %1 is passed on unchanged. The reason is one
    // argument of its own, so its semicolon and $HOME reach the program as plain text.
    EXPECT_EQ(HealthCommandArguments("/usr/bin/notify \"Station one\" %1 --urgent", a),
              (std::vector<std::string>{"/usr/bin/notify", "Station one", "%1", "--urgent", "healthy", "unhealthy",
                                        "Devices: A: silent; rm -rf $HOME"}));
}

TEST(HealthAlarm, ASilentDeviceRunsTheCommandOnceWithTheReason) {
    test::TempDir dir;
    std::string script = dir.Sub("alarm.sh"), told = dir.Sub("told.txt");
    // Writes each argument in brackets and ends the line once per run; appending keeps earlier
    // runs, so a repeated alarm would show as a second line.
    test::WriteTextFile(script, "#!/bin/sh\nfor word in \"$@\"; do printf '[%s]' \"$word\"; done >> '" + told +
                                    "'\necho >> '" + told + "'\n");
    ::chmod(script.c_str(), 0755);
    // The script's path stands unquoted and would be split at a space, while "station one" must
    // arrive as a single word.
    std::string settings = test::MakeStationSettings(dir.path(), "AutoStart=1\nHealthCommand=" + script + " \"station one\"\n");
    auto config = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", settings, "config"});
        return test::RunProgram("tremora", words).status;
    };
    // Nothing is put into this directory, so the device runs into its read time-out.
    ASSERT_EQ(config({"add-device", "15", "directory=" + dir.Sub("Incoming"), "channels=1", "rate=50"}), 0);
    ASSERT_EQ(config({"add-channel", "station=AAA", "deviceChannel=Physical channel 1", "ringBuffer=0"}), 0);
    test::RunningProgram station = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err"),
                                                      {"TREMORA_CLOCK_SPEED=20"});
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Not receiving data.", 20));
    ASSERT_TRUE(test::WaitForText(told, "no data past its read time-out", 30)) << test::ReadTextFile(dir.Sub("err"));
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "HealthCommand started.", 5));
    test::RunProgram("tremora-ctl", {"--settings", settings, "exit"});
    // The station has to end before the file is read, or a late second alarm could be missed.
    test::WaitProgram(station, 15);
    // The device stayed silent until the exit: told once.
    std::istringstream lines(test::ReadTextFile(told));
    std::vector<std::string> silent;
    // Other changes, such as the stop at exit, may run the script too, so only lines about silence
    // are counted.
    for (std::string line; std::getline(lines, line);)
        if (line.find("silent") != std::string::npos) silent.push_back(line);
    // An ASSERT, because the checks below read silent[0].
    ASSERT_EQ(silent.size(), 1u) << test::ReadTextFile(told);
    // rfind from position 0 tests for a prefix: first the configured word, then the old and new
    // verdict, then the reason.
    EXPECT_EQ(silent[0].rfind("[station one][healthy][unhealthy][Devices: ", 0), 0u) << silent[0];
    EXPECT_NE(silent[0].find(": silent since "), std::string::npos) << silent[0];
}

}  // namespace
}  // namespace tremora
