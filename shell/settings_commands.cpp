/*
 * Carries out the commands that set up a new station and that print or change its settings.
 * RunInitCommand fills Settings() with values derived from one directory, creates the directories,
 * writes a commented settings file and runs the startup check on it before it reports success.
 * ConfigSetSettings works on a copy that replaces Settings() only after each word and then the
 * whole set have passed. Results are exit statuses: 0 for done, 1 for a refused value or a
 * failure, 2 for wrong usage.
 */
#include "shell/settings_commands.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/files.h"
#include "core/settings.h"

namespace tremora {
namespace {

// Comments of the file `tremora init` writes; a setting without one is
// written all the same.
const struct {
    // Compared exactly, case included, with the names from SettingNames(); an entry that matches
    // none of them is not written.
    const char* name;
    // Must stay on one line: SettingsFileText puts a single "# " in front, so text after a line
    // break would be read as a setting.
    const char* meaning;
} kMeanings[] = {
    {"Version", "written by the program"},
    {"ProgDir", "the station's directory: Devices, Channels, Triggersets, the log, the control socket"},
    {"RngBufDir", "ring-buffer files, one directory per channel"},
    {"CreateRngBufSFiles", "1: an S-file for every finished ring file, under RngBufSFileDir"},
    {"RngBufSFileDir", "ring-buffer S-files"},
    {"RngBufBackup", "1: back the rings up compressed every RngBufBackupInterval hours into RngBufBackupDir"},
    {"EventFileDir", "event waveform files"},
    {"SFileDir", "event S-files"},
    {"NetworkCode", "short network name, 3 to 5 characters"},
    {"NetworkName", "long network name, at most 29 characters"},
    {"GPSsynchronization", "1: an external GPS receiver on GPSSerialPort disciplines the clock"},
    {"GPSUse1ppsSignal", "1: with the pulse per second of GPSPpsSource (parallel: pin 10 of GPSParallelPort)"},
    {"AutoStart", "1: recording starts by itself when the station starts"},
    {"DebugLevel", "1: log thread start and stop; 2: also every message"},
    {"RngBufSyncSeconds", "seconds between syncs of the ring files to the disk (0: left to the system)"},
    {"RngBufWritePasses", "1: write ring files in passes of about 20 KB (fewer writes, a crash loses a pass)"},
    {"GPSClockDiscipline", "station: the station sets the clock; chrony: it feeds chrony's SHM reference clock"},
};

// Copied into the file as it stands. Each line starts with "#", so the examples have no effect
// until someone removes the sign.
const char* kDataOutputComment =
    "# miniSEED, SDS and SeedLink for data centres are off until set here, for example\n"
    "# (or with: tremora config set NAME=VALUE):\n"
    "#   SeedNetwork=XX                 the SEED network code (1 or 2 characters)\n"
    "#   SdsArchive=1                   day files of miniSEED records under SdsDir\n"
    "#   SdsDir=/data/sds\n"
    "#   SeedLinkServer=1               SeedLink on SeedLinkListen (default 127.0.0.1:18000)\n"
    "#   SeedLinkListen=0.0.0.0:18000\n";

// An empty result tells SettingsFileText to write the setting without a comment line.
std::string Meaning(const std::string& name) {
    for (const auto& m : kMeanings)
        if (name == m.name) return m.meaning;
    return "";
}

// Resolves against the current directory and removes "." and ".." by text alone, so the path need
// not exist. In /home/op, "a/../st/" becomes "/home/op/st".
std::string Absolute(const std::string& path) {
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error) return path;
    // The root "/" is a single character and is returned unstripped, since its slash is the whole
    // path.
    return absolute.size() > 1 ? StripTrailingSlash(absolute) : absolute;
}

// Goes by the ending, case included: "ProgDir" and "SdsDir" count, "Dir" alone does not. A new
// setting that holds a directory needs this ending for ConfigSetSettings to make its value
// absolute.
bool IsDirectorySetting(const std::string& name) {
    return name.size() > 3 && (name.compare(name.size() - 3, 3, "Dir") == 0);
}

std::string SettingsFileText(const ProgramSettings& s) {
    std::string text =
        "# Tremora's settings: name=value lines. The station checks them at every start and logs\n"
        "# what it cannot take. `tremora config get` lists them, `tremora config set NAME=VALUE`\n"
        "# changes one with the same checks.\n"
        "[Tremora]\n";
    for (const std::string& name : SettingNames()) {
        std::string value;
        // Settings without a value are left out rather than written as "NAME=".
        if (!GetSetting(s, name, value) || value.empty()) continue;
        std::string meaning = Meaning(name);
        if (!meaning.empty()) text += "# " + meaning + "\n";
        text += name + "=" + value + "\n";
    }
    // Placed before the next section heading, so that an example line made active belongs to
    // [Tremora].
    text += kDataOutputComment;
    text += "\n# Port names of the devices' records mapped to this machine's devices, e.g. COM3=/dev/ttyUSB0\n"
            "[SerialPorts]\n"
            "\n# LPT1=/dev/parport0\n[ParallelPorts]\n"
            "\n# A data-acquisition board number and its backend: 0=comedi:/dev/comedi0 or 0=simulated\n"
            "[DaqBoards]\n";
    return text;
}

bool WriteNewFile(const std::string& path, const std::string& text) {
    // The "x" makes fopen fail if the file exists, which also covers a file that appears after
    // RunInitCommand has looked for it.
    std::FILE* f = std::fopen(path.c_str(), "wx");
    if (!f) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // in the condition so that the file is closed after a short write too.
    return std::fclose(f) == 0 && written;
}

}  // namespace

int RunInitCommand(const std::vector<std::string>& args, const std::string& settingsGiven) {
    std::string dir, code = "LOCAL", name = "Tremora station";
    for (size_t i = 0; i < args.size(); ++i) {
        // Both words after --network must be there. With the arguments "st --network XYZ", i is 1
        // and 1 + 2 < 3 is false, so the option falls through to the usage message.
        if (args[i] == "--network" && i + 2 < args.size()) {
            code = args[i + 1];
            name = args[i + 2];
            i += 2;
        } else if (dir.empty() && !args[i].empty() && args[i][0] != '-') {
            dir = args[i];
        } else {
            // An empty dir stands for wrong usage below; a second directory, an empty word and an
            // unknown option end up here as well.
            dir.clear();
            break;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: tremora [--settings FILE] init DIR [--network CODE NAME]\n");
        return 2;
    }
    // Made absolute before the other paths are derived from it, so that the file works whatever
    // directory the station is started in.
    dir = Absolute(dir);
    const std::string path = settingsGiven.empty() ? JoinPath(dir, "tremora.conf") : Absolute(settingsGiven);
    // Looked up before anything is changed: a refused init leaves no new directories behind.
    if (::access(path.c_str(), F_OK) == 0) {
        std::fprintf(stderr,
                     "tremora init: the settings file %s exists already; it is left as it is (change a value with "
                     "tremora --settings %s config set NAME=VALUE)\n",
                     path.c_str(), path.c_str());
        return 1;
    }
    ProgramSettings& s = Settings();
    LoadDefaultSettings(s);
    s.progDir = dir;
    s.rngBufDir = JoinPath(dir, "Ringbuffers");
    s.rngBufSFileDir = JoinPath(dir, "Rea");
    s.rngBufBackupDir = JoinPath(dir, "Backup");
    s.eventFileDir = JoinPath(dir, "Events");
    // Shares the directory of the waveform files, which is why sFileDir is missing from the list
    // of directories created below.
    s.sFileDir = JoinPath(dir, "Events");
    s.autoStart = 1;  // an unattended station records from its start
    std::string why;
    // Goes through SetSetting so that the two words meet its checks; why receives the reason for a
    // refusal.
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"NetworkCode", code}, {"NetworkName", name}}) {
        if (!SetSetting(s, key, value, why)) {
            std::fprintf(stderr, "tremora init: --network: %s=\"%s\" %s.\n", key, value.c_str(), why.c_str());
            return 1;
        }
    }
    // Tests the values as stored. A code such as "AB" stops here, before any directory is created.
    if (s.networkCode.size() < 3 || s.networkName.empty()) {
        std::fprintf(stderr, "tremora init: --network takes a code of 3 to 5 characters and a name that is not empty, "
                             "not \"%s\" \"%s\".\n", code.c_str(), name.c_str());
        return 1;
    }
    for (const std::string* d : {&s.progDir, &s.rngBufDir, &s.rngBufSFileDir, &s.rngBufBackupDir, &s.eventFileDir,
                                 &s.devicesDir, &s.channelsDir, &s.triggersetsDir}) {
        if (!CreateDirectoryTree(*d)) {
            std::fprintf(stderr, "tremora init: the directory %s could not be created.\n", d->c_str());
            return 1;
        }
    }
    size_t slash = path.rfind('/');
    // With --settings the file may lie outside DIR, so its own directory is created too; slash > 0
    // skips this for a file directly under "/". The result is not tested because WriteNewFile
    // fails if the directory is missing.
    if (slash != std::string::npos && slash > 0) CreateDirectoryTree(path.substr(0, slash));
    if (!WriteNewFile(path, SettingsFileText(s))) {
        std::fprintf(stderr, "tremora init: the settings file %s could not be written.\n", path.c_str());
        return 1;
    }
    std::vector<std::string> failures;
    // A fresh object with defaults, so the check does not lean on the values just set in
    // Settings().
    ProgramSettings check;
    LoadDefaultSettings(check);
    if (!RunStartupCheck(check, path, failures)) {
        for (const std::string& f : failures) std::fprintf(stderr, "tremora init: %s\n", f.c_str());
        return 1;
    }
    std::printf("A station in %s (network %s, \"%s\"), its settings in %s.\n", dir.c_str(), s.networkCode.c_str(),
                s.networkName.c_str(), path.c_str());
    std::printf("Add a device and channels:  tremora --settings %s config add-device TYPE ...\n", path.c_str());
    std::printf("Start it:                   tremora --headless --settings %s\n", path.c_str());
    return 0;
}

int ConfigGetSettings(const std::vector<std::string>& args) {
    std::vector<std::string> names = args.empty() ? SettingNames() : args;
    int status = 0;
    for (const std::string& name : names) {
        std::string value, why;
        if (!GetSetting(Settings(), name, value)) {
            SetSetting(Settings(), name, "", why);  // only for the words of the refusal
            std::fprintf(stderr, "tremora config: '%s' %s.\n", name.c_str(), why.c_str());
            // An unknown name spoils the exit status, but the names after it are still printed.
            status = 1;
            continue;
        }
        // A data-output value the file leaves out is its default, not nothing.
        if (value.empty()) value = LayerSettingText(name);
        // A full listing leaves out settings without a value; one asked for by name is printed as
        // "NAME=", so the caller gets a line for it.
        if (value.empty() && args.empty()) continue;
        std::printf("%s=%s\n", name.c_str(), value.c_str());
    }
    return status;
}

int ConfigSetSettings(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: tremora config set NAME=VALUE ...\n");
        return 2;
    }
    // Words are applied to this copy, so a refusal at the third word leaves the first two without
    // effect.
    ProgramSettings changed = Settings();
    for (const std::string& word : args) {
        // Split at the first "=", so a value may contain more of them: "A=b=c" gives the value
        // "b=c". "NAME=" sets an empty value, "=x" is refused.
        size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "tremora config: set takes NAME=VALUE, not \"%s\".\n", word.c_str());
            return 2;
        }
        std::string name = word.substr(0, eq), value = word.substr(eq + 1), why, before;
        if (!GetSetting(changed, name, before)) {
            SetSetting(changed, name, value, why);
            std::fprintf(stderr, "tremora config: '%s' %s.\n", name.c_str(), why.c_str());
            return 1;
        }
        // A relative directory is taken from where the command is typed, as the station may later
        // start elsewhere. An empty value is passed on unchanged.
        if (IsDirectorySetting(name) && !value.empty() && value[0] != '/') {
            value = Absolute(value);
            std::printf("tremora config: %s=%s is taken as %s\n", name.c_str(), word.substr(eq + 1).c_str(),
                        value.c_str());
        }
        if (!SetSetting(changed, name, value, why)) {
            std::fprintf(stderr, "tremora config: %s=%s %s; the setting keeps %s.\n", name.c_str(), value.c_str(),
                         why.c_str(), before.empty() ? "its default" : ("\"" + before + "\"").c_str());
            return 1;
        }
    }
    // What the next start would refuse is refused now.
    std::vector<std::string> failures;
    // The check gets a copy of its own, so nothing it might alter reaches the values stored below.
    ProgramSettings checked = changed;
    // Runs once after all words, so settings that are valid only together can be changed in one
    // command.
    if (!CheckSettingsValues(checked, failures)) {
        std::fprintf(stderr, "tremora config: with this the station would not start:\n");
        for (const std::string& f : failures) std::fprintf(stderr, "  %s\n", f.c_str());
        return 1;
    }
    Settings() = changed;
    for (const std::string& word : args) {
        std::string name = word.substr(0, word.find('=')), value;
        // Read back instead of echoing the word, so the output shows the value as stored. A name
        // given twice prints its last value both times.
        GetSetting(changed, name, value);
        std::printf("%s=%s\n", name.c_str(), value.c_str());
    }
    return 0;
}

}  // namespace tremora
