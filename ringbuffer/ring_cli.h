#pragma once
// Headless ring-buffer administration.
#include <string>
#include <vector>

namespace tremora {

// config create-ring N [days=D] [fileMinutes=M] [bytesPerSample=B]: rebuilds
// channel N's ring through the ring-buffer editor, with the creation's
// progress on the terminal.
int ConfigCreateRing(const std::vector<std::string>& args);

}  // namespace tremora
