#include "seed/seed_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/forms.h"
#include "core/files.h"
#include "core/settings.h"
#include "platform/tcp_listen.h"
#include "platform/text.h"

namespace tremora {
namespace {

// True for an empty string, so callers check the length themselves; lower case is refused because
// names are upper-cased before they get here.
bool Alphanumeric(const std::string& s) {
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) return false;
    return true;
}

// The limits are tested from the top down, so each rate takes the first band it reaches: 100 gives
// E or H, 20 gives S or B. Below 10 the short period flag no longer matters. Exactly 1 sample per
// second is L, as M needs more than 1.05.
char BandCode(double rate, bool shortPeriod) {
    if (rate >= 1000) return shortPeriod ? 'G' : 'F';
    if (rate >= 250) return shortPeriod ? 'D' : 'C';
    if (rate >= 80) return shortPeriod ? 'E' : 'H';
    if (rate >= 10) return shortPeriod ? 'S' : 'B';
    if (rate > 1.05) return 'M';
    if (rate >= 0.5) return 'L';
    if (rate >= 0.05) return 'V';
    return 'U';
}

}  // namespace

// The first letter of the component decides short period and the fourth gives the orientation: at
// 100 samples per second, S first and Z fourth make EHZ. A component shorter than four characters
// gets '?', which ValidSeedName then refuses, so the channel needs a name in [SEED].
std::string DeriveChannelCode(double sampleRate, const std::string& component) {
    bool shortPeriod = !component.empty() && std::toupper(static_cast<unsigned char>(component[0])) == 'S';
    char orientation = component.size() >= 4 ? static_cast<char>(std::toupper(static_cast<unsigned char>(component[3]))) : '?';
    return std::string(1, BandCode(sampleRate, shortPeriod)) + "H" + std::string(1, orientation);
}

SeedStreamName DeriveStreamName(const std::string& networkCode, const std::string& station,
                                const std::string& component, double sampleRate) {
    SeedStreamName n;
    n.network = UpperAscii(TrimBlanks(networkCode));
    n.station = UpperAscii(TrimBlanks(station));
    n.location = "";
    n.channel = DeriveChannelCode(sampleRate, component);
    return n;
}

// Needs exactly three dots but accepts empty parts, which is how XX.ABC..HHZ gets its empty
// location. The name is left untouched on failure.
bool ParseStreamText(const std::string& text, SeedStreamName& name) {
    std::string parts[4];
    int k = 0;
    for (char c : TrimBlanks(text)) {
        if (c == '.') {
            if (++k > 3) return false;
        } else {
            parts[k] += c;
        }
    }
    if (k != 3) return false;
    name = SeedStreamName{UpperAscii(parts[0]), UpperAscii(parts[1]), UpperAscii(parts[2]), UpperAscii(parts[3])};
    return true;
}

bool ValidSeedName(const SeedStreamName& n, std::string& why) {
    if (n.network.empty() || n.network.size() > 2 || !Alphanumeric(n.network)) {
        why = "network code \"" + n.network + "\" is not 1-2 letters or digits";
        return false;
    }
    if (n.station.empty() || n.station.size() > 5 || !Alphanumeric(n.station)) {
        why = "station code \"" + n.station + "\" is not 1-5 letters or digits";
        return false;
    }
    // Location is the only part that may be empty.
    if (n.location.size() > 2 || !Alphanumeric(n.location)) {
        why = "location code \"" + n.location + "\" is not 0-2 letters or digits";
        return false;
    }
    if (n.channel.size() != 3 || !Alphanumeric(n.channel)) {
        why = "channel code \"" + n.channel + "\" is not 3 letters or digits";
        return false;
    }
    return true;
}

bool ChannelStreamName(const SeedSettings& settings, int number, const std::string& station,
                       const std::string& component, double sampleRate, SeedStreamName& name, std::string& why) {
    auto custom = settings.channelNames.find(number);
    // A custom name that cannot be parsed is an error and does not fall back to the derived one,
    // so a typing mistake is reported instead of archiving under another name.
    if (custom != settings.channelNames.end()) {
        if (!ParseStreamText(custom->second, name)) {
            why = "the name \"" + custom->second + "\" in [SEED] is not NET.STA.LOC.CHA";
            return false;
        }
    } else {
        // The fallback network code gets the same check below, so one longer than two characters
        // is refused with a reason.
        name = DeriveStreamName(settings.network.empty() ? Settings().networkCode : settings.network, station, component,
                                sampleRate);
    }
    if (!ValidSeedName(name, why)) {
        why = StreamText(name) + " is not a valid SEED name (" + why + ")";
        return false;
    }
    return true;
}

static void TakeMetadata(const std::string& key, const std::string& value, ChannelMetadata& m) {
    struct Range {
        const char* key;
        std::optional<double> ChannelMetadata::*field;
        double low, high;
    };
    static const Range kRanges[] = {
        {"Latitude", &ChannelMetadata::latitude, -90, 90},      {"Longitude", &ChannelMetadata::longitude, -180, 180},
        {"Elevation", &ChannelMetadata::elevation, -12000, 9000}, {"Depth", &ChannelMetadata::depth, -9000, 12000},
        {"Azimuth", &ChannelMetadata::azimuth, 0, 360},         {"Dip", &ChannelMetadata::dip, -90, 90},
        {"Sensitivity", &ChannelMetadata::sensitivity, -1e30, 1e30},
        {"SensitivityFrequency", &ChannelMetadata::sensitivityFrequency, 0, 1e6},
    };
    if (key == "SensitivityUnit") m.sensitivityUnit = value;
    if (key == "Site") m.site = value;
    for (const Range& r : kRanges) {
        if (key != r.key) continue;
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        if (!value.empty() && end && *end == '\0' && std::isfinite(v) && v >= r.low && v <= r.high) m.*r.field = v;
    }
}

std::string SeedNameRemedy(const SeedSettings& settings, int number, const SeedStreamName& name) {
    char key[16];
    std::snprintf(key, sizeof key, "Channel%02d", number);
    std::string example = std::string(key) + "=XX." + (name.station.empty() ? "ABC" : name.station) + "." +
                          name.location + "." + (name.channel.size() == 3 ? name.channel : "HHZ");
    std::string why;
    SeedStreamName network{name.network, "A", "", "HHZ"};
    if (!settings.channelNames.count(number) && settings.network.empty() && !ValidSeedName(network, why))
        return "Set SeedNetwork (the SEED network code, 1 or 2 characters) in the [Tremora] section of the settings "
               "file, or name the channel in its [SEED] section (" + example + ")";
    return "Name the channel in the [SEED] section of the settings file (" + example + ")";
}

namespace {

bool ValidNetworkSetting(const std::string& text, std::string& why) {
    SeedStreamName name{UpperAscii(text), "A", "", "HHZ"};
    if (ValidSeedName(name, why)) return true;
    why = "is not a SEED network code (1 or 2 letters or digits)";
    return false;
}

bool ValidAddressSetting(const std::string& text, std::string& why) {
    std::string host;
    uint16_t port;
    if (ParseHostPort(text, host, port)) return true;
    why = "is not HOST:PORT";
    return false;
}

// The settings of the standard data output; the [Tremora] section holds them
// beside the station's own.
const LayerSetting kSeedSettingTable[] = {
    {"SeedNetwork", SettingKind::Text, "", 0, 0xFFFFFFFFu, ValidNetworkSetting},
    {"SdsArchive", SettingKind::Flag, "0"},
    {"SdsDir", SettingKind::Text, ""},
    {"SeedLinkServer", SettingKind::Flag, "0"},
    {"SeedLinkListen", SettingKind::Text, "127.0.0.1:18000", 0, 0xFFFFFFFFu, ValidAddressSetting},
    {"SeedLinkFlush", SettingKind::Number, "5", 1, 3600},
    {"SeedLinkBufferMB", SettingKind::Number, "64", 1, 65536},
    {"SeedLinkMaxClients", SettingKind::Number, "100", 1, 10000},
    {"SeedLinkClientQueueKB", SettingKind::Number, "1024", 16, 1 << 20},
    {"SeedLinkStallSeconds", SettingKind::Number, "60", 1, 86400},
    {"SeedLinkIdleSeconds", SettingKind::Number, "600", 1, 86400},
    {"SeedLinkBufferDir", SettingKind::Text, ""},
    {"SeedLinkOrganisation", SettingKind::Text, "Tremora station"},
    {"WebListen", SettingKind::Text, "", 0, 0xFFFFFFFFu, ValidAddressSetting},
    {"DataLinkServer", SettingKind::List, "", 0, 0xFFFFFFFFu, ValidAddressSetting},
    {"DataLinkDir", SettingKind::Text, ""},
};

// An empty text stands for the default, as a missing one does.
std::string TextOr(const char* name, const std::string& fallback) {
    std::string value = LayerSettingText(name);
    return value.empty() ? fallback : value;
}

}  // namespace

void RegisterSeedSettings() { RegisterSettings(kSeedSettingTable); }

SeedSettings CurrentSeedSettings() {
    SeedSettings s;
    s.network = LayerSettingText("SeedNetwork");
    s.sdsArchive = LayerSettingNumber("SdsArchive") != 0;
    s.sdsDir = TextOr("SdsDir", JoinPath(JoinPath(HomeDirectory(), "Tremora"), "SDS"));
    s.seedLinkServer = LayerSettingNumber("SeedLinkServer") != 0;
    s.seedLinkListen = TextOr("SeedLinkListen", s.seedLinkListen);
    s.webListen = LayerSettingText("WebListen");
    s.seedLinkFlush = LayerSettingNumber("SeedLinkFlush");
    s.seedLinkBufferMB = LayerSettingNumber("SeedLinkBufferMB");
    s.seedLinkMaxClients = LayerSettingNumber("SeedLinkMaxClients");
    s.seedLinkClientQueueKB = LayerSettingNumber("SeedLinkClientQueueKB");
    s.seedLinkStallSeconds = LayerSettingNumber("SeedLinkStallSeconds");
    s.seedLinkIdleSeconds = LayerSettingNumber("SeedLinkIdleSeconds");
    s.seedLinkBufferDir = TextOr("SeedLinkBufferDir", JoinPath(Settings().progDir, "SeedLink"));
    s.organisation = TextOr("SeedLinkOrganisation", s.organisation);
    s.dataLinkServers = LayerSettingList("DataLinkServer");
    s.dataLinkDir = TextOr("DataLinkDir", JoinPath(Settings().progDir, "DataLink"));
    for (const auto& [name, value] : SettingsSectionValues("SEED")) {
        std::string prefix = "Channel";
        unsigned long number;
        size_t dot = name.find('.');
        if (name.rfind(prefix, 0) != 0 || !ParseUnsigned(name.substr(prefix.size(), dot - prefix.size()), number) ||
            number < 1 || number > 208)
            continue;
        if (dot == std::string::npos) s.channelNames[static_cast<int>(number)] = value;
        else TakeMetadata(name.substr(dot + 1), value, s.channelMetadata[static_cast<int>(number)]);
    }
    if (s.sdsDir.rfind("~/", 0) == 0) s.sdsDir = JoinPath(HomeDirectory(), s.sdsDir.substr(2));
    return s;
}

}  // namespace tremora
