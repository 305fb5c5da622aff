// tremora-ctl: controls a running station from another program or a shell.
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/settings.h"
#include "shell/remote_control.h"

using namespace tremora;

static const char* kUsage =
    "usage: tremora-ctl [--settings FILE] COMMAND\n"
    "commands:\n"
    "  start                      start the system\n"
    "  stop                       stop the system\n"
    "  exit                       stop the system if it runs, then end the station\n"
    "  query                      tell whether the system runs\n"
    "  status                     one line per running channel, and the clock's state\n"
    "  backup                     back the ring-buffer files up now\n"
    "  event-start EVENTDIR SFILEDIR   begin a manual event\n"
    "  event-stop                 end the manual event and write it\n";

static const char* ReplyWords(uint32_t reply) {
    switch (reply) {
        case TM_REMOTE_DONE: return "done";
        case TM_REMOTE_STOPPED: return "stopped";
        case TM_REMOTE_RUNNING: return "running";
    }
    return "unknown answer";
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string settingsPath;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--settings" && i + 1 < args.size()) settingsPath = args[++i];
        else if (args[i].rfind("--settings=", 0) == 0) settingsPath = args[i].substr(11);
        else if (args[i] == "--help" || args[i] == "-h") {
            std::printf("%s", kUsage);
            return 0;
        } else words.push_back(args[i]);
    }
    if (words.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    struct Verb {
        const char* name;
        uint32_t code;
        size_t arguments;
        bool text;
    };
    const Verb verbs[] = {
        {"stop", kRemoteStop, 0, false},          {"start", kRemoteStart, 0, false},
        {"exit", kRemoteExit, 0, false},          {"query", kRemoteQuery, 0, false},
        {"status", kRemoteStatus, 0, true},       {"backup", kRemoteBackup, 0, true},
        {"event-start", kRemoteEventStart, 2, true}, {"event-stop", kRemoteEventStop, 0, true},
    };
    const Verb* verb = nullptr;
    for (const Verb& v : verbs)
        if (words[0] == v.name) verb = &v;
    if (!verb || words.size() != verb->arguments + 1) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    if (settingsPath.empty()) settingsPath = DefaultSettingsPath();
    ProgramSettings& settings = Settings();
    LoadDefaultSettings(settings);
    ReadSettings(settings, settingsPath);
    RemoteAnswer answer;
    std::string error;
    std::vector<std::string> extra(words.begin() + 1, words.end());
    // The station runs elsewhere: directories are handed over as absolute paths.
    for (std::string& word : extra) {
        char resolved[PATH_MAX];
        if (realpath(word.c_str(), resolved)) word = resolved;
    }
    if (!SendRemoteCommand(RemoteSocketPath(settings.progDir), verb->code, extra, verb->text, answer, error)) {
        std::fprintf(stderr, "tremora-ctl: %s\n", error.c_str());
        return 1;
    }
    if (!answer.answered) {
        std::fprintf(stderr, "tremora-ctl: the station gave no answer\n");
        return 1;
    }
    if (verb->text) std::printf("%s", answer.text.c_str());
    else std::printf("%s\n", ReplyWords(answer.reply));
    return 0;
}
