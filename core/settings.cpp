/*
 * Loads, checks, changes and writes back the station's settings. A table ties names in the
 * [Tremora] section to ProgramSettings fields, and parsing, formatting, lookup and writing all run
 * over it; names registered by other layers stay as text lines beside it. A reading stores the
 * file's text and values as a base, and a write compares that base with the station's values and
 * the file as it is now, so edits made in between survive. One mutex guards the kept lines and the
 * base, another the registered names. Layers must register their names before the file is read.
 */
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

#include "core/eventlog.h"
#include "core/files.h"
#include "core/forms.h"
#include "platform/text.h"

namespace tremora {
namespace {

// Selects which of the four member pointers in a SettingKey is set, so code must switch on it
// before following one.
enum class Kind { Text, Number, Byte, DecimalText };

// One value of the [Tremora] section: its name in the file, the field that
// holds it, and whether the file must have it.
struct SettingKey {
    const char* name;
    Kind kind;
    // Counted in bytes; a limit of 6 accepts at most 5. Number and Byte rows hold 0 here and are
    // bounded by their range instead.
    size_t limit;  // characters for texts (the stored text must be shorter than this)
    // ReadSettings returns 0 when such a value is absent or rejected, and WriteSettings adds it to
    // a file that lacks it.
    bool required;
    // Exactly one of these four pointers is set, the one matching kind; the other three are null
    // and must not be followed.
    std::string ProgramSettings::*text;
    uint32_t ProgramSettings::*number;
    uint8_t ProgramSettings::*byte;
    double ProgramSettings::*decimal;
};

// Gives the bare true in the table rows a readable name.
constexpr bool kRequired = true;

// This helper and the three after it fill a row so that kind and member pointer cannot disagree;
// rows should be built through them.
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
    Text("HealthCommand", &ProgramSettings::healthCommand, 1000),
};
// Also the length of the present, bad and rewrite arrays, whose index i belongs to kValues[i].
constexpr size_t kValueCount = sizeof kValues / sizeof kValues[0];

// Gives the text written to the file, and also the form in which WriteSettings compares values.
// Two decimals that agree to five places, such as 1.0 and 1.000001, therefore count as unchanged.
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

// Copies just the one field a row names, so that WriteSettings can move its base forward value by
// value.
void CopyValue(ProgramSettings& to, const ProgramSettings& from, const SettingKey& v) {
    switch (v.kind) {
        case Kind::Text: to.*v.text = from.*v.text; break;
        case Kind::Number: to.*v.number = from.*v.number; break;
        case Kind::Byte: to.*v.byte = from.*v.byte; break;
        case Kind::DecimalText: to.*v.decimal = from.*v.decimal; break;
    }
}

// Takes a value of the file; false when it is of the wrong kind or too long
// (it then counts as missing), with why saying which.
bool TakeValue(ProgramSettings& s, const SettingKey& v, const std::string& text, std::string& why) {
    unsigned long number;
    switch (v.kind) {
        case Kind::Text:
            // The length is tested before anything is stored, so a rejected text leaves the field
            // as it was.
            if (text.size() >= v.limit) {
                why = "is longer than " + std::to_string(v.limit - 1) + " characters";
                return false;
            }
            s.*v.text = text;
            return true;
        case Kind::Number:
        case Kind::Byte: {
            // The largest value the field can hold. It is checked before the narrowing cast below,
            // because 256 cast to a Byte would silently become 0.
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
            // Length is tested first, and d is used only after ParseDouble has succeeded.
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
    // A single row is enough: row[j] is the distance between the part of a handled so far and the
    // first j characters of b. Before the loop that part is empty, so the distance is j
    // insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which the update of row[j - 1] has already
        // overwritten when row[j] needs it.
        size_t diagonal = row[0];
        row[0] = i;
        size_t least = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            bool same = LowerAscii(a[i - 1]) == LowerAscii(b[j - 1]);
            // The cheapest of dropping a character of a, inserting one of b, or replacing one,
            // which is free when both match. "AutoStrt" against "AutoStart" ends at 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
            least = std::min(least, row[j]);
        }
        if (least >= limit) return limit;
    }
    return std::min(row[b.size()], limit);
}

// Returns the closest setting name, or an empty string when none is close enough; on a tie the
// earlier name stays. SettingNames locks g_layerMutex, so the caller must not hold it.
std::string NearestName(const std::string& name) {
    std::string best;
    // One more than the largest distance accepted, which grows with the name: 9 characters give
    // max(3, 3) + 1 = 4, so up to 3 edits pass, and 15 characters allow up to 5.
    size_t bestDistance = std::max<size_t>(3, name.size() / 3) + 1;
    for (const std::string& known : SettingNames()) {
        // The distance is at least the difference in length: a name far longer
        // or shorter than every setting is compared with none.
        size_t length = known.size();
        // The smaller length is taken from the larger because size_t would wrap below zero.
        if ((name.size() > length ? name.size() - length : length - name.size()) >= bestDistance) continue;
        size_t d = Distance(name, known, bestDistance);
        if (d < bestDistance) {
            bestDistance = d;
            best = known;
        }
    }
    return best;
}

// An empty HOME counts as unset; then the user's passwd entry is asked, and /tmp is the last
// resort, so the result is usable as the start of a path.
std::string HomeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
    return "/tmp";
}

// What the file held that the station does not know: kept and written back.
struct UnknownEntries {
    // A vector rather than a map, so sections keep the order in which they first appeared.
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    // Adds an empty section when the name is new, so even a lookup can change the object and needs
    // the lock for g_unknown. Adding another section may move the vector's elements, so the
    // returned reference must not be kept across a call with a new name.
    std::vector<std::string>& Section(const std::string& name) {
        for (auto& s : sections)
            if (s.first == name) return s.second;
        sections.push_back({name, {}});
        return sections.back().second;
    }
};

// Guards g_unknown, g_notices and g_read. It is not recursive: functions that take it, such as
// WholeSettingsText, must be called without it.
std::mutex g_unknownMutex;
// The lines as the station holds them now, with changes by SetSetting; g_read.unknown keeps the
// lines last read or written, and the difference between the two is what gets written back.
UnknownEntries g_unknown;
// Replaced as a whole by each successful reading of a file.
std::vector<std::string> g_notices;
// Empty means that no path has been chosen yet; SettingsPath then fills in the default.
std::string g_settingsPath;

}  // namespace

// Created with the defaults at the first call and never deleted, so references to it stay valid
// even while other static objects are destroyed at exit. Every caller shares this one object.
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
    // Resets every field first, including the port maps, so nothing from an earlier use of s
    // survives among the defaults.
    s = ProgramSettings{};
    s.progDir = home + "/Tremora";
    s.rngBufDir = home + "/Tremora/Ringbuffers";
    s.rngBufSFileDir = home + "/Seismo/Rea";
    s.rngBufBackupDir = home + "/Tremora/Backup";
    s.eventFileDir = home + "/Tremora/Events";
    s.sFileDir = home + "/Tremora/Events";
    DeriveDirectories(s);
}

// These three follow from progDir and have no row in the table, so they are not written to the
// file. Whoever changes progDir must call this again, as SetSetting and CheckSettingsValues do.
void DeriveDirectories(ProgramSettings& s) {
    std::string base = StripTrailingSlash(s.progDir);
    s.devicesDir = JoinPath(base, "Devices");
    s.channelsDir = JoinPath(base, "Channels");
    s.triggersetsDir = JoinPath(base, "Triggersets");
}

// The environment variable wins over the standard place; an empty one counts as unset.
std::string DefaultSettingsPath() {
    const char* env = std::getenv("TREMORA_SETTINGS");
    if (env && *env) return env;
    return XdgSettingsPath();
}

// With HOME=/home/op and no XDG_CONFIG_HOME this gives /home/op/.config/tremora/tremora.conf.
std::string XdgSettingsPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && *xdg) ? std::string(xdg) : HomeDir() + "/.config";
    return base + "/tremora/tremora.conf";
}

void SetSettingsPath(const std::string& path) { g_settingsPath = path; }
const std::string& SettingsPath() {
    // The default is worked out once and kept, so a later change of the environment has no effect.
    // Setting an empty path brings the default back.
    if (g_settingsPath.empty()) g_settingsPath = DefaultSettingsPath();
    return g_settingsPath;
}

namespace {

// The registered values of the layers above: kept in the file like unknown
// lines, checked like the station's own.
std::mutex g_layerMutex;
// Holds each name once, in the order of registration; guarded by g_layerMutex.
std::vector<LayerSetting> g_layerSettings;

// Hands out a copy, so the caller can use the record after the lock is released. On false, setting
// is left untouched.
bool FindLayerSetting(const std::string& name, LayerSetting& setting) {
    std::lock_guard<std::mutex> lock(g_layerMutex);
    for (const LayerSetting& l : g_layerSettings)
        if (name == l.name) {
            setting = l;
            return true;
        }
    return false;
}

// True for names that a layer registered, whose values live as text lines instead of in
// ProgramSettings.
bool ReadElsewhere(const std::string& name) {
    LayerSetting unused;
    return FindLayerSetting(name, unused);
}

// False when the text is not a value the setting takes, with why in the words
// of the station's own values.
bool LayerValueValid(const LayerSetting& l, const std::string& text, std::string& why) {
    // Each item is checked on its own and the first bad one rejects the whole list. Blank items
    // are skipped, so an empty list is valid.
    if (l.kind == SettingKind::List && l.valid) {
        std::string item;
        std::istringstream in(text);
        while (std::getline(in, item, ','))
            if (!TrimBlanks(item).empty() && !l.valid(TrimBlanks(item), why)) return false;
        return true;
    }
    // An empty text passes without asking the layer's check, which means a text setting can be
    // left blank.
    if (l.kind == SettingKind::Text) return !l.valid || text.empty() || l.valid(text, why);
    // What remains here, such as a list without a check of its own, is accepted as it stands.
    if (l.kind != SettingKind::Flag && l.kind != SettingKind::Number) return true;
    unsigned long number;
    if (!ParseUnsigned(text, number)) {
        why = "is not a whole number";
        return false;
    }
    // The range applies to Number alone. A Flag takes any whole number, and LayerSettingNumber
    // turns it into 0 or 1.
    if (l.kind == SettingKind::Number && (number < l.smallest || number > l.largest)) {
        why = "is out of range (" + std::to_string(l.smallest) + " to " + std::to_string(l.largest) + ")";
        return false;
    }
    return true;
}

// Yields an empty string for a line without '=', which therefore matches no setting's name.
std::string LineName(const std::string& line) {
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : TrimBlanks(line.substr(0, eq));
}

// Splits at the first '=' only, so a value may contain more of them: "a=b=c" gives "b=c".
std::string LineValue(const std::string& line) {
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : TrimBlanks(line.substr(eq + 1));
}

}  // namespace

// The first registration of a name stays and later ones are ignored, so registering a table twice
// does no harm. It has to happen before ReadSettings, as ParseSettings would otherwise report the
// names as unknown and leave their values unchecked.
void RegisterSettings(const LayerSetting* table, size_t count) {
    std::lock_guard<std::mutex> lock(g_layerMutex);
    for (size_t i = 0; i < count; ++i) {
        bool known = false;
        for (const LayerSetting& l : g_layerSettings) known = known || std::strcmp(l.name, table[i].name) == 0;
        if (!known) g_layerSettings.push_back(table[i]);
    }
}

// Returns the value of the last line with this name, or the fallback when there is no line. A line
// "name=" with nothing after it counts as a line and gives an empty value. An unregistered name
// gives an empty string.
std::string LayerSettingText(const std::string& name) {
    LayerSetting setting{};
    if (!FindLayerSetting(name, setting)) return "";
    std::string value = setting.fallback ? setting.fallback : "";
    // Taken only after FindLayerSetting has released g_layerMutex, so the two locks are not held
    // together here.
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    for (const std::string& line : g_unknown.Section("Tremora"))
        if (LineName(line) == name) value = LineValue(line);
    return value;
}

uint32_t LayerSettingNumber(const std::string& name) {
    unsigned long number = 0;
    ParseUnsigned(LayerSettingText(name), number);
    LayerSetting setting{};
    // Any nonzero flag is reported as 1, so 7 in the file reads as 1.
    if (FindLayerSetting(name, setting) && setting.kind == SettingKind::Flag) return number != 0;
    return static_cast<uint32_t>(number);
}

// Joins all lines of this name and drops blanks and repeats, keeping the first occurrence: "a,b"
// and "b, c" give a, b, c. The fallback is not consulted, so without a line the list is empty.
std::vector<std::string> LayerSettingList(const std::string& name) {
    std::vector<std::string> items;
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    for (const std::string& line : g_unknown.Section("Tremora")) {
        if (LineName(line) != name) continue;
        std::string item;
        std::istringstream in(LineValue(line));
        while (std::getline(in, item, ',')) {
            item = TrimBlanks(item);
            if (!item.empty() && std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
        }
    }
    return items;
}

// Sees only the kept lines. Values with a row in the table and entries of the three port sections
// are stored in ProgramSettings and do not appear here.
std::vector<std::pair<std::string, std::string>> SettingsSectionValues(const std::string& section) {
    std::vector<std::pair<std::string, std::string>> values;
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    for (const std::string& line : g_unknown.Section(section))
        if (line.find('=') != std::string::npos) values.push_back({LineName(line), LineValue(line)});
    return values;
}

namespace {

// The file as the station last read or wrote it, and the values it gave:
// a write-back changes only the values the station changed since, and
// only where the file still holds what was read.
struct ReadState {
    // Empty until a file has been read or written. A write to a different path is treated as one
    // to a file the station does not know.
    std::string path;
    // Compared with the file's current text to notice edits made while the station runs.
    std::string text;
    // The base of the comparison in WriteSettings: a field counts as changed by the station when
    // it differs from this.
    ProgramSettings values;
    std::vector<bool> rewrite;  // values the file held in a form that is written back corrected
    UnknownEntries unknown;     // with the values the data output reads for itself
};
ReadState g_read;  // guarded by g_unknownMutex

// False only when the file cannot be opened. An empty file counts as read and gives an empty text.
bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

struct ParsedSettings {
    // For each row the last line decides. Neither present nor bad means that the file has no such
    // line.
    bool present[kValueCount] = {};
    // The line is there but its value was rejected, so the file needs a corrected one; this
    // becomes ReadState::rewrite.
    bool bad[kValueCount] = {};
    UnknownEntries unknown;
    std::vector<std::string> notices;
    // Registered values of the file that are not taken: line and the line the station holds instead.
    std::vector<std::pair<std::string, std::string>> layerFixes;
};

void ParseSettings(ProgramSettings& s, const std::string& path, const std::string& text, ParsedSettings& parsed);

}  // namespace

// Returns 1 when every required value was taken, otherwise 0. Values the file lacks keep what s
// already held, and so do port entries, so s should start from LoadDefaultSettings if it is to
// reflect the file alone. An unreadable file leaves s and the stored state untouched.
int ReadSettings(ProgramSettings& s, const std::string& path) {
    std::string text;
    if (!ReadText(path, text)) return 0;
    ParsedSettings parsed;
    ParseSettings(s, path, text, parsed);
    {
        std::lock_guard<std::mutex> lock(g_unknownMutex);
        g_unknown = parsed.unknown;
        // The station holds the fallback of a bad registered value and writes it back.
        for (const auto& [bad, fixed] : parsed.layerFixes)
            for (std::string& line : g_unknown.Section("Tremora"))
                if (line == bad) line = fixed;
        // Stored before the required values are checked, so the notices can be shown even when the
        // reading returns 0.
        g_notices = parsed.notices;
        g_read.path = path;
        g_read.text = text;
        g_read.values = s;
        // Deliberately the lines without the corrections made above. g_unknown now differs from
        // this for each bad registered value, and that difference makes the next write put the
        // fallback into the file.
        g_read.unknown = parsed.unknown;
        g_read.rewrite.assign(parsed.bad, parsed.bad + kValueCount);
    }
    // A required value that was rejected has present false as well, so it fails the reading just
    // like an absent one.
    for (size_t i = 0; i < kValueCount; ++i)
        if (kValues[i].required && !parsed.present[i]) return 0;
    return 1;
}

namespace {

// Fills s and parsed from the text without touching the shared state, so WriteSettings can also
// use it to see what the file says now. It looks up registered names under g_layerMutex, so the
// caller must not hold that lock.
void ParseSettings(ProgramSettings& s, const std::string& path, const std::string& text, ParsedSettings& parsed) {
    std::istringstream in(text);
    bool* present = parsed.present;
    UnknownEntries& unknown = parsed.unknown;
    std::vector<std::string>& notices = parsed.notices;
    auto notice = [&](int number, const std::string& text) {
        notices.push_back("Tremora: Settings file " + path + ", line " + std::to_string(number) + ": " + text);
    };
    std::string section, line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::string t = TrimBlanks(line);
        // Blank lines and comments are not kept in unknown. They survive a write because
        // WriteSettings edits the file's own text.
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t.front() == '[' && t.back() == ']') {
            section = t.substr(1, t.size() - 2);
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            if (section == "Tremora") notice(lineNumber, "'" + t + "' is not name=value; it is kept as it is.");
            // Kept under its section, so that a file written from scratch still contains it.
            unknown.Section(section).push_back(t);
            continue;
        }
        std::string name = TrimBlanks(t.substr(0, eq));
        // Everything after the first '=' belongs to the value, including further '=' signs.
        std::string value = TrimBlanks(t.substr(eq + 1));
        if (section == "Tremora") {
            bool known = false;
            for (size_t i = 0; i < kValueCount; ++i) {
                if (name != kValues[i].name) continue;
                known = true;
                std::string why;
                // A repeated name is taken again and overwrites both marks, so the last line
                // decides. A rejected value leaves s unchanged, which is why the notice can name
                // the value in use by formatting s.
                present[i] = TakeValue(s, kValues[i], value, why);
                parsed.bad[i] = !present[i];
                if (!present[i])
                    notice(lineNumber, name + "=" + value + " " + why + "; the value " + FormatValue(s, kValues[i]) +
                                           " is used instead and will be written back.");
            }
            LayerSetting layer{};
            if (!known && FindLayerSetting(name, layer)) {
                std::string why;
                if (!LayerValueValid(layer, value, why)) {
                    std::string fallback = layer.fallback ? layer.fallback : "";
                    notice(lineNumber, name + "=" + value + " " + why + "; " +
                                           (fallback.empty() ? "no value" : "the value " + fallback) +
                                           " is used instead and will be written back.");
                    // Holds the trimmed line exactly as it is pushed to unknown below, because
                    // ReadSettings finds it again by comparing whole lines.
                    parsed.layerFixes.push_back({t, name + "=" + fallback});
                }
                // Registered values stay text lines even when valid; LayerSettingText and its
                // neighbours read them from there.
                unknown.Section(section).push_back(t);
            } else if (!known) {
                // Only a name found neither in the table nor among the registered ones gets here,
                // so the costly search for a similar name runs just for misspelt or foreign
                // settings.
                std::string nearest = NearestName(name);
                notice(lineNumber, "unknown setting '" + name + "'" +
                                       (nearest.empty() ? "" : " (did you mean '" + nearest + "'?)") +
                                       "; it is ignored and kept in the file.");
                unknown.Section(section).push_back(t);
            }
        } else if (section == "SerialPorts") {
            // Port names are not checked against a list; a repeated name replaces the earlier
            // entry.
            s.serialPorts[name] = TrimBlanks(value);
        } else if (section == "ParallelPorts") {
            s.parallelPorts[name] = TrimBlanks(value);
        } else if (section == "DaqBoards") {
            s.daqBoards[name] = TrimBlanks(value);
        } else {
            unknown.Section(section).push_back(t);
        }
    }
    // The Version line is still checked for length, but its value is replaced by the program's
    // own. At five characters this is the longest text the row's limit of 6 accepts.
    s.version = "1.2.0";
    // ProgDir may have come from the file, so the directories below it are worked out again.
    DeriveDirectories(s);
}

}  // namespace

int ReadSettings() { return ReadSettings(Settings(), SettingsPath()); }

// Returns a copy, as another reading may replace the list once the lock is released.
std::vector<std::string> SettingsNotices() {
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    return g_notices;
}

namespace {

// Every value in table order, the port sections and the unknown lines: the
// file the station writes where there is none.
std::string WholeSettingsText(const ProgramSettings& s) {
    std::ostringstream out;
    out << "[Tremora]\n";
    for (const SettingKey& v : kValues) out << v.name << "=" << FormatValue(s, v) << "\n";
    UnknownEntries unknown;
    {
        // Copied so that formatting runs without the lock, and because Section may add empty
        // entries, which should not end up in the shared object. The caller must not hold
        // g_unknownMutex.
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
        // These four have been written above with their values; writing them again would repeat
        // their headers.
        if (name == "Tremora" || name == "SerialPorts" || name == "ParallelPorts" || name == "DaqBoards") continue;
        out << "\n[" << name << "]\n";
        for (const std::string& extra : lines) out << extra << "\n";
    }
    return out.str();
}

// Written under another name and renamed, so that a crash never leaves half a file.
bool ReplaceSettingsFile(const std::string& path, const std::string& text) {
    size_t slash = path.rfind('/');
    // There is no directory to create for a bare file name or for a file directly under the root,
    // where the slash is at 0.
    if (slash != std::string::npos && slash > 0) CreateDirectoryTree(path.substr(0, slash));
    // In the same directory as the target, so the rename stays within one file system and replaces
    // the old file in a single step.
    std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc | std::ios::binary);
        if (!file) return false;
        file << text;
        // Pushes the buffered text out so that a failed write, for example on a full disk, shows
        // in the stream's state. The function then returns before the rename and the old file
        // stays in place.
        file.flush();
        if (!file) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// One value to set (or, with remove, to take out) in a section of the text.
struct SettingChange {
    std::string section, name, value;
    bool remove = false;
};

// A newline at the end of the text gives no extra empty line. WriteSettings ends every line with
// one when it joins them again.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Changes the value's line in place, or adds it at the end of its section
// (the section at the end of the file when there is none); every other
// line stays as it is.
void ApplyChange(std::vector<std::string>& lines, const SettingChange& change) {
    std::string section;
    // lines.size() stands for "not found", since no line has that index.
    size_t found = lines.size(), sectionEnd = lines.size();
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = TrimBlanks(lines[i]);
        if (!t.empty() && t.front() == '[' && t.back() == ']') {
            section = t.substr(1, t.size() - 2);
            inSection = section == change.section;
            // Right after the header, so a section without values receives its first one directly
            // below it.
            if (inSection) sectionEnd = i + 1;
            continue;
        }
        if (!inSection) continue;
        if (!t.empty() && t[0] != '#' && t[0] != ';') {
            size_t eq = t.find('=');
            if (eq != std::string::npos && TrimBlanks(t.substr(0, eq)) == change.name) found = i;  // the last one counts
            // Moves past value lines but not past blanks or comments. With [Tremora], A=1, a blank
            // line and [Other], it is 2, so the new line goes below A=1 and the blank line still
            // separates the sections.
            sectionEnd = i + 1;
        }
    }
    const std::string line = change.name + "=" + change.value;
    if (found < lines.size()) {
        if (change.remove) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found));
        else lines[found] = line;
        return;
    }
    // Removing a value that has no line is already done.
    if (change.remove) return;
    bool haveSection = false;
    for (const std::string& l : lines) haveSection = haveSection || TrimBlanks(l) == "[" + change.section + "]";
    if (!haveSection) {
        // Sets the new section off with a blank line unless the file is empty or already ends with
        // one.
        if (!lines.empty() && !TrimBlanks(lines.back()).empty()) lines.push_back("");
        lines.push_back("[" + change.section + "]");
        sectionEnd = lines.size();
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(sectionEnd, lines.size())), line);
}

// The values of the [Tremora] section that the data output reads for itself.
std::map<std::string, std::string> ElsewhereValues(UnknownEntries& unknown) {
    // Picks the lines with registered names; unregistered ones are left out, so a write never
    // changes them. A repeated name keeps its last value.
    std::map<std::string, std::string> values;
    for (const std::string& line : unknown.Section("Tremora")) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = TrimBlanks(line.substr(0, eq));
        if (ReadElsewhere(name)) values[name] = TrimBlanks(line.substr(eq + 1));
    }
    return values;
}

// Compares three states of one section: what the station holds, what it last read or wrote, and
// what the file holds now. If COM3 was read as /dev/ttyUSB0 and the station now has /dev/ttyUSB1,
// the change is written only while the file still says /dev/ttyUSB0.
void MapChanges(const char* section, const std::map<std::string, std::string>& now,
                const std::map<std::string, std::string>& read, const std::map<std::string, std::string>& file,
                std::vector<SettingChange>& changes) {
    auto valueIn = [](const std::map<std::string, std::string>& map, const std::string& key, std::string& value) {
        auto it = map.find(key);
        if (it == map.end()) return false;
        value = it->second;
        return true;
    };
    // The keys of now and read together, so removals are seen too. A key found only in the file
    // was added by an edit and is not touched.
    std::map<std::string, bool> keys;
    for (const auto& [key, value] : now) keys[key] = true;
    for (const auto& [key, value] : read) keys[key] = true;
    for (const auto& [key, unused] : keys) {
        std::string n, r, f;
        bool hasN = valueIn(now, key, n), hasR = valueIn(read, key, r), hasF = valueIn(file, key, f);
        if (hasN == hasR && n == r) continue;    // not changed by the station
        if (hasF != hasR || f != r) continue;    // edited in the file meanwhile: the edit stays
        // A key the station no longer holds becomes a removal, with an empty value that
        // ApplyChange does not use.
        changes.push_back({section, key, n, !hasN});
    }
}

}  // namespace

// Writes the station's changes into the file as it stands and returns false when it cannot be
// replaced. The base then stays as it was, so the next call tries the same changes again.
bool WriteSettings(const ProgramSettings& s, const std::string& path) {
    std::string current;
    ReadState read;
    {
        std::lock_guard<std::mutex> lock(g_unknownMutex);
        // Works on a copy, so that file access and logging run without the lock and the helpers
        // that take it themselves can be called.
        read = g_read;
    }
    if (!ReadText(path, current)) {
        // The file could not be opened, so it is written in full.
        std::string text = WholeSettingsText(s);
        if (!ReplaceSettingsFile(path, text)) return false;
        std::lock_guard<std::mutex> lock(g_unknownMutex);
        // The file now holds exactly what the station holds, so nothing is left to correct.
        g_read = {path, text, s, std::vector<bool>(kValueCount, false), g_unknown};
        return true;
    }
    // What the file says now; without a reading of this file that is also
    // what the station's values are compared with.
    ProgramSettings file;
    // Values the file lacks then compare as defaults instead of as whatever the station happens to
    // hold.
    LoadDefaultSettings(file);
    ParsedSettings parsed;
    ParseSettings(file, path, current, parsed);
    // A file the station did not read is brought to every value it holds.
    const bool foreign = read.path != path;
    // With the file itself as the base, no difference can be taken for an edit made meanwhile, so
    // each value in which s differs from the file is written.
    if (foreign) read = {path, current, file, std::vector<bool>(parsed.bad, parsed.bad + kValueCount), parsed.unknown};
    else if (current != read.text)
        LogPost("Tremora: The settings file " + path +
                    " was changed while the station was running; the changes take effect at its next start, and the "
                    "station writes back only the values it changed itself.",
                kLogWarning);
    std::vector<SettingChange> changes;
    for (size_t i = 0; i < kValueCount; ++i) {
        const SettingKey& v = kValues[i];
        std::string now = FormatValue(s, v), was = FormatValue(read.values, v);
        // A required value the file lacks is always written, or it would fail every start.
        if ((foreign || v.required) && !parsed.present[i] && !parsed.bad[i]) {
            // For a file the station has not read this adds every missing value, required or not.
            changes.push_back({"Tremora", v.name, now});
            continue;
        }
        // Unchanged values are skipped unless the file held them in a bad form. A Byte given as
        // 300 is rejected, so the value in use is written although the station never changed it.
        if (now == was && !read.rewrite[i]) continue;
        if (FormatValue(file, v) != was) continue;  // edited in the file meanwhile: the edit stays
        // The bad value has since been corrected in the file, to the same value the station uses;
        // nothing needs writing.
        if (read.rewrite[i] && !parsed.bad[i] && now == was) continue;
        changes.push_back({"Tremora", v.name, now});
    }
    MapChanges("SerialPorts", s.serialPorts, read.values.serialPorts, file.serialPorts, changes);
    MapChanges("ParallelPorts", s.parallelPorts, read.values.parallelPorts, file.parallelPorts, changes);
    MapChanges("DaqBoards", s.daqBoards, read.values.daqBoards, file.daqBoards, changes);
    UnknownEntries unknownNow;
    {
        std::lock_guard<std::mutex> lock(g_unknownMutex);
        // Registered values are compared through their lines, as they have no field in
        // ProgramSettings.
        unknownNow = g_unknown;
    }
    MapChanges("Tremora", ElsewhereValues(unknownNow), ElsewhereValues(read.unknown), ElsewhereValues(parsed.unknown),
               changes);
    std::string text = current;
    // Without changes the file is not rewritten at all; only the stored base is brought up to
    // date.
    if (!changes.empty()) {
        std::vector<std::string> lines = SplitLines(current);
        // Each change searches the lines anew, because an insertion or removal before it may have
        // shifted them.
        for (const SettingChange& change : changes) ApplyChange(lines, change);
        text.clear();
        for (const std::string& line : lines) text += line + "\n";
        if (!ReplaceSettingsFile(path, text)) return false;
    }
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    // The edit is not taken: what the station holds stays the base of the next write.
    g_read.path = path;
    // The text now includes any edit already reported, so the next write warns only if the file
    // has changed again.
    g_read.text = text;
    g_read.unknown = g_unknown;
    for (size_t i = 0; i < kValueCount; ++i)
        for (const SettingChange& change : changes)
            if (change.section == "Tremora" && change.name == kValues[i].name) {
                // Only values actually written move the base. With a base of 5, a station value of
                // 7 and a file edited to 9, nothing is written and the base stays 5, so the next
                // write still recognises the edit and keeps it.
                CopyValue(g_read.values, s, kValues[i]);
                // The vector is still empty when no file was read or written before, and indexing
                // it would then be out of bounds.
                g_read.rewrite.resize(kValueCount);
                g_read.rewrite[i] = false;
            }
    for (const SettingChange& change : changes) {
        // Port entries move their base in the same way. Changes to [Tremora] give null here: table
        // values were handled above, and registered ones are covered by g_read.unknown.
        std::map<std::string, std::string>* map = change.section == "SerialPorts"     ? &g_read.values.serialPorts
                                                  : change.section == "ParallelPorts" ? &g_read.values.parallelPorts
                                                  : change.section == "DaqBoards"     ? &g_read.values.daqBoards
                                                                                      : nullptr;
        if (!map) continue;
        if (change.remove) map->erase(change.name);
        else (*map)[change.name] = change.value;
    }
    return true;
}

bool WriteSettings() { return WriteSettings(Settings(), SettingsPath()); }

// Reads the file and then checks the values against the file system. If the reading fails the
// second part is skipped, so no directories are created from incomplete settings.
bool RunStartupCheck(ProgramSettings& s, const std::string& path, std::vector<std::string>& failures) {
    failures.clear();
    if (!ReadSettings(s, path)) {
        failures.push_back("The settings file " + path + " is missing, or a required value in it is missing or invalid.");
        return false;
    }
    return CheckSettingsValues(s, failures);
}

// Appends to failures without clearing it and goes on after most failures, so that several can be
// reported at once. It also changes things: it trims progDir and creates missing directories.
bool CheckSettingsValues(ProgramSettings& s, std::vector<std::string>& failures) {
    bool ok = true;
    auto fail = [&](const std::string& why) {
        failures.push_back(why);
        ok = false;
    };
    s.progDir = StripTrailingSlash(s.progDir);
    DeriveDirectories(s);
    // Only the lower bound is tested here; the upper one comes from the row's limit of 6 when the
    // value is read or set.
    if (s.networkCode.size() < 3) fail("NetworkCode must have 3 to 5 characters.");
    if (s.networkName.empty()) fail("NetworkName must not be empty.");
    if (!DirectoryExists(s.progDir)) {
        fail("ProgDir " + s.progDir + " does not exist.");
        // Stops here because the loop below would otherwise create Devices, Channels and
        // Triggersets, and with them the missing ProgDir itself.
        return false;
    }
    if (!DirectoryExists(s.rngBufDir)) fail("RngBufDir " + s.rngBufDir + " does not exist.");
    // These directories are created when missing, whereas the ring buffer, event and S-file
    // directories must already exist. Existence is tested again after the attempt, so that is what
    // decides.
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

// Table names first, then registered ones. Locks g_layerMutex, so it must not be called with that
// lock held.
std::vector<std::string> SettingNames() {
    std::vector<std::string> names;
    for (const SettingKey& v : kValues) names.push_back(v.name);
    std::lock_guard<std::mutex> lock(g_layerMutex);
    for (const LayerSetting& l : g_layerSettings) names.push_back(l.name);
    return names;
}

// False means the name is neither in the table nor registered, and value is then untouched. A
// registered setting without a line gives true and an empty value; unlike LayerSettingText, the
// fallback is not filled in.
bool GetSetting(const ProgramSettings& s, const std::string& name, std::string& value) {
    for (const SettingKey& v : kValues) {
        if (name != v.name) continue;
        value = FormatValue(s, v);
        return true;
    }
    LayerSetting layer{};
    if (!FindLayerSetting(name, layer)) return false;
    value.clear();
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    for (const std::string& line : g_unknown.Section("Tremora")) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || TrimBlanks(line.substr(0, eq)) != name) continue;
        // A list given on several lines (DataLinkServer) reads as one list; of
        // any other value the last line counts, as for the station.
        std::string item = TrimBlanks(line.substr(eq + 1));
        // Lines with "a,b" and "c" give "a,b,c" for a list; for another kind the result would be
        // "c".
        value = layer.kind == SettingKind::List && !value.empty() ? value + "," + item : item;
    }
    return true;
}

// Changes the value in memory only; WriteSettings brings it to the file. On false, why holds the
// end of a sentence that begins with the name, and nothing has changed.
bool SetSetting(ProgramSettings& s, const std::string& name, const std::string& value, std::string& why) {
    for (const SettingKey& v : kValues) {
        if (name != v.name) continue;
        // Recognised by its position, so Version has to stay the first row of kValues.
        if (&v == &kValues[0]) {
            why = "is the program's version; it is written by the program itself";
            return false;
        }
        ProgramSettings changed = s;
        if (!TakeValue(changed, v, TrimBlanks(value), why)) return false;
        s = changed;
        // Needed when the value was ProgDir; for the others it gives the same result again.
        DeriveDirectories(s);
        return true;
    }
    LayerSetting layer{};
    if (!FindLayerSetting(name, layer)) {
        std::string nearest = NearestName(name);
        why = "is not a setting of the station" + (nearest.empty() ? std::string() : " (did you mean '" + nearest + "'?)");
        return false;
    }
    if (!LayerValueValid(layer, TrimBlanks(value), why)) return false;
    // Read by the data output itself: kept as a line of the file.
    std::lock_guard<std::mutex> lock(g_unknownMutex);
    // The reference stays valid because the lock is held and no other section is added before the
    // function returns.
    std::vector<std::string>& lines = g_unknown.Section("Tremora");
    std::string line = name + "=" + TrimBlanks(value);
    bool replaced = false;
    for (std::string& l : lines) {
        size_t eq = l.find('=');
        if (eq == std::string::npos || TrimBlanks(l.substr(0, eq)) != name) continue;
        // The first line of this name takes the new value and further ones are emptied, then
        // erased below. "X=a" and "X=b" set to c leave the single line "X=c".
        l = replaced ? std::string() : line;
        replaced = true;
    }
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    if (!replaced) lines.push_back(line);
    return true;
}

// A missing entry and an empty one look the same to the callers: both mean that the default device
// applies.
static std::string PortFromMap(const std::map<std::string, std::string>& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? std::string() : it->second;
}

// Finds a COM name under which devicePath can be reached, trying the given names in order. It
// prefers an existing entry, then a port that leads there by default, then a free port. The last
// two add an entry to the shared settings in memory. An empty result means that no port fits or
// that a name does not begin with COM.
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
        // Skips ports that are already mapped and the one set for the GPS receiver, which must not
        // be redirected to another device.
        if (!PortFromMap(s.serialPorts, name).empty() || name == s.gpsSerialPort) continue;
        // Its default device must not be one that exists: it may be in use as COMn.
        if (::access(SerialDevicePath(name).c_str(), F_OK) == 0) continue;
        // For example, an unmapped COM5 leads to /dev/ttyS4 by default; if that does not exist,
        // COM5 is free to stand for the device asked for.
        s.serialPorts[name] = devicePath;
        return name;
    }
    return "";
}

// An entry in [SerialPorts] comes first, otherwise COM3 becomes /dev/ttyS2, as COM names count
// from 1 and the devices from 0. Other names, such as a device path, come back unchanged.
std::string SerialDevicePath(const std::string& portName) {
    std::string mapped = PortFromMap(Settings().serialPorts, portName);
    if (!mapped.empty()) return mapped;
    if (portName.size() > 3 && (portName.compare(0, 3, "COM") == 0 || portName.compare(0, 3, "com") == 0)) {
        unsigned long n;
        // n must be at least 1, since n - 1 would wrap around for COM0; that name is returned as
        // it is.
        if (ParseUnsigned(portName.substr(3), n) && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return portName;
}

// The key in [DaqBoards] is the plain board number. Without an entry, board 0 gives
// comedi:/dev/comedi0.
std::string DaqBoardBackend(unsigned board) {
    std::string mapped = PortFromMap(Settings().daqBoards, std::to_string(board));
    return mapped.empty() ? "comedi:/dev/comedi" + std::to_string(board) : mapped;
}

std::string ParallelDevicePath(const std::string& portName) {
    std::string mapped = PortFromMap(Settings().parallelPorts, portName);
    if (!mapped.empty()) return mapped;
    // Without an entry only LPT2 leads to the second port; every other name, LPT1 included, gets
    // the first.
    if (portName == "LPT2") return "/dev/parport1";
    return "/dev/parport0";
}

}  // namespace tremora
