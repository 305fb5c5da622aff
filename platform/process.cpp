/*
 * Starts programs from argument lists and, on request, collects their standard output under a time
 * limit. Every start goes through Spawn, which sets up the child's descriptors, signals and
 * process group and then hands the pid to a detached thread that reaps it. StartCommand builds its
 * list with SplitParameters and returns without waiting, while RunForOutput reads a pipe until the
 * child closes it. Exit statuses are discarded, so a result tells whether a program started, not
 * whether it succeeded.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/clock.h"

extern char** environ;

namespace tremora {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One waiting thread per child: it reaps exactly its own child, so that it
// never takes the status of a process someone else in the station waits for.
void ReapLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        // Only an interrupted wait is repeated; any other error ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

// With percent1 "/d/a b" and percent2 "7", the text -f %1 "%2 x" gives three words: "-f", "/d/a b"
// and "7 x". The replaced flags span all words, so a second "%1" stays as typed.
std::vector<std::string> SplitParameters(const std::string& parameters, const std::string& percent1,
                                         const std::string& percent2) {
    std::vector<std::string> words;
    bool replaced1 = false, replaced2 = false;
    size_t i = 0;
    const size_t n = parameters.size();
    while (i < n) {
        while (i < n && IsBlank(parameters[i])) ++i;
        if (i >= n) break;
        std::string word;
        bool quoted = false;
        // Blanks end a word only outside quotes, so an unclosed quote runs to the end of the text.
        for (; i < n && (quoted || !IsBlank(parameters[i])); ++i) {
            char c = parameters[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '%' && i + 1 < n && parameters[i + 1] == '1' && !replaced1) {
                word += percent1;
                replaced1 = true;
                ++i;
            } else if (c == '%' && i + 1 < n && parameters[i + 1] == '2' && !replaced2) {
                word += percent2;
                replaced2 = true;
                ++i;
            } else {
                word += c;
            }
        }
        // Pushed even when empty, so a pair of quotes with nothing between them passes an empty
        // argument.
        words.push_back(std::move(word));
    }
    return words;
}

namespace {

// output: a descriptor for the child's standard output and error (the error
// goes to /dev/null), or -1 to leave both to the station's.
SpawnResult Spawn(const std::vector<std::string>& arguments, int output) {
    SpawnResult result;
    if (arguments.empty() || arguments[0].empty()) {
        result.error = ENOENT;
        result.reason = "no command given";
        return result;
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in arguments, which must stay unchanged until the spawn
    // call returns.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // File actions run in the child in the order added, so output is duplicated onto descriptor 1
    // before everything from 3 up is closed.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Descriptors the station did not mark close-on-exec (locks among them)
    // must not live on in a command that may outlast the station.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    // The child would otherwise inherit the calling thread's signal mask and the station's ignored
    // signals. It starts with nothing blocked and default handling; SIGKILL and SIGSTOP are left
    // out because their handling cannot be changed.
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 means a new group numbered like the child's pid, which is what lets RunForOutput
    // signal the group by the negated pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The error comes back as the return value, not through errno.
    int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        result.error = error;
        result.reason = arguments[0] + ": " + std::strerror(error);
        return result;
    }
    ReapLater(pid);
    result.started = true;
    result.pid = pid;
    return result;
}

}  // namespace

SpawnResult SpawnProcess(const std::vector<std::string>& arguments) { return Spawn(arguments, -1); }

SpawnResult RunForOutput(const std::vector<std::string>& arguments, uint32_t timeoutMs, size_t maxBytes,
                         std::string& output) {
    output.clear();
    int pipeFds[2];
    // Close-on-exec keeps both ends out of programs started elsewhere meanwhile; a stray copy of
    // the write end would hold back end of file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        SpawnResult failed;
        failed.error = errno;
        failed.reason = std::string("pipe: ") + std::strerror(errno);
        return failed;
    }
    // The station's own write end is closed right after this, since the read below sees end of
    // file only once no writer is left.
    SpawnResult result = Spawn(arguments, pipeFds[1]);
    ::close(pipeFds[1]);
    if (!result.started) {
        ::close(pipeFds[0]);
        return result;
    }
    uint64_t deadline = ClockTickCount() + timeoutMs;
    bool ended = false;
    while (!ended && ClockTickCount() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        // Waiting at most 20 ms at a time lets the loop check the station's clock again even when
        // the child prints nothing.
        int ready = ::poll(&p, 1, 20);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[512];
        ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file means that the output was closed; the program itself may still be running
        // and is then left alone.
        if (got <= 0) {
            ended = true;
            break;
        }
        output.append(buffer, static_cast<size_t>(got));
        if (output.size() >= maxBytes) {
            output.resize(maxBytes);
            break;
        }
    }
    ::close(pipeFds[0]);
    if (!ended) {
        // A program that hangs must not hold the caller; its own process group
        // takes whatever it started along.
        ::kill(-result.pid, SIGKILL);
        // started stays true here, so callers must look at error as well to notice the kill.
        result.error = ETIMEDOUT;
        result.reason = arguments[0] + ": no answer within " + std::to_string(timeoutMs) + " ms";
    }
    return result;
}

SpawnResult StartCommand(const std::string& command, const std::string& parameters,
                         const std::string& percent1, const std::string& percent2) {
    // The command is one argument as it stands: its blanks do not split it and "%1" in it is not
    // replaced.
    std::vector<std::string> arguments{command};
    for (std::string& word : SplitParameters(parameters, percent1, percent2))
        arguments.push_back(std::move(word));
    return SpawnProcess(arguments);
}

}  // namespace tremora
