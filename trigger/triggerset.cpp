/*
 * Keeps trigger sets as fixed-size binary records and translates them to and from TriggerSet
 * through one field table that serves both directions. Reading checks the file size before
 * decoding, and writing encodes the whole record in memory first. The names found in the directory
 * are held in a table behind a mutex and handed out as copies. The remaining functions check names
 * and keep the channel lists in step with the configured channels, rewriting a file when a
 * renumbering touches channels it uses.
 */
#include "trigger/triggerset.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/files.h"
#include "core/settings.h"
#include "devices/framework/record_layout.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tremora {
namespace {

// Byte offsets in the file. The fields follow each other without padding, some at odd offsets: the
// 65-byte name ends where preEvent begins at 65, and maxDuration follows two bytes later at 67.
constexpr size_t kNameOffset = 0;
// Room for 64 characters and the terminator; kTextWidth likewise holds 255 and the terminator.
constexpr size_t kNameWidth = 65;
constexpr size_t kPreEventOffset = 65;
constexpr size_t kMaxDurationOffset = 67;
constexpr size_t kPostEventOffset = 69;
constexpr size_t kMinChannelsOffset = 71;
constexpr size_t kWindowOffset = 73;
constexpr size_t kRunCommandOffset = 75;
constexpr size_t kCommandOffset = 79;
constexpr size_t kTextWidth = 256;
constexpr size_t kParametersOffset = 335;
constexpr size_t kMaxDelayOffset = 591;
constexpr size_t kTrigChannelsOffset = 593;
constexpr size_t kDumpChannelsOffset = 1425;
constexpr size_t kModifiedOffset = 2257;
// These tie the offsets to the sizes in the header: 2257 + 4 is 2261, and 593 + 4 * 208 is 1425. A
// changed channel count or a shifted field stops the build instead of misreading files.
static_assert(kModifiedOffset + 4 == kTriggerSetFileSize);
static_assert(kDumpChannelsOffset == kTrigChannelsOffset + 4 * kTriggerSetChannels);

// Built at the first call and shared afterwards; the language makes the initialisation of a local
// static thread-safe.
const RecordLayout<TriggerSet>& Layout() {
    using S = TriggerSet;
    static const RecordLayout<S> layout{kTriggerSetFileSize, true, {
        {kNameOffset, FieldCodec::TerminatedText, kNameWidth, &S::name},
        {kPreEventOffset, FieldCodec::LE16, 0, &S::preEvent},
        {kMaxDurationOffset, FieldCodec::LE16, 0, &S::maxDuration},
        {kPostEventOffset, FieldCodec::LE16, 0, &S::postEvent},
        {kMinChannelsOffset, FieldCodec::LE16, 0, &S::minChannels},
        {kWindowOffset, FieldCodec::LE16, 0, &S::window},
        {kRunCommandOffset, FieldCodec::LE32, 0, &S::runCommand},
        {kCommandOffset, FieldCodec::TerminatedText, kTextWidth, &S::command},
        {kParametersOffset, FieldCodec::TerminatedText, kTextWidth, &S::parameters},
        {kMaxDelayOffset, FieldCodec::LE16, 0, &S::maxDelay},
        {kTrigChannelsOffset, FieldCodec::LE32, 0, Each<&S::trigChannels>(kTriggerSetChannels, 4)},
        {kDumpChannelsOffset, FieldCodec::LE32, 0, Each<&S::dumpChannels>(kTriggerSetChannels, 4)},
        {kModifiedOffset, FieldCodec::LE32, 0, &S::modified},
    }};
    return layout;
}

// Guards g_names, which is read and replaced as a whole.
std::mutex g_namesMutex;
TriggerSetNames g_names;

}  // namespace

// out must have room for kTriggerSetFileSize bytes, and in below must hold as many, since neither
// pointer comes with a length.
void EncodeTriggerSet(const TriggerSet& set, uint8_t* out) { EncodeRecord(Layout(), set, out); }
TriggerSet DecodeTriggerSet(const uint8_t* in) { return DecodeRecord(Layout(), in); }

std::string TriggerSetPath(const std::string& name) {
    return JoinPath(Settings().triggersetsDir, name + ".trg");
}

bool ReadTriggerSet(const std::string& path, TriggerSet& set) {
    std::vector<uint8_t> bytes;
    // The size must match exactly before decoding, which gets a bare pointer. On failure set is
    // left unchanged.
    if (!ReadFileBytes(path, bytes) || bytes.size() != kTriggerSetFileSize) return false;
    set = DecodeTriggerSet(bytes.data());
    return true;
}

bool WriteTriggerSet(const std::string& path, const TriggerSet& set) {
    uint8_t bytes[kTriggerSetFileSize];
    EncodeTriggerSet(set, bytes);
    return WriteWholeFile(path, bytes, sizeof bytes);
}

TriggerSetNames LoadTriggerSetNames() {
    TriggerSetNames names;
    for (const FoundEntry& e : FindEntries(Settings().triggersetsDir, "*.trg")) {
        if (e.isDirectory) continue;
        if (names.count == kMaxTriggerSets) break;
        // Drops the four characters of the extension, then cuts to 64: "alpha.trg" has 9
        // characters and gives "alpha".
        names.names[names.count++] = e.name.substr(0, e.name.size() - 4).substr(0, kTriggerSetNameChars);
    }
    // Taken after the directory search, so that readers of the table do not wait for the disk.
    std::lock_guard<std::mutex> lock(g_namesMutex);
    g_names = names;
    return names;
}

TriggerSetNames CurrentTriggerSetNames() {
    std::lock_guard<std::mutex> lock(g_namesMutex);
    return g_names;
}

// Compares with the table as last loaded, not with the directory; a file added since then is not
// seen.
int TriggerSetNameInUse(const std::string& name) {
    TriggerSetNames names = CurrentTriggerSetNames();
    for (int i = 0; i < names.count; ++i)
        if (SameNoCase(names.names[i], name)) return 1;
    return 0;
}

int IsValidFileName(const std::string& text) {
    if (text.empty() || text.size() > 260) return 0;
    if (text == "." || text == "..") return 0;
    return text.find_first_of("\\/:*?\"<>|") == std::string::npos ? 1 : 0;
}

// A negative count is taken as 0. With 12 configured channels, indexes 12 to 207 are examined,
// which are channels 13 to 208; with 208 or more nothing is left to examine.
int RefersToMissingChannels(const TriggerSet& set, int configuredChannels) {
    for (int k = configuredChannels < 0 ? 0 : configuredChannels; k < kTriggerSetChannels; ++k)
        if (set.trigChannels[k] != 0 || set.dumpChannels[k] != 0) return 1;
    return 0;
}

// Clears the same range that RefersToMissingChannels examines, so that function returns 0
// afterwards for the same count.
void ClearMissingChannels(TriggerSet& set, int configuredChannels) {
    for (int k = configuredChannels < 0 ? 0 : configuredChannels; k < kTriggerSetChannels; ++k) {
        set.trigChannels[k] = 0;
        set.dumpChannels[k] = 0;
    }
}

std::vector<std::string> RenumberTriggerSetChannels(const std::vector<std::pair<unsigned, unsigned>>& renumbering) {
    std::vector<std::string> lines;
    for (const FoundEntry& e : FindEntries(Settings().triggersetsDir, "*.trg", true)) {
        if (e.isDirectory) continue;
        std::string path = JoinPath(Settings().triggersetsDir, e.name);
        TriggerSet set;
        if (!ReadTriggerSet(path, set)) continue;
        // Old values are read from set and new ones written to renumbered. For a swap of 1 and 2
        // with only channel 1 selected, both entries are cleared, then entry 2 takes the old 1 and
        // entry 1 the old 0.
        TriggerSet renumbered = set;
        bool changed = false;
        // Every moved channel is cleared first, so that a channel moving onto
        // the number of another that moves on is not overwritten.
        for (const auto& [from, to] : renumbering) {
            if (from < 1 || from > unsigned(kTriggerSetChannels)) continue;
            renumbered.trigChannels[from - 1] = 0;
            renumbered.dumpChannels[from - 1] = 0;
        }
        std::string what;
        auto channel = [](unsigned n) {
            char text[16];
            std::snprintf(text, sizeof text, "Channel%02u", n);
            return std::string(text);
        };
        for (const auto& [from, to] : renumbering) {
            if (from < 1 || from > unsigned(kTriggerSetChannels)) continue;
            // A channel this set does not use is no change; if no pair gets past this line, the
            // file is not rewritten.
            if (!set.trigChannels[from - 1] && !set.dumpChannels[from - 1]) continue;
            changed = true;
            what += (what.empty() ? "" : ", ") + channel(from) + (to ? " is now " + channel(to) : " was removed");
            // A removed channel, with 0 as its new number, stays cleared.
            if (to < 1 || to > unsigned(kTriggerSetChannels)) continue;
            renumbered.trigChannels[to - 1] = set.trigChannels[from - 1];
            renumbered.dumpChannels[to - 1] = set.dumpChannels[from - 1];
        }
        if (!changed) continue;
        if (!WriteTriggerSet(path, renumbered)) {
            lines.push_back("Unable to write the trigger set file " + path + "; its channel lists were not renumbered.");
            // One file that cannot be written does not keep the others from being renumbered.
            continue;
        }
        lines.push_back("Trigger set '" + set.name + "' follows the renumbered channels: " + what + ".");
    }
    return lines;
}

}  // namespace tremora
