#include "shell/program.h"

#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messagebox.h"
#include "core/messages.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/service_manager.h"
#include "seed/export_command.h"
#include "shell/config_commands.h"
#include "shell/frame.h"
#include "shell/health_alarm.h"
#include "shell/remote_control.h"
#include "shell/settings_commands.h"
#include "shell/settings_editor.h"
#include "shell/system_controller.h"
#include "timesync/external_gps.h"
#include "timesync/time_sync_status.h"

namespace tremora {
namespace {

const char* kUsageRest =
    "       tremora --version | --help\n"
    "\n"
    "Runs the seismic recording station. --headless runs it without a window\n"
    "(log lines on standard error) until SIGTERM or SIGINT. The settings file is\n"
    "FILE, else $TREMORA_SETTINGS, else ~/.config/tremora/tremora.conf.\n"
    "`tremora config` without a command lists the administration commands.\n";

std::atomic<bool> g_servicesStarted{false};

std::vector<StationService>& StationServices() {
    static std::vector<StationService> services = {
        {"health alarm", [] { StartHealthAlarm(Settings().healthCommand, CurrentStationHealth); }, StopHealthAlarm},
    };
    return services;
}

std::vector<ReadingCommand>& ReadingCommands() {
    static std::vector<ReadingCommand> commands = {
        {"export", "export CHANNEL FROM TO [-o FILE] [--format mseed|ascii]", RunExportCommand},
        {"export-event", "export-event EVENTFILE [-o FILE]", RunExportCommand},
    };
    return commands;
}

const ReadingCommand* FindReadingCommand(const std::string& verb) {
    for (const ReadingCommand& c : ReadingCommands())
        if (c.verb == verb) return &c;
    return nullptr;
}

std::string Usage() {
    std::string usage =
        "usage: tremora [--settings FILE] [--headless]\n"
        "       tremora [--settings FILE] config COMMAND [ARGS...]\n"
        "       tremora [--settings FILE] init DIR [--network CODE NAME]\n";
    for (const ReadingCommand& c : ReadingCommands()) usage += "       tremora [--settings FILE] " + c.usage + "\n";
    return usage + kUsageRest;
}
// The repair question's first line; its second ("Press 'OK' to modify ...")
// names the dialog's buttons, which a terminal does not have.
const char* kRepairText =
    "Tremora has detected that configuration settings in the settings file is missing or incorrect.   ";

// One station per settings file and per ProgDir: an exclusive lock on
// <settings>.lock and one on <ProgDir>/tremora.lock, so that a second station
// with other settings cannot record into (and later remove the socket of)
// the first one's directories.
enum class Lock { Taken, Held, Failed };

bool g_windowed = false;  // the refusals are message boxes too

Lock TakeLock(const std::string& path, int& fd, std::string& error) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "Tremora: Cannot create the lock file " + path + ": " + std::strerror(errno) + ".";
        return Lock::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
    int why = errno;
    ::close(fd);
    fd = -1;
    if (why == EWOULDBLOCK) return Lock::Held;
    error = "Tremora: Cannot lock " + path + ": " + std::strerror(why) + ".";
    return Lock::Failed;
}

// A configuration command beside a running station: what to do instead of
// the second copy's refusal.
std::string g_configVerb;

// Returns the exit status for a refusal, or -1 when the lock was taken.
int RefuseUnlessLocked(const std::string& path, int& fd, const std::string& heldBy) {
    std::string error;
    switch (TakeLock(path, fd, error)) {
        case Lock::Taken: return -1;
        case Lock::Held:
            if (!g_configVerb.empty()) {
                std::fprintf(stderr,
                             "tremora config: %s \"%s\" changes the configuration, which the running station "
                             "holds and writes back when it ends. Stop the station first (tremora-ctl --settings %s "
                             "exit), run the command, then start the station again. list-devices, list-channels, "
                             "list-triggersets, device-info and get run beside it.\n",
                             heldBy.c_str(), g_configVerb.c_str(), SettingsPath().c_str());
                return 1;
            }
            std::fprintf(stderr, "Tremora message: Tremora is already running.\nYou can not run more than one copy.  \n");
            std::fprintf(stderr, "Tremora: %s\n", heldBy.c_str());
            if (g_windowed)
                ShowMessageBox("Tremora is already running.\nYou can not run more than one copy.  ", "Tremora message",
                               Buttons::Ok, Icon::Stop);
            return 1;
        case Lock::Failed: std::fprintf(stderr, "%s\n", error.c_str()); return 1;
    }
    return 1;
}

// Headless start-up check: on failure the repair text and one line per
// failed item on standard error; a missing settings file is first written
// with every value so that the user can edit it.
bool CheckSettings(const std::string& path, bool writeIfMissing = true) {
    ProgramSettings& settings = Settings();
    LoadDefaultSettings(settings);
    bool existed = ::access(path.c_str(), F_OK) == 0;
    std::vector<std::string> failures;
    if (RunStartupCheck(settings, path, failures)) return true;
    if (!existed && writeIfMissing) {
        LoadDefaultSettings(settings);
        if (WriteSettings(settings, path))
            failures.push_back("A settings file with every value was written to " + path + "; edit it and start again.");
        failures.push_back("Or set up a station in one step: tremora init DIR (its directories and DIR/tremora.conf, "
                           "which passes this check), then tremora --headless --settings DIR/tremora.conf.");
    }
    std::fprintf(stderr, "Tremora message:  Startup check failed\n%s\n\n", kRepairText);
    std::fprintf(stderr, "Edit the settings file %s and start again:\n", path.c_str());
    for (const std::string& f : failures) std::fprintf(stderr, "  %s\n", f.c_str());
    return false;
}

// With a window: the refusal and the repair loop of the start-up check as
// message boxes and the settings editor (without an owner window).
bool CheckSettingsWithRepair(const std::string& path) {
    ProgramSettings& settings = Settings();
    for (;;) {
        LoadDefaultSettings(settings);
        std::vector<std::string> failures;
        if (RunStartupCheck(settings, path, failures)) return true;
        for (const std::string& f : failures) std::fprintf(stderr, "Tremora: %s\n", f.c_str());
        std::string question = std::string(kRepairText) + "\n\n" +
                               "              Press 'OK' to modify the information, or press 'Cancel' to exit Tremora.";
        if (ShowMessageBox(question, "Tremora message:  Startup check failed", Buttons::OkCancel, Icon::Stop) != kAnswerOk)
            return false;
        if (!EditProgramSettings()) return false;
        WriteSettings(settings, path);
    }
}

std::atomic<bool> g_signalled{false};

// Watches from before the first dialog can open: a signal during the
// start-up check or the refusal of a second instance turns the dialog down,
// and the start ends there; later it closes the frame without questions. A
// frame that is created after the signal is closed as soon as it exists.
void WatchSignals(sigset_t set, std::function<void()> closeDialogs) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if ((signal != SIGINT && signal != SIGTERM) || g_signalled.exchange(true)) continue;
        NotifyServiceStopping();
        if (closeDialogs) closeDialogs();
        while (FrameWindow() == 0) ClockSleep(20);
        RequestFrameClose();
    }
}


int RunHeadless() {
    EventLog log;
    log.echoToStderr = true;
    OpenEventLog(log, Settings().progDir);
    ThreadId logThread = StartHeadlessEventLog(log);
    for (const std::string& line : SettingsNotices()) LogPost(line, kLogWarning);
    AdoptCurrentThread();
    WindowHandle frame = CreateFrame();
    std::string error;
    if (!StartRemoteControl(Settings().progDir, frame, error)) LogPost("Tremora: Remote control unavailable: " + error, kLogWarning);
    StartStationServices();
    PostWindowMessage(frame, TM_FRAME_INIT, 0, 0);
    // The start-up check has passed: a service manager may count the station as up.
    NotifyServiceReady();
    RunFrameLoop();
    NotifyServiceStopping();
    StopStationServices();
    StopRemoteControl();
    WriteSettings();
    StopHeadlessEventLog(logThread);
    CloseEventLog(log);
    return 0;
}

// A command that only reads leaves the station's log file alone: a station
// may be running on it.
int RunLoggedConfigCommand(const std::vector<std::string>& words, bool changes) {
    EventLog log;
    // device-info prints the settings lines the device logs: once, on standard output.
    log.echoToStderr = words.empty() || words[0] != "device-info";
    if (changes) OpenEventLog(log, Settings().progDir);
    ThreadId logThread = StartHeadlessEventLog(log);
    for (const std::string& line : SettingsNotices()) {
        if (!log.echoToStderr) std::fprintf(stderr, "%s\n", line.c_str());
        LogPost(line, kLogWarning);
    }
    int status = RunConfigCommand(words);
    // A refused command leaves the file as it was (no port mapped for it).
    if (changes && status == 0) WriteSettings();
    StopHeadlessEventLog(logThread);
    CloseEventLog(log);
    return status;
}

}  // namespace

void AddReadingCommand(const ReadingCommand& command) { ReadingCommands().push_back(command); }

void AddStationService(const StationService& service) { StationServices().push_back(service); }

void StartStationServices() {
    if (g_servicesStarted.exchange(true)) return;
    for (const StationService& service : StationServices()) service.start();
}

void StopStationServices() {
    if (!g_servicesStarted.exchange(false)) return;
    for (auto s = StationServices().rbegin(); s != StationServices().rend(); ++s) s->stop();
}

int RunTremora(int argc, char** argv, const StationWindow* window) {
    ConnectSubsystems();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string settingsPath;
    bool headless = false;
    std::vector<std::string> configWords;
    bool config = false;
    std::vector<std::string> readingWords;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (config) {
            configWords.push_back(a);
        } else if (!readingWords.empty()) {
            readingWords.push_back(a);
        } else if (a == "--version") {
            std::printf("tremora %s\n", TREMORA_VERSION);
            return 0;
        } else if (a == "--help" || a == "-h") {
            std::printf("%s", Usage().c_str());
            return 0;
        } else if (a == "--settings" && i + 1 < args.size()) {
            settingsPath = args[++i];
        } else if (a.rfind("--settings=", 0) == 0) {
            settingsPath = a.substr(11);
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "config") {
            config = true;
        } else if (a == "init") {
            if (settingsPath.empty() && std::getenv("TREMORA_SETTINGS")) settingsPath = std::getenv("TREMORA_SETTINGS");
            return RunInitCommand(std::vector<std::string>(args.begin() + i + 1, args.end()), settingsPath);
        } else if (FindReadingCommand(a)) {
            readingWords.push_back(a);
        } else {
            std::fprintf(stderr, "tremora: unknown argument \"%s\"\n%s", a.c_str(), Usage().c_str());
            return 2;
        }
    }
    // The list of administration commands needs no settings and no lock.
    std::vector<std::string> verbWords;
    for (const std::string& w : configWords)
        if (w != "--yes" && w != "-y") verbWords.push_back(w);
    if (config && verbWords.empty()) return ListConfigCommands();
    const ConfigCommand* command = config ? FindConfigCommand(verbWords[0]) : nullptr;
    if (config && !command) return RunConfigCommand(configWords);
    if (config) g_configVerb = verbWords[0];

    if (settingsPath.empty()) settingsPath = DefaultSettingsPath();
    SetSettingsPath(settingsPath);

    // Signals are taken by one thread; every other thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // A settings file the user names must lie in a directory that exists;
    // only the default one is created.
    std::string settingsDir = settingsPath.find('/') == std::string::npos
                                  ? "."
                                  : settingsPath.substr(0, std::max<size_t>(settingsPath.rfind('/'), 1));
    if (!DirectoryExists(settingsDir)) {
        if (settingsPath != XdgSettingsPath()) {
            std::fprintf(stderr, "Tremora: The directory %s of the settings file %s does not exist.\n",
                         settingsDir.c_str(), settingsPath.c_str());
            return 2;
        }
        CreateDirectoryTree(settingsDir);
    }
    const bool station = !config && readingWords.empty();
    if (station && !headless) {
        if (!window || !window->displayAvailable || !window->displayAvailable()) {
            std::fprintf(stderr,
                         "tremora: no display to open the window on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM "
                         "are unset); run \"tremora --headless\" for a station without a window.\n");
            return 2;
        }
        window->open(argc, argv);
        g_windowed = true;
    }
    if (station) std::thread(WatchSignals, set, g_windowed ? window->closeRequested : nullptr).detach();
    // These only read the station's files, so they run beside the station.
    if (!readingWords.empty())
        return CheckSettings(settingsPath) ? FindReadingCommand(readingWords[0])->run(readingWords) : 2;
    if (command && command->readOnly) {
        // Reads only: beside a running station, and the settings stay as they are.
        if (!CheckSettings(settingsPath, false)) return 2;
        return RunLoggedConfigCommand(configWords, false);
    }
    int lock = -1, progDirLock = -1;
    int refused = RefuseUnlessLocked(settingsPath + ".lock", lock, "A station runs on the settings file " + settingsPath + ".");
    if (refused >= 0) return refused;
    if (!(g_windowed ? CheckSettingsWithRepair(settingsPath) : CheckSettings(settingsPath))) return 2;
    refused = RefuseUnlessLocked(JoinPath(Settings().progDir, "tremora.lock"), progDirLock,
                                 "A station runs on the program directory " + Settings().progDir + ".");
    if (refused >= 0) return refused;
    if (config) return RunLoggedConfigCommand(configWords, true);
    int status = g_windowed ? window->run() : RunHeadless();
    ::close(progDirLock);
    ::close(lock);
    return status;
}

}  // namespace tremora
