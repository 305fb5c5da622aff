#include "shell/program.h"

#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/settings.h"
#include "platform/runtime.h"
#include "shell/config_commands.h"
#include "shell/frame.h"
#include "shell/remote_control.h"
#include "timesync/external_gps.h"
#include "timesync/time_sync_status.h"

namespace tremora {
namespace {

const char* kUsage =
    "usage: tremora [--settings FILE] [--headless]\n"
    "       tremora [--settings FILE] config COMMAND [ARGS...]\n"
    "       tremora --version | --help\n"
    "\n"
    "Runs the seismic recording station. --headless runs it without a window\n"
    "(log lines on standard error) until SIGTERM or SIGINT. The settings file is\n"
    "FILE, else $TREMORA_SETTINGS, else ~/.config/tremora/tremora.conf.\n"
    "`tremora config` without a command lists the administration commands.\n";

const char* kRepairText =
    "Tremora has detected that configuration settings in the settings file is missing or incorrect.   \n\n"
    "              Press 'OK' to modify the information, or press 'Cancel' to exit Tremora.";

// One station per settings file: an exclusive lock on <settings>.lock.
int LockSingleInstance(const std::string& settingsPath) {
    std::string lockPath = settingsPath + ".lock";
    size_t slash = lockPath.rfind('/');
    if (slash != std::string::npos && slash > 0) CreateDirectoryTree(lockPath.substr(0, slash));
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Headless start-up check: on failure the repair text and one line per
// failed item on standard error; a missing settings file is first written
// with every value so that the user can edit it.
bool CheckSettings(const std::string& path) {
    ProgramSettings& settings = Settings();
    LoadDefaultSettings(settings);
    bool existed = ::access(path.c_str(), F_OK) == 0;
    std::vector<std::string> failures;
    if (RunStartupCheck(settings, path, failures)) return true;
    if (!existed) {
        LoadDefaultSettings(settings);
        if (WriteSettings(settings, path))
            failures.push_back("A settings file with every value was written to " + path + "; edit it and start again.");
    }
    std::fprintf(stderr, "Tremora message:  Startup check failed\n%s\n\n", kRepairText);
    for (const std::string& f : failures) std::fprintf(stderr, "  %s\n", f.c_str());
    return false;
}

std::atomic<bool> g_signalled{false};

void WatchSignals(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (signal == SIGINT || signal == SIGTERM) {
            g_signalled = true;
            RequestFrameClose();
        }
    }
}

void InstallServices() {
    ServiceHooks services;
    services.startPortManager = StartTimeSyncServices;
    services.stopPortManager = StopTimeSyncServices;
    services.startGps = StartGps;
    services.stopGps = StopGps;
    services.gpsRunning = GpsRunning;
    services.timeSyncText = TimeSyncStatusText;
    SetServiceHooks(services);
}

int RunHeadless() {
    InstallServices();
    EventLog log;
    log.echoToStderr = true;
    OpenEventLog(log, Settings().progDir);
    ThreadId logThread = StartHeadlessEventLog(log);
    AdoptCurrentThread();
    WindowHandle frame = CreateFrame();
    std::string error;
    if (!StartRemoteControl(Settings().progDir, frame, error)) LogPost("Tremora: Remote control unavailable: " + error, kLogWarning);
    PostWindowMessage(frame, TM_FRAME_INIT, 0, 0);
    RunFrameLoop();
    StopRemoteControl();
    WriteSettings();
    StopHeadlessEventLog(logThread);
    CloseEventLog(log);
    return 0;
}

}  // namespace

int RunTremora(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string settingsPath;
    bool headless = false;
    std::vector<std::string> configWords;
    bool config = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (config) {
            configWords.push_back(a);
        } else if (a == "--version") {
            std::printf("tremora %s\n", TREMORA_VERSION);
            return 0;
        } else if (a == "--help" || a == "-h") {
            std::printf("%s", kUsage);
            return 0;
        } else if (a == "--settings" && i + 1 < args.size()) {
            settingsPath = args[++i];
        } else if (a.rfind("--settings=", 0) == 0) {
            settingsPath = a.substr(11);
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "config") {
            config = true;
        } else {
            std::fprintf(stderr, "tremora: unknown argument \"%s\"\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (settingsPath.empty()) settingsPath = DefaultSettingsPath();
    SetSettingsPath(settingsPath);

    // Signals are taken by one thread; every other thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int lock = LockSingleInstance(settingsPath);
    if (lock < 0) {
        std::fprintf(stderr, "Tremora message: Tremora is already running.\nYou can not run more than one copy.  \n");
        return 1;
    }
    if (!CheckSettings(settingsPath)) return 2;
    if (config) {
        EventLog log;
        log.echoToStderr = true;
        OpenEventLog(log, Settings().progDir);
        ThreadId logThread = StartHeadlessEventLog(log);
        int status = RunConfigCommand(configWords);
        WriteSettings();
        StopHeadlessEventLog(logThread);
        CloseEventLog(log);
        return status;
    }
    (void)headless;  // the main window is not part of this build: the station runs headless
    std::thread(WatchSignals, set).detach();
    int status = RunHeadless();
    ::close(lock);
    return status;
}

}  // namespace tremora
