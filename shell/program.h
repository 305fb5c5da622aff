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
// What the program with a main window adds to the station (ui/ fills it in).
struct StationWindow {
    // True when a display can be opened (X11, Wayland, or a named Qt platform).
    std::function<bool()> displayAvailable;
    // Opens the toolkit: from here on message boxes and editors are dialogs.
    std::function<void(int& argc, char** argv)> open;
    // Runs the station with its main window until the window has closed;
    // returns the exit status.
    std::function<int()> run;
};

// The station program: tremora [--settings FILE] [--headless] [config ...].
// Without a window (nullptr) only --headless and the commands run.
int RunTremora(int argc, char** argv, const StationWindow* window = nullptr);

}  // namespace tremora
