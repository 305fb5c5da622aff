#pragma once
// tremora-tfs: writes one data file for the file-stream device from samples
// given as text columns, so that users and tests can feed a station.
#include <cstdio>
#include <string>
#include <vector>

namespace tremora {

// The command: arguments after the program name; exit status 0 written,
// 1 the file could not be written, 2 bad usage or bad input.
int RunTfsWriter(const std::vector<std::string>& args, FILE* in, FILE* out, FILE* err);

}  // namespace tremora
