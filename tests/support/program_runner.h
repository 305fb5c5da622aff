#pragma once
// Runs the station's programs (built next to the tests) as child processes.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tremora::test {

std::string ProgramPath(const std::string& name);  // build/<name>, or name itself when absolute

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};
// Runs to completion with the extra environment entries ("NAME=value").
ProgramResult RunProgram(const std::string& name, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, const std::string& input = "");

// A program running in the background; its standard error goes to a file.
struct RunningProgram {
    pid_t pid = -1;
    std::string errPath;
};
RunningProgram StartProgram(const std::string& name, const std::vector<std::string>& args,
                            const std::string& errPath, const std::vector<std::string>& env = {});
// Waits up to the real seconds for the child's end; returns the status or -1 on time-out.
int WaitProgram(RunningProgram& program, double seconds);
// Waits until the file holds the text (real seconds); false on time-out.
bool WaitForText(const std::string& path, const std::string& text, double seconds);
// The program's path on PATH; "" when it is not there.
std::string FindInPath(const std::string& name);
// Whether a program that cannot start makes posix_spawn fail. Not under qemu's
// user mode, which runs the spawn's vfork as a plain fork: there the failure
// shows only as the child's exit status 127.
bool SpawnReportsExecFailure();

}  // namespace tremora::test
