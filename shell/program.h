#pragma once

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

// The station program: tremora [--settings FILE] [--headless] [config ...].
int RunTremora(int argc, char** argv);

}  // namespace tremora
