#include "core/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/files.h"
#include "core/forms.h"
#include "platform/text.h"

namespace tremora {
namespace {

enum class Kind { Text, Number, Byte, DecimalText };

// One value of the [Tremora] section: its name in the file, the field that
// holds it, and whether the file must have it.
struct SettingKey {
    const char* name;
    Kind kind;
    size_t limit;  // characters for texts (the stored text must be shorter than this)
    bool required;
    std::string ProgramSettings::*text;
    uint32_t ProgramSettings::*number;
    uint8_t ProgramSettings::*byte;
    double ProgramSettings::*decimal;
};

constexpr bool kRequired = true;

constexpr SettingKey Text(const char* name, std::string ProgramSettings::*field, size_t limit, bool required = false) {
    return {name, Kind::Text, limit, required, field, nullptr, nullptr, nullptr};
}
constexpr SettingKey Number(const char* name, uint32_t ProgramSettings::*field, bool required = false) {
    return {name, Kind::Number, 0, required, nullptr, field, nullptr, nullptr};
}
constexpr SettingKey Byte(const char* name, uint8_t ProgramSettings::*field) {
    return {name, Kind::Byte, 0, false, nullptr, nullptr, field, nullptr};
}
constexpr SettingKey DecimalText(const char* name, double ProgramSettings::*field, size_t limit) {
    return {name, Kind::DecimalText, limit, false, nullptr, nullptr, nullptr, field};
}

// The table's order is the order in which the values are written.
const SettingKey kValues[] = {
    Text("Version", &ProgramSettings::version, 6),
    Text("ProgDir", &ProgramSettings::progDir, 260, kRequired),
    Text("RngBufDir", &ProgramSettings::rngBufDir, 260, kRequired),
    Number("CreateRngBufSFiles", &ProgramSettings::createRngBufSFiles),
    Text("RngBufSFileDir", &ProgramSettings::rngBufSFileDir, 260, kRequired),
    Number("RngBufBackup", &ProgramSettings::rngBufBackup, kRequired),
    Text("RngBufBackupDir", &ProgramSettings::rngBufBackupDir, 260),
    Byte("RngBufBackupInterval", &ProgramSettings::rngBufBackupInterval),
    Text("EventFileDir", &ProgramSettings::eventFileDir, 260, kRequired),
    Text("SFileDir", &ProgramSettings::sFileDir, 260, kRequired),
    Text("NetworkCode", &ProgramSettings::networkCode, 6, kRequired),
    Text("NetworkName", &ProgramSettings::networkName, 30, kRequired),
    Text("GPSSerialPort", &ProgramSettings::gpsSerialPort, 6),
    Text("GPSParallelPort", &ProgramSettings::gpsParallelPort, 6),
    DecimalText("GPSMeanTimeBeforeGPRMC", &ProgramSettings::gpsMeanTimeBeforeGPRMC, 10),
    Number("CreateSFileSubDirs", &ProgramSettings::createSFileSubDirs),
    Number("GPSsynchronization", &ProgramSettings::gpsSynchronization),
    Number("GPSUse1ppsSignal", &ProgramSettings::gpsUse1ppsSignal),
    Byte("GPSDebug", &ProgramSettings::gpsDebug),
    Number("AutoStart", &ProgramSettings::autoStart),
    Byte("DebugLevel", &ProgramSettings::debugLevel),
    Number("TriggerDebug", &ProgramSettings::triggerDebug),
    Number("RngBufSyncSeconds", &ProgramSettings::rngBufSyncSeconds),
    Number("RngBufWritePasses", &ProgramSettings::rngBufWritePasses),
    Text("GPSClockDiscipline", &ProgramSettings::gpsClockDiscipline, 16),
    Number("GPSChronyShmUnit", &ProgramSettings::gpsChronyShmUnit),
    Text("GPSPpsSource", &ProgramSettings::gpsPpsSource, 260),
};
constexpr size_t kValueCount = sizeof kValues / sizeof kValues[0];

std::string FormatValue(const ProgramSettings& s, const SettingKey& v) {
    switch (v.kind) {
        case Kind::Text: return s.*v.text;
        case Kind::Number: return std::to_string(s.*v.number);
        case Kind::Byte: return std::to_string(static_cast<unsigned>(s.*v.byte));
        case Kind::DecimalText: {
            char text[64];
            std::snprintf(text, sizeof text, "%.5f", s.*v.decimal);
            return text;
        }
    }
    return "";
}

// Takes a value of the file; false when it is of the wrong kind or too long
// (it then counts as missing), with why saying which.
bool TakeValue(ProgramSettings& s, const SettingKey& v, const std::string& text, std::string& why) {
    unsigned long number;
    switch (v.kind) {
        case Kind::Text:
            if (text.size() >= v.limit) {
                why = "is longer than " + std::to_string(v.limit - 1) + " characters";
                return false;
            }
            s.*v.text = text;
            return true;
        case Kind::Number:
        case Kind::Byte: {
            const unsigned long top = v.kind == Kind::Byte ? 255ul : 0xFFFFFFFFul;
            if (!ParseUnsigned(text, number)) {
                why = "is not a whole number";
                return false;
            }
            if (number > top) {
                why = "is out of range (0 to " + std::to_string(top) + ")";
                return false;
            }
            if (v.kind == Kind::Byte) s.*v.byte = static_cast<uint8_t>(number);
            else s.*v.number = static_cast<uint32_t>(number);
            return true;
        }
        case Kind::DecimalText: {
            double d;
            if (text.size() >= v.limit || !ParseDouble(text, d)) {
                why = "is not a decimal number of at most " + std::to_string(v.limit - 1) + " characters";
                return false;
            }
            s.*v.decimal = d;
            return true;
        }
    }
    return false;
}

// Edit distance without regard to case, for "did you mean"; a distance of
// limit or more comes back as limit. No row holds less than the row before,
// so the rows stop once none is below the limit.
size_t Distance(const std::string& a, const std::string& b, size_t limit) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        size_t least = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            bool same = LowerAscii(a[i - 1]) == LowerAscii(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
            least = std::min(least, row[j]);
        }
        if (least >= limit) return limit;
    }
    return std::min(row[b.size()], limit);
}

std::string NearestName(const std::string& name) {
    std::string best;
    size_t bestDistance = std::max<size_t>(3, name.size() / 3) + 1;
    for (const std::string& known : SettingNames()) {
        // The distance is at least the difference in length: a name far longer
        // or shorter than every setting is compared with none.
        size_t length = known.size();
        if ((name.size() > length ? name.size() - length : length - name.size()) >= bestDistance) continue;
        size_t d = Distance(name, known, bestDistance);
        if (d < bestDistance) {
            bestDistance = d;
            best = known;
        }
    }
    return best;
}

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
    return "/tmp";
}

// What the file held that the station does not know: kept and written back.
struct UnknownEntries {
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    std::vector<std::string>& Section(const std::string& name) {
        for (auto& s : sections)
            if (s.first == name) return s.second;
        sections.push_back({name, {}});
        return sections.back().second;
    }
};

std::mutex g_unknownMutex;
UnknownEntries g_unknown;
std::vector<std::string> g_notices;
std::string g_settingsPath;

}  // namespace

ProgramSettings& Settings() {
    static ProgramSettings* settings = [] {
        auto* s = new ProgramSettings;
        LoadDefaultSettings(*s);
        return s;
    }();
    return *settings;
}

std::string HomeDirectory() { return HomeDir(); }

void LoadDefaultSettings(ProgramSettings& s) {
    std::string home = HomeDir();
    s = ProgramSettings{};
    s.progDir = home + "/Tremora";
    s.rngBufDir = home + "/Tremora/Ringbuffers";
    s.rngBufSFileDir = home + "/Seismo/Rea";
    s.rngBufBackupDir = home + "/Tremora/Backup";
    s.eventFileDir = home + "/Tremora/Events";
    s.sFileDir = home + "/Tremora/Events";
    DeriveDirectories(s);
}

void DeriveDirectories(ProgramSettings& s) {
    std::string base = StripTrailingSlash(s.progDir);
    s.devicesDir = JoinPath(base, "Devices");
    s.channelsDir = JoinPath(base, "Channels");
    s.triggersetsDir = JoinPath(base, "Triggersets");
}

std::string DefaultSettingsPath() {
    const char* env = std::getenv("TREMORA_SETTINGS");
    if (env && *env) return env;
    return XdgSettingsPath();
}

std::string XdgSettingsPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && *xdg) ? std::string(xdg) : HomeDir() + "/.config";
    return base + "/tremora/tremora.conf";
}

void SetSettingsPath(const std::string& path) { g_settingsPath = path; }
const std::string& SettingsPath() {
    if (g_settingsPath.empty()) g_settingsPath = DefaultSettingsPath();
    return g_settingsPath;
}

// Values of the [Tremora] section that a subsystem above reads for itself
// (the standard data output); they are kept in the file like unknown ones,
// without a notice.
const char* const kReadElsewhere[] = {"SeedNetwork", "SdsArchive", "SdsDir", "SeedLinkServer", "SeedLinkListen",
                                      "SeedLinkFlush", "SeedLinkBufferMB", "SeedLinkMaxClients", "SeedLinkClientQueueKB",
                                      "SeedLinkStallSeconds", "SeedLinkIdleSeconds", "SeedLinkBufferDir",
                                      "SeedLinkOrganisation", "WebListen"};

bool ReadElsewhere(const std::string& name) {
    for (const char* n : kReadElsewhere)
        if (name == n) return true;
    return false;
}

int ReadSettings(ProgramSettings& s, const std::string& path) {
    std::ifstream in(path);
    if (!in) return 0;
    bool present[kValueCount] = {};
    UnknownEntries unknown;
    std::vector<std::string> notices;
    auto notice = [&](int number, const std::string& text) {
        notices.push_back("Tremora: Settings file " + path + ", line " + std::to_string(number) + ": " + text);
    };
    std::string section, line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::string t = TrimBlanks(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t.front() == '[' && t.back() == ']') {
            section = t.substr(1, t.size() - 2);
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            if (section == "Tremora") notice(lineNumber, "'" + t + "' is not name=value; it is kept as it is.");
            unknown.Section(section).push_back(t);
            continue;
        }
        std::string name = TrimBlanks(t.substr(0, eq));
        std::string value = TrimBlanks(t.substr(eq + 1));
        if (section == "Tremora") {
            bool known = false;
            for (size_t i = 0; i < kValueCount; ++i) {
                if (name != kValues[i].name) continue;
                known = true;
                std::string why;
                present[i] = TakeValue(s, kValues[i], value, why);
                if (!present[i])
                    notice(lineNumber, name + "=" + value + " " + why + "; the value " + FormatValue(s, kValues[i]) +
                                           " is used instead and will be written back.");
            }
            if (!known && ReadElsewhere(name)) {
                unknown.Section(section).push_back(t);
            } else if (!known) {
                std::string nearest = NearestName(name);
                notice(lineNumber, "unknown setting '" + name + "'" +
                                       (nearest.empty() ? "" : " (did you mean '" + nearest + "'?)") +
                                       "; it is ignored and kept in the file.");
                unknown.Section(section).push_back(t);
            }
        } else if (section == "SerialPorts") {
            s.serialPorts[name] = TrimBlanks(value);
        } else if (section == "ParallelPorts") {
            s.parallelPorts[name] = TrimBlanks(value);
        } else if (section == "DaqBoards") {
            s.daqBoards[name] = TrimBlanks(value);
        } else {
            unknown.Section(section).push_back(t);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_unknownMutex);
        g_unknown = unknown;
        g_notices = notices;
    }
    s.version = "1.2.0";
    DeriveDirectories(s);
    for (size_t i = 0; i < kValueCount; ++i)
        if (kValues[i].required && !present[i]) return 0;
    return 1;
}

int ReadSettings() { return ReadSettings(Settings(), SettingsPath()); }

std::vector<std::string> SettingsNotices() {
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    return g_notices;
}

bool WriteSettings(const ProgramSettings& s, const std::string& path) {
    std::ostringstream out;
    out << "[Tremora]\n";
    for (const SettingKey& v : kValues) out << v.name << "=" << FormatValue(s, v) << "\n";
    UnknownEntries unknown;
    {
        std::lock_guard<std::mutex> lock(g_unknownMutex);
        unknown = g_unknown;
    }
    for (const std::string& extra : unknown.Section("Tremora")) out << extra << "\n";
    auto writeMap = [&](const char* name, const std::map<std::string, std::string>& map) {
        out << "\n[" << name << "]\n";
        for (const auto& [key, value] : map) out << key << "=" << value << "\n";
        for (const std::string& extra : unknown.Section(name)) out << extra << "\n";
    };
    writeMap("SerialPorts", s.serialPorts);
    writeMap("ParallelPorts", s.parallelPorts);
    writeMap("DaqBoards", s.daqBoards);
    for (const auto& [name, lines] : unknown.sections) {
        if (name == "Tremora" || name == "SerialPorts" || name == "ParallelPorts" || name == "DaqBoards") continue;
        out << "\n[" << name << "]\n";
        for (const std::string& extra : lines) out << extra << "\n";
    }
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) CreateDirectoryTree(path.substr(0, slash));
    // Written under another name and renamed, so that a crash never leaves half a file.
    std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        if (!file) return false;
        file << out.str();
        file.flush();
        if (!file) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool WriteSettings() { return WriteSettings(Settings(), SettingsPath()); }

bool RunStartupCheck(ProgramSettings& s, const std::string& path, std::vector<std::string>& failures) {
    failures.clear();
    if (!ReadSettings(s, path)) {
        failures.push_back("The settings file " + path + " is missing, or a required value in it is missing or invalid.");
        return false;
    }
    return CheckSettingsValues(s, failures);
}

bool CheckSettingsValues(ProgramSettings& s, std::vector<std::string>& failures) {
    bool ok = true;
    auto fail = [&](const std::string& why) {
        failures.push_back(why);
        ok = false;
    };
    s.progDir = StripTrailingSlash(s.progDir);
    DeriveDirectories(s);
    if (s.networkCode.size() < 3) fail("NetworkCode must have 3 to 5 characters.");
    if (s.networkName.empty()) fail("NetworkName must not be empty.");
    if (!DirectoryExists(s.progDir)) {
        fail("ProgDir " + s.progDir + " does not exist.");
        return false;
    }
    if (!DirectoryExists(s.rngBufDir)) fail("RngBufDir " + s.rngBufDir + " does not exist.");
    for (const std::string* dir : {&s.rngBufSFileDir, &s.devicesDir, &s.channelsDir, &s.triggersetsDir}) {
        if (!DirectoryExists(*dir)) CreateDirectoryTree(*dir);
        if (!DirectoryExists(*dir)) fail(*dir + " does not exist and could not be created.");
    }
    if (!DirectoryExists(s.eventFileDir)) fail("EventFileDir " + s.eventFileDir + " does not exist.");
    if (!DirectoryExists(s.sFileDir)) {
        fail("SFileDir " + s.sFileDir + " does not exist.");
        return false;
    }
    return ok;
}

std::vector<std::string> SettingNames() {
    std::vector<std::string> names;
    for (const SettingKey& v : kValues) names.push_back(v.name);
    for (const char* n : kReadElsewhere) names.push_back(n);
    return names;
}

bool GetSetting(const ProgramSettings& s, const std::string& name, std::string& value) {
    for (const SettingKey& v : kValues) {
        if (name != v.name) continue;
        value = FormatValue(s, v);
        return true;
    }
    if (!ReadElsewhere(name)) return false;
    value.clear();
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    for (const std::string& line : g_unknown.Section("Tremora")) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && TrimBlanks(line.substr(0, eq)) == name) value = TrimBlanks(line.substr(eq + 1));
    }
    return true;
}

bool SetSetting(ProgramSettings& s, const std::string& name, const std::string& value, std::string& why) {
    for (const SettingKey& v : kValues) {
        if (name != v.name) continue;
        if (&v == &kValues[0]) {
            why = "is the program's version; it is written by the program itself";
            return false;
        }
        ProgramSettings changed = s;
        if (!TakeValue(changed, v, TrimBlanks(value), why)) return false;
        s = changed;
        DeriveDirectories(s);
        return true;
    }
    if (!ReadElsewhere(name)) {
        std::string nearest = NearestName(name);
        why = "is not a setting of the station" + (nearest.empty() ? std::string() : " (did you mean '" + nearest + "'?)");
        return false;
    }
    // Read by the data output itself: kept as a line of the file.
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    std::vector<std::string>& lines = g_unknown.Section("Tremora");
    std::string line = name + "=" + TrimBlanks(value);
    bool replaced = false;
    for (std::string& l : lines) {
        size_t eq = l.find('=');
        if (eq == std::string::npos || TrimBlanks(l.substr(0, eq)) != name) continue;
        l = replaced ? std::string() : line;
        replaced = true;
    }
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    if (!replaced) lines.push_back(line);
    return true;
}

static std::string PortFromMap(const std::map<std::string, std::string>& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? std::string() : it->second;
}

std::string MapSerialDevice(const std::string& devicePath, const std::vector<std::string>& portNames) {
    ProgramSettings& s = Settings();
    for (const std::string& name : portNames)
        if (name.rfind("COM", 0) != 0) return "";
    for (const std::string& name : portNames)
        if (PortFromMap(s.serialPorts, name) == devicePath) return name;
    // A port whose default device is the one asked for needs no entry.
    for (const std::string& name : portNames)
        if (PortFromMap(s.serialPorts, name).empty() && SerialDevicePath(name) == devicePath) {
            s.serialPorts[name] = devicePath;
            return name;
        }
    for (const std::string& name : portNames) {
        if (!PortFromMap(s.serialPorts, name).empty() || name == s.gpsSerialPort) continue;
        // Its default device must not be one that exists: it may be in use as COMn.
        if (::access(SerialDevicePath(name).c_str(), F_OK) == 0) continue;
        s.serialPorts[name] = devicePath;
        return name;
    }
    return "";
}

std::string SerialDevicePath(const std::string& portName) {
    std::string mapped = PortFromMap(Settings().serialPorts, portName);
    if (!mapped.empty()) return mapped;
    if (portName.size() > 3 && (portName.compare(0, 3, "COM") == 0 || portName.compare(0, 3, "com") == 0)) {
        unsigned long n;
        if (ParseUnsigned(portName.substr(3), n) && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return portName;
}

std::string DaqBoardBackend(unsigned board) {
    std::string mapped = PortFromMap(Settings().daqBoards, std::to_string(board));
    return mapped.empty() ? "comedi:/dev/comedi" + std::to_string(board) : mapped;
}

std::string ParallelDevicePath(const std::string& portName) {
    std::string mapped = PortFromMap(Settings().parallelPorts, portName);
    if (!mapped.empty()) return mapped;
    if (portName == "LPT2") return "/dev/parport1";
    return "/dev/parport0";
}

}  // namespace tremora
