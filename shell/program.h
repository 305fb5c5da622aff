#pragma once
#include <signal.h>

#include <functional>

#include <string>
#include <vector>

namespace tremora {

// A command that only reads the station's files (export, pictures): it runs
// beside a running station, after the settings were read. Programs register
// theirs before RunTremora; run gets the words from the verb on and returns
// the exit status.
struct ReadingCommand {
    std::string verb;
    std::string usage;  // one line for --help, without the leading "tremora"
    int (*run)(const std::vector<std::string>& words) = nullptr;
};
void AddReadingCommand(const ReadingCommand& command);
// A part of the program that runs as long as the station does, whether its
// system runs or not (the web pages): programs register theirs before
// RunTremora; start is called once the settings are read, stop before the
// program ends.
struct StationService {
    std::string name;
    std::function<void()> start;
    std::function<void()> stop;
};
void AddStationService(const StationService& service);
// Once each, beside the remote control.
void StartStationServices();
void StopStationServices();
// What the program with a main window adds to the station (ui/ fills it in).
struct StationWindow {
    // True when a display can be opened (X11, Wayland, or a named Qt platform).
    std::function<bool()> displayAvailable;
    // Opens the toolkit: from here on message boxes and editors are dialogs.
    std::function<void(int& argc, char** argv)> open;
    // Runs the station with its main window until the window has closed;
    // returns the exit status.
    std::function<int()> run;
    // SIGTERM or SIGINT, called on another thread: every dialog open now or
    // later is turned down, so that none holds up the end of the program.
    std::function<void()> closeRequested;
};

// The station program: tremora [--settings FILE] [--headless] [config ...].
// Without a window (nullptr) only --headless and the commands run.
int RunTremora(int argc, char** argv, const StationWindow* window = nullptr);

}  // namespace tremora
