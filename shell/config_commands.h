#pragma once
// Headless administration: `tremora config VERB ...` runs the same forms and
// operations as the dialogs. Each subsystem provides its verbs; this table
// routes them.
#include <string>
#include <vector>

namespace tremora {

// A verb's function gets the words after the verb, prints its result on
// standard output (errors and refused forms on standard error) and returns
// the exit status: 0 done, 1 refused, 2 bad usage.
using ConfigCommandFunction = int (*)(const std::vector<std::string>& args);

struct ConfigCommand {
    const char* verb;
    const char* usage;
    ConfigCommandFunction run;
    bool readOnly;  // changes nothing: runs beside a station on the same settings
};

const std::vector<ConfigCommand>& ConfigCommands();
const ConfigCommand* FindConfigCommand(const std::string& verb);
// `tremora config` alone: the commands on standard output.
int ListConfigCommands();
// Runs "config VERB ARGS... [--yes]" after the settings were read; returns
// the exit status.
int RunConfigCommand(const std::vector<std::string>& words);

}  // namespace tremora
