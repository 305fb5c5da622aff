#pragma once
// The program settings from the command line: `tremora init` sets up a new
// station, `config get` and `config set` read and change its settings with
// the checks the file gets at start.
#include <string>
#include <vector>

namespace tremora {

// Makes DIR's directories and a commented settings file (settingsPath, else
// DIR/tremora.conf) that passes the start-up check.
int RunInitCommand(const std::vector<std::string>& args, const std::string& settingsPath);
int ConfigGetSettings(const std::vector<std::string>& args);
int ConfigSetSettings(const std::vector<std::string>& args);

}  // namespace tremora
