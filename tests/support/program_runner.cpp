/*
 * Starts child processes with posix_spawn and turns how they end into plain numbers. RunProgram
 * blocks until the child has ended and returns its output; StartProgram returns at once, leaving
 * WaitProgram to collect the child and WaitForText to watch a file it writes. Both starters build
 * their argument and environment lists as strings first, then take raw pointers into them for the
 * spawn. Standard streams go through files or /dev/null instead of pipes, so a child with much
 * output can't block on a reader.
 */
#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/temp_dir.h"

// POSIX leaves this declaration to the program, so no header can be relied on for it.
extern char** environ;

namespace tremora::test {
namespace {

// Builds the null-terminated array posix_spawn expects. The pointers lead into the strings of
// words, so that vector must outlive the result and stay unchanged while it is in use.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> p;
    for (std::string& w : words) p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

// Merges the inherited environment with extra, where extra wins. Names are compared up to and
// including "=", so "PATH=/x" replaces "PATH=/usr/bin" but leaves "PATHEXT=..." in place. Entries
// of extra must contain "=", since the length compared comes from its position.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const std::string& x : extra) env.push_back(x);
    return env;
}

// Follows the shell's convention: exit code 3 gives 3, and a child killed by signal 9 gives 137.
int Decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string ProgramPath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
#ifdef TREMORA_PROGRAM_DIR
    return std::string(TREMORA_PROGRAM_DIR) + "/" + name;
#else
    return std::string(TREMORA_BINARY_DIR) + "/" + name;
#endif
}

ProgramResult RunProgram(const std::string& name, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& input) {
    // Holds the three stream files. It is destroyed on return, after the output has been read back
    // into result.
    TempDir dir;
    std::string outPath = dir.Sub("out"), errPath = dir.Sub("err"), inPath = dir.Sub("in");
    // Written even for empty input: the child opens this file read-only as its standard input, and
    // the spawn would fail without it.
    WriteTextFile(inPath, input);
    std::vector<std::string> argv = {ProgramPath(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envv = Environment(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    // Taken after the last insertion into argv and envv, because a growing vector would move its
    // strings and leave these pointers dangling.
    auto a = Pointers(argv);
    auto e = Pointers(envv);
    ProgramResult result;
    // The program is started by its path, without a PATH search. When the spawn fails, pid holds
    // nothing usable, so the wait is skipped and status stays -1. The wait itself has no time
    // limit.
    if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = Decode(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadTextFile(outPath);
    result.err = ReadTextFile(errPath);
    return result;
}

RunningProgram StartProgram(const std::string& name, const std::vector<std::string>& args, const std::string& errPath,
                            const std::vector<std::string>& env) {
    std::vector<std::string> argv = {ProgramPath(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envv = Environment(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Truncates what an earlier run left, so WaitForText can't find text of that run once the
    // child has started.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunningProgram program;
    program.errPath = errPath;
    auto a = Pointers(argv);
    auto e = Pointers(envv);
    // posix_spawn leaves the pid unspecified on failure; -1 marks that there is no child.
    if (posix_spawn(&program.pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) program.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return program;
}

// Polls every 10 ms without blocking. Needs a child that was started and not yet collected. On
// time-out the child keeps running and program keeps its pid, so a later call can wait again.
int WaitProgram(RunningProgram& program, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = waitpid(program.pid, &status, WNOHANG);
        if (r == program.pid) {
            // The child is collected now and the system may reuse its number, so the pid is
            // dropped.
            program.pid = -1;
            return Decode(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool WaitForText(const std::string& path, const std::string& text, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Reads the whole file again on each round, so text the program wrote in several pieces is
        // found once it is complete.
        if (ReadTextFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t at = 0;
    // With PATH "/usr/bin:/bin" the first round takes characters 0 to 7 and moves at to 9; the
    // second finds no colon, ends at 13 and moves at to 14, past the size, which ends the loop.
    // Empty elements are skipped, not read as the current directory.
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(at, colon - at);
        at = colon + 1;
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    }
    return "";
}

bool SpawnReportsExecFailure() {
    // Probes once per process with a path that doesn't exist; later calls return the stored
    // answer.
    static const bool reports = [] {
        std::string path = "/nonexistent/tremora-spawn-probe";
        std::vector<std::string> words = {path};
        auto argv = Pointers(words);
        pid_t pid;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return true;
        // The spawn claimed success, so there is a child to collect; otherwise it would stay
        // behind as a zombie.
        waitpid(pid, nullptr, 0);
        return false;
    }();
    return reports;
}

}  // namespace tremora::test
