#pragma once
// Trigger sets: the .trg files in TriggersetsDir, one per set, at most five.
// Each names the trig channels that vote, the coincidence rule, the times to
// record around an event, the dump channels and the event command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tremora {

constexpr size_t kTriggerSetFileSize = 2261;
constexpr int kMaxTriggerSets = 5;
constexpr int kTriggerSetChannels = 208;
constexpr size_t kTriggerSetNameChars = 64;
constexpr size_t kTriggerSetCommandChars = 255;

struct TriggerSet {
    std::string name;
    uint16_t preEvent = 10;
    uint16_t maxDuration = 60;
    uint16_t postEvent = 10;
    uint16_t minChannels = 1;
    uint16_t window = 2;
    uint32_t runCommand = 0;
    std::string command;
    std::string parameters;
    uint16_t maxDelay = 10;
    // Entry k belongs to channel number k + 1.
    uint32_t trigChannels[kTriggerSetChannels] = {};
    uint32_t dumpChannels[kTriggerSetChannels] = {};
    uint32_t modified = 0;
};

void EncodeTriggerSet(const TriggerSet& set, uint8_t* out);
TriggerSet DecodeTriggerSet(const uint8_t* in);

std::string TriggerSetPath(const std::string& name);
// Reads a set file; false unless it holds exactly kTriggerSetFileSize bytes.
bool ReadTriggerSet(const std::string& path, TriggerSet& set);
bool WriteTriggerSet(const std::string& path, const TriggerSet& set);

// The process-wide table of set names that the list editor shows and the
// network triggers start from.
struct TriggerSetNames {
    std::string names[kMaxTriggerSets];
    int count = 0;
};

// Rebuilds the table from the "*.trg" files of TriggersetsDir (the first five
// the directory search returns) and returns a copy of it.
TriggerSetNames LoadTriggerSetNames();
TriggerSetNames CurrentTriggerSetNames();
// 1 when the name equals a held name, letter case not distinguished.
int TriggerSetNameInUse(const std::string& name);
// 0 for an empty name, one longer than 260 characters, one holding any of
// \ / : * ? " < > |, and for "." and "..".
int IsValidFileName(const std::string& text);

// Channels were renumbered ({old number, new number}, 0: removed): every set
// file's trig and dump lists follow, so that each set keeps watching the same
// stations. Returns one line per set that changed.
std::vector<std::string> RenumberTriggerSetChannels(const std::vector<std::pair<unsigned, unsigned>>& renumbering);

// Entries from the number of configured channels up to 207 name channels
// that do not exist.
int RefersToMissingChannels(const TriggerSet& set, int configuredChannels);
void ClearMissingChannels(TriggerSet& set, int configuredChannels);

}  // namespace tremora
