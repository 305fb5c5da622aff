#pragma once
// Starting programs for the station (the event command): never through a
// shell, so that file names cannot change what is run; the child gets its own
// process group and is reaped when it ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tremora {

struct SpawnResult {
    bool started = false;
    int pid = 0;
    int error = 0;       // errno of the failure
    std::string reason;  // readable, for the log
};

// Splits a parameter text at blanks, double quotes grouping (the quotes go),
// and replaces the first "%1" and the first "%2" inside the words. The
// replacements are not split or searched again, so a path with blanks or
// with "%2" in it stays one argument as it is.
std::vector<std::string> SplitParameters(const std::string& parameters, const std::string& percent1,
                                         const std::string& percent2);

// Starts arguments[0] (searched on PATH when it has no "/") with the whole
// list as its arguments, standard input from /dev/null and no other
// descriptors of the station. Does not wait.
SpawnResult SpawnProcess(const std::vector<std::string>& arguments);

// Runs arguments as SpawnProcess does and collects up to maxBytes of its
// standard output until it closes it. A program that is still running after
// timeoutMs (on the station's clock) is killed; result.error is then
// ETIMEDOUT and the output so far is kept.
SpawnResult RunForOutput(const std::vector<std::string>& arguments, uint32_t timeoutMs, size_t maxBytes,
                         std::string& output);

// The event command: command with the split parameters.
SpawnResult StartCommand(const std::string& command, const std::string& parameters,
                         const std::string& percent1, const std::string& percent2);

}  // namespace tremora
