#pragma once
// `tremora config gps [field=value ...]`: the GPS editor without a window.
#include <string>
#include <vector>

namespace tremora {

// Without arguments lists the editor's fields; otherwise applies them, runs
// the editor's check and writes the settings file. 0 done, 1 refused, 2 bad usage.
int ConfigGps(const std::vector<std::string>& args);

}  // namespace tremora
