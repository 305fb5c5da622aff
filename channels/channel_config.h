#pragma once
// A channel's configuration file, the process-wide list of configured
// channels built from the channel directories, and the numbering rules that
// keep the directories ChannelNN contiguous.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tremora {

constexpr size_t kChannelCnfSize = 118;
constexpr int kMaxChannels = 208;
constexpr uint8_t kNoFreeChannelNumber = 255;

// Channel.cnf, one field per member at the offsets of the file.
struct ChannelConfig {
    std::string station;            // 0, 6 chars
    std::string component = "A  E"; // 6, 5 chars
    uint32_t filterEnabled = 0;     // 11
    float filterLow = 3.0f;         // 15
    float filterHigh = 8.0f;        // 19
    uint32_t triggerEnabled = 0;    // 23
    float staLength = 1.0f;         // 27
    float ltaLength = 200.0f;       // 31
    float triggerRatio = 3.0f;      // 35
    float detriggerRatio = 1.5f;    // 39
    uint32_t ringBufferEnabled = 1; // 43
    uint32_t recordFiltered = 0;    // 47
    std::string deviceName;         // 51, 65 chars
    uint8_t deviceChannel = 0;      // 116
    uint8_t memoryMinutes = 5;      // 117
};

void EncodeChannelConfig(const ChannelConfig& config, uint8_t* out);
ChannelConfig DecodeChannelConfig(const uint8_t* in);
// False for a record no channel can run with: a text without its NUL, no
// memory minutes, a number that is not finite, or a detector without lengths.
bool ChannelConfigIsSound(const uint8_t* in);

// The file's name in a channel directory, found without regard to case;
// "Channel.cnf" when none exists yet.
std::string ChannelConfigPath(const std::string& channelDir);
// Reads the whole record; false when it is missing, short or unsound.
bool ReadChannelConfig(const std::string& channelDir, ChannelConfig& config);
bool WriteChannelConfig(const std::string& channelDir, const ChannelConfig& config);

// The editors offer exactly these component codes, in this order, and these
// sizes of block memory.
const std::vector<std::string>& ComponentCodes();
const std::vector<uint8_t>& MemoryMinuteChoices();

struct ChannelListEntry {
    std::string dirName;  // e.g. Channel07
    uint32_t triggerEnabled = 0;
    std::string deviceName;
    uint8_t deviceChannel = 0;
};

struct ChannelList {
    std::vector<ChannelListEntry> entries;  // at most kMaxChannels, by directory name
    uint8_t Count() const { return static_cast<uint8_t>(entries.size()); }
};

// The process-wide list, rebuilt by LoadChannels.
ChannelList& Channels();
void LoadChannels();

std::string ChannelDirName(unsigned number);  // "Channel" + "%02u"
unsigned ChannelNumberFromName(const std::string& dirName);
int FindChannelIndex(unsigned number);
uint8_t FirstFreeChannelNumber();
// ChannelsDir/dirName and RngBufDir/dirName.
std::string ChannelDirPath(const std::string& dirName);
std::string RingBufferDirPath(const std::string& dirName);

// Makes room for a new channel n: n and every channel above it move up one.
bool ShiftChannelUp(unsigned n);
// Closes the gap below n, the highest number, after a channel was removed.
bool ShiftChannelDown(unsigned n);
// Deletes the files of a directory and the directory; true when it is gone.
bool RemoveDirectoryWithFiles(const std::string& dir);
// Deletes the channel's directory and its ring-buffer directory with their files.
bool RemoveChannelFiles(const std::string& dirName);

}  // namespace tremora
