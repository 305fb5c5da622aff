// tremora-ctl: controls a running station from another program or a shell.
// Exit status: 0 done, 1 refused (or, for status, something does not
// record), 2 usage or no station.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/settings.h"
#include "shell/remote_control.h"

using namespace tremora;

namespace {

const char* kUsage =
    "usage: tremora-ctl [--settings FILE] COMMAND\n"
    "       tremora-ctl --version | --help\n"
    "commands:\n"
    "  start                      start the system\n"
    "  stop                       stop the system\n"
    "  exit                       stop the system if it runs, then end the station\n"
    "  query                      tell whether the system runs\n"
    "  status [--json]            state of health: devices, channels, ring buffers,\n"
    "                             trigger sets and the clock\n"
    "  backup                     back the ring-buffer files up now\n"
    "  event-start EVENTDIR SFILEDIR   begin a manual event\n"
    "  event-stop                 end the manual event and write it\n"
    "exit status: 0 done; 1 refused, or (status) the system is stopped or a part of it\n"
    "does not record or acquire; 2 usage error or no station to talk to.\n";

constexpr int kDone = 0, kRefused = 1, kUsageOrNoStation = 2;

// Puts only AnswerKind::Reply answers into words; the Coded verbs bring their own text from the
// station.
const char* ReplyWords(uint32_t reply) {
    switch (reply) {
        case TM_REMOTE_DONE: return "done";
        case TM_REMOTE_STOPPED: return "stopped";
        case TM_REMOTE_RUNNING: return "running";
    }
    return "unknown answer";
}

// One row settles how main treats a command: the words it demands, the code it sends, how the
// answer is decoded and which reply turns into exit status 1.
struct Verb {
    const char* name;
    uint32_t code;
    size_t arguments;
    AnswerKind kind;
    uint32_t refusal;  // the reply that means "nothing was done", 0 if none
};

// The refusal column makes the same reply count differently: "stop" answered with
// TM_REMOTE_STOPPED prints "stopped" and exits with 1, while "query" prints the same word and
// exits with 0.
const Verb kVerbs[] = {
    {"stop", kRemoteStop, 0, AnswerKind::Reply, TM_REMOTE_STOPPED},
    {"start", kRemoteStart, 0, AnswerKind::Reply, TM_REMOTE_RUNNING},
    {"exit", kRemoteExit, 0, AnswerKind::Reply, 0},
    {"query", kRemoteQuery, 0, AnswerKind::Reply, 0},
    {"status", kRemoteHealth, 0, AnswerKind::Coded, 0},
    {"backup", kRemoteBackup, 0, AnswerKind::Coded, 0},
    {"event-start", kRemoteEventStart, 2, AnswerKind::Coded, 0},
    {"event-stop", kRemoteEventStop, 0, AnswerKind::Coded, 0},
};

// Returns the exit status so that a caller can leave main with it directly. An empty problem
// prints the usage text alone, as for a call without a command.
int Usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "tremora-ctl: %s\n", problem.c_str());
    std::fprintf(stderr, "%s", kUsage);
    return kUsageOrNoStation;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string settingsPath;
    std::vector<std::string> words;
    bool json = false;
    // --settings and --json are recognised anywhere, even after the command. Other words with a
    // leading dash are refused only before the command; later ones count as its arguments.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--settings") {
            if (i + 1 >= args.size()) return Usage("--settings needs a FILE");
            settingsPath = args[++i];
        } else if (a.rfind("--settings=", 0) == 0) {
            // 11 is the length of "--settings="; an empty value leaves the path empty, so the
            // default path is used below.
            settingsPath = a.substr(11);
        } else if (a == "--help" || a == "-h") {
            std::printf("%s", kUsage);
            return kDone;
        } else if (a == "--version") {
            std::printf("tremora-ctl %s\n", TREMORA_VERSION);
            return kDone;
        } else if (a == "--json") {
            json = true;
        } else if (a.size() > 1 && a[0] == '-' && words.empty()) {
            return Usage("unknown option \"" + a + "\"");
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) return Usage("");
    const Verb* verb = nullptr;
    for (const Verb& v : kVerbs)
        if (words[0] == v.name) verb = &v;
    if (!verb) return Usage("unknown command \"" + words[0] + "\"");
    // The verb itself is in words, hence the + 1: event-start with its two directories needs
    // exactly 3 words.
    if (words.size() != verb->arguments + 1)
        return Usage(std::string(verb->name) + " takes " + std::to_string(verb->arguments) + " argument(s)");
    if (json && verb->code != kRemoteHealth) return Usage("--json goes with status only");

    if (settingsPath.empty()) settingsPath = DefaultSettingsPath();
    // Without its settings file the station's directory, and so its socket, is unknown.
    if (::access(settingsPath.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "tremora-ctl: the settings file %s cannot be read: %s\n", settingsPath.c_str(),
                     std::strerror(errno));
        return kUsageOrNoStation;
    }
    // Only progDir is used from these settings, to find the station's socket.
    ProgramSettings& settings = Settings();
    LoadDefaultSettings(settings);
    ReadSettings(settings, settingsPath);
    std::vector<std::string> extra(words.begin() + 1, words.end());
    // The station runs elsewhere: directories are handed over as absolute paths.
    const char* names[] = {"EVENTDIR", "SFILEDIR"};
    for (size_t i = 0; i < extra.size(); ++i) {
        char resolved[PATH_MAX];
        // Resolves against this process's working directory and fails for a path that does not
        // exist, so both directories must exist before event-start is sent.
        if (!realpath(extra[i].c_str(), resolved)) {
            // Only event-start has arguments, so index 0 is named EVENTDIR and index 1 SFILEDIR.
            std::fprintf(stderr, "tremora-ctl: %s: %s '%s': %s\n", verb->name, names[i % 2], extra[i].c_str(),
                         std::strerror(errno));
            return kRefused;
        }
        extra[i] = resolved;
    }
    // The output format travels as the one word of the status command. It is set after the loop
    // above, which would otherwise try to resolve "json" as a path.
    if (verb->code == kRemoteHealth) extra = {json ? "json" : "text"};

    RemoteAnswer answer;
    std::string error;
    // False means that no connection was made. A station that accepts the command but closes
    // without a full answer gives true with answered unset, which the next check catches.
    if (!SendRemoteCommand(RemoteSocketPath(settings.progDir), verb->code, extra, verb->kind, answer, error)) {
        std::fprintf(stderr, "tremora-ctl: %s (settings %s)\n", error.c_str(), settingsPath.c_str());
        return kUsageOrNoStation;
    }
    if (!answer.answered) {
        std::fprintf(stderr, "tremora-ctl: the station gave no answer\n");
        return kUsageOrNoStation;
    }
    if (verb->kind == AnswerKind::Reply) {
        std::printf("%s\n", ReplyWords(answer.reply));
        // The refusal is tested for 0 first, so verbs without one exit with 0 whatever the reply.
        return verb->refusal && answer.reply == verb->refusal ? kRefused : kDone;
    }
    // A refused command's text goes to standard error, except the state of
    // health, which is the answer either way.
    const bool refused = answer.reply != kRemoteCarriedOut;
    std::fputs(answer.text.c_str(), refused && verb->code != kRemoteHealth ? stderr : stdout);
    // For status, a code other than kRemoteCarriedOut still gives exit status 1, although its text
    // went to standard output.
    return refused ? kRefused : kDone;
}
