/*
 * Keeps the channels as directories on disk: it converts their fixed-size Channel.cnf records,
 * builds the process-wide list from the directory names, and renames or deletes directories when
 * the numbering changes. Reading checks the raw bytes before decoding them, and one layout table
 * serves both directions. A channel's number exists only in its directory name, which its
 * ring-buffer directory shares, so the two must move together. The shifting and deleting functions
 * touch only the disk; LoadChannels has to run after them before the list or a lookup by number is
 * right again.
 */
#include "channels/channel_config.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/byteorder.h"
#include "core/eventlog.h"
#include "core/files.h"
#include "core/settings.h"
#include "devices/framework/record_layout.h"
#include "platform/files.h"

namespace tremora {

namespace {
// The fields follow one another without padding: station fills bytes 0 to 5, component 6 to 10,
// and the first 32-bit field starts at the odd offset 11. The struct in memory is therefore never
// copied to the file as a block.
constexpr size_t kStationOffset = 0, kStationWidth = 6;
constexpr size_t kComponentOffset = 6, kComponentWidth = 5;
constexpr size_t kFilterEnabledOffset = 11;
constexpr size_t kFilterLowOffset = 15;
constexpr size_t kFilterHighOffset = 19;
constexpr size_t kTriggerEnabledOffset = 23;
constexpr size_t kStaOffset = 27;
constexpr size_t kLtaOffset = 31;
constexpr size_t kTriggerRatioOffset = 35;
constexpr size_t kDetriggerRatioOffset = 39;
constexpr size_t kRingBufferOffset = 43;
constexpr size_t kRecordFilteredOffset = 47;
constexpr size_t kDeviceNameOffset = 51, kDeviceNameWidth = 65;
constexpr size_t kDeviceChannelOffset = 116;
constexpr size_t kMemoryMinutesOffset = 117;

// Encoding and decoding both walk this table, so a field's offset, width and codec are changed
// here once for both.
const RecordLayout<ChannelConfig>& ChannelLayout() {
    using C = ChannelConfig;
    static const RecordLayout<C> layout{kChannelCnfSize, false, {
        {kStationOffset, FieldCodec::Text, kStationWidth, &C::station},
        {kComponentOffset, FieldCodec::Text, kComponentWidth, &C::component},
        {kFilterEnabledOffset, FieldCodec::LE32, 0, &C::filterEnabled},
        {kFilterLowOffset, FieldCodec::LEFloat, 0, &C::filterLow},
        {kFilterHighOffset, FieldCodec::LEFloat, 0, &C::filterHigh},
        {kTriggerEnabledOffset, FieldCodec::LE32, 0, &C::triggerEnabled},
        {kStaOffset, FieldCodec::LEFloat, 0, &C::staLength},
        {kLtaOffset, FieldCodec::LEFloat, 0, &C::ltaLength},
        {kTriggerRatioOffset, FieldCodec::LEFloat, 0, &C::triggerRatio},
        {kDetriggerRatioOffset, FieldCodec::LEFloat, 0, &C::detriggerRatio},
        {kRingBufferOffset, FieldCodec::LE32, 0, &C::ringBufferEnabled},
        {kRecordFilteredOffset, FieldCodec::LE32, 0, &C::recordFiltered},
        {kDeviceNameOffset, FieldCodec::Text, kDeviceNameWidth, &C::deviceName},
        {kDeviceChannelOffset, FieldCodec::U8, 0, &C::deviceChannel},
        {kMemoryMinutesOffset, FieldCodec::U8, 0, &C::memoryMinutes},
    }};
    return layout;
}

// Looks for the NUL inside the field's own bytes, so a text may be at most width - 1 characters
// long: five for a station. The caller's buffer must reach offset + width.
bool Terminated(const uint8_t* in, size_t offset, size_t width) {
    for (size_t i = 0; i < width; ++i)
        if (in[offset + i] == 0) return true;
    return false;
}
}  // namespace

void EncodeChannelConfig(const ChannelConfig& c, uint8_t* out) { EncodeRecord(ChannelLayout(), c, out); }

ChannelConfig DecodeChannelConfig(const uint8_t* in) { return DecodeRecord(ChannelLayout(), in); }

bool ChannelConfigIsSound(const uint8_t* in) {
    // Tested on the raw bytes, because a missing NUL can no longer be told once the text is
    // decoded.
    if (!Terminated(in, kStationOffset, kStationWidth) || !Terminated(in, kComponentOffset, kComponentWidth) ||
        !Terminated(in, kDeviceNameOffset, kDeviceNameWidth))
        return false;
    if (in[kMemoryMinutesOffset] == 0) return false;
    ChannelConfig c = DecodeChannelConfig(in);
    // Must come before the test of the lengths: a NaN compares false with everything, so
    // "staLength <= 0" would let it through.
    for (float v : {c.filterLow, c.filterHigh, c.staLength, c.ltaLength, c.triggerRatio, c.detriggerRatio})
        if (!std::isfinite(v)) return false;
    // The lengths matter only to a running detector; with the trigger off, zero is accepted.
    if (c.triggerEnabled && (c.staLength <= 0 || c.ltaLength <= 0)) return false;
    return true;
}

std::string ChannelConfigPath(const std::string& channelDir) {
    // An existing file keeps its spelling, so writing replaces "CHANNEL.CNF" instead of putting a
    // second file beside it where names are case-sensitive.
    std::string name = FindNameNoCase(channelDir, "Channel.cnf");
    return JoinPath(channelDir, name.empty() ? "Channel.cnf" : name);
}

bool ReadChannelConfig(const std::string& channelDir, ChannelConfig& config) {
    uint8_t bytes[kChannelCnfSize] = {};
    if (!ReadWholeFile(ChannelConfigPath(channelDir), bytes, sizeof bytes)) return false;
    // The caller's config is assigned only after this test, so it keeps its old contents on
    // failure.
    if (!ChannelConfigIsSound(bytes)) return false;
    config = DecodeChannelConfig(bytes);
    return true;
}

// Soundness is not tested here. A record with 0 memory minutes would be written and then refused
// by ReadChannelConfig, so the caller must supply valid values.
bool WriteChannelConfig(const std::string& channelDir, const ChannelConfig& config) {
    uint8_t bytes[kChannelCnfSize] = {};
    EncodeChannelConfig(config, bytes);
    return WriteWholeFile(ChannelConfigPath(channelDir), bytes, sizeof bytes);
}

// Each code is four characters, which with the NUL exactly fills the five-byte component field.
const std::vector<std::string>& ComponentCodes() {
    static const std::vector<std::string> codes = {
        "S  Z", "S  N", "S  E", "L  Z", "L  N", "L  E", "AL Z", "AL N", "AL E", "AH Z", "AH N", "AH E",
        "A  Z", "A  N", "A  E", "BV Z", "BV N", "BV E", "BH Z", "BH N", "BH E", "B  Z", "B  N", "B  E",
        "SV Z", "SV N", "SV E", "SH Z", "SH N", "SH E", "LV Z", "LV N", "LV E", "S  R", "S  T", "L  R",
        "L  T", "AL R", "AL T", "AH R", "AH T", "A  R", "A  T", "BV R", "BV T", "SV R", "SV T",
    };
    return codes;
}

// These are only the choices offered; a file may hold another number of minutes, as the soundness
// test refuses only 0.
const std::vector<uint8_t>& MemoryMinuteChoices() {
    static const std::vector<uint8_t> minutes = {1, 2, 3, 4, 5, 7, 10, 13, 16, 20};
    return minutes;
}

namespace {
// Channel??.* as ever, and three digits for the numbers from 100 that the
// two-character pattern cannot see.
bool IsChannelDirName(const std::string& name) {
    if (WildcardMatch("Channel??.*", name)) return true;
    if (!WildcardMatch("Channel???.*", name)) return false;
    // The wildcards take any character, so the three are checked for digits: "Channel100" passes,
    // while "ChannelOld" stops at the 'O'.
    for (size_t i = 7; i < 10; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}
}  // namespace

ChannelList& Channels() {
    static ChannelList list;
    return list;
}

// Refills the one list in place: a reference to the list stays good, but indexes and references to
// entries from before do not.
void LoadChannels() {
    ChannelList& list = Channels();
    list.entries.clear();
    const std::string& channelsDir = Settings().channelsDir;
    for (const FoundEntry& e : FindEntries(channelsDir, "Channel*")) {
        if (!e.isDirectory || !IsChannelDirName(e.name)) continue;
        std::string dir = JoinPath(channelsDir, e.name);
        std::string cnf = FindNameNoCase(dir, "channel.cnf");
        if (cnf.empty()) {
            LogPost("Tremora: No 'channel.cnf' file found in '" + dir + "'. Channel will be ignored.", kLogWarning);
            continue;
        }
        // Skips instead of leaving the loop, so later directories without a configuration file are
        // still logged. The limit applies in the order the directories are found, before the sort.
        if (list.entries.size() >= static_cast<size_t>(kMaxChannels)) continue;
        // A file that cannot be read whole still lists the channel, with
        // whatever it held; the channel thread refuses to start on it.
        uint8_t bytes[kChannelCnfSize] = {};
        std::vector<uint8_t> file;
        ReadFileBytes(JoinPath(dir, cnf), file);
        // Bytes the file lacks stay zero. A 60-byte file still gives the trigger flag and up to
        // nine characters of the device name (bytes 51 to 59), with device channel 0.
        for (size_t i = 0; i < file.size() && i < kChannelCnfSize; ++i) bytes[i] = file[i];
        ChannelConfig c = DecodeChannelConfig(bytes);
        list.entries.push_back({e.name, c.triggerEnabled, c.deviceName, c.deviceChannel});
    }
    // By number, so that Channel100 follows Channel99: the list position and
    // the last entry stand for channel numbers.
    std::stable_sort(list.entries.begin(), list.entries.end(),
                     [](const ChannelListEntry& a, const ChannelListEntry& b) {
                         // Two names can give the same number, as "Channel07" and "Channel07.old"
                         // do because parsing stops at the dot; the name then settles the order.
                         unsigned na = ChannelNumberFromName(a.dirName), nb = ChannelNumberFromName(b.dirName);
                         return na != nb ? na < nb : a.dirName < b.dirName;
                     });
}

// Two digits are a minimum, not a limit: 7 gives "Channel07" and 100 gives "Channel100".
std::string ChannelDirName(unsigned number) {
    char name[24];
    std::snprintf(name, sizeof name, "Channel%02u", number);
    return name;
}

// Skips the seven letters of "Channel" without checking them. A name with nothing after them, or
// no digits there, gives 0, which no channel made by these rules uses.
unsigned ChannelNumberFromName(const std::string& dirName) {
    if (dirName.size() <= 7) return 0;
    return static_cast<unsigned>(std::strtoul(dirName.c_str() + 7, nullptr, 10));
}

// Compares with the exact name built from the number, so "channel07" or "Channel07.old" is not
// found for 7. The answer is a list position, or -1.
int FindChannelIndex(unsigned number) {
    const std::string name = ChannelDirName(number);
    const ChannelList& list = Channels();
    for (size_t i = 0; i < list.entries.size(); ++i)
        if (list.entries[i].dirName == name) return static_cast<int>(i);
    return -1;
}

// Goes by the list, not the disk, and returns the lowest gap. The highest number, 208, fits the
// byte and cannot be mistaken for the 255 that means none.
uint8_t FirstFreeChannelNumber() {
    for (unsigned n = 1; n <= static_cast<unsigned>(kMaxChannels); ++n)
        if (FindChannelIndex(n) < 0) return static_cast<uint8_t>(n);
    return kNoFreeChannelNumber;
}

std::string ChannelDirPath(const std::string& dirName) { return JoinPath(Settings().channelsDir, dirName); }
std::string RingBufferDirPath(const std::string& dirName) { return JoinPath(Settings().rngBufDir, dirName); }

namespace {
// Moves channel `from` to `to` in both trees; the ring-buffer directory only
// when the channel has one.
bool MoveChannel(unsigned from, unsigned to) {
    const ProgramSettings& s = Settings();
    bool ok = RenameInDir(s.channelsDir, ChannelDirName(from), ChannelDirName(to));
    // The call stands before "&& ok" so that the ring buffer is moved even when the first rename
    // failed.
    if (DirectoryExists(RingBufferDirPath(ChannelDirName(from))))
        ok = RenameInDir(s.rngBufDir, ChannelDirName(from), ChannelDirName(to)) && ok;
    return ok;
}
}  // namespace

// Recurses to the first gap before renaming, so each channel moves into a name already vacated.
// With 3, 4 and 6 present, a call for 3 renames 4 to 5, then 3 to 4, and leaves 6 alone.
bool ShiftChannelUp(unsigned n) {
    bool ok = true;
    if (n + 1 <= static_cast<unsigned>(kMaxChannels) && DirectoryExists(ChannelDirPath(ChannelDirName(n + 1))))
        ok = ShiftChannelUp(n + 1);
    return MoveChannel(n, n + 1) && ok;
}

// Needs a gap below n. With 3 removed from 1 to 5, a call for 5 finds 4, whose lower neighbour is
// missing, and renames 4 to 3, then 5 to 4. Without a gap the recursion reaches 1 and the result
// is false.
bool ShiftChannelDown(unsigned n) {
    if (n <= 1) return false;
    bool ok = true;
    if (DirectoryExists(ChannelDirPath(ChannelDirName(n - 1)))) ok = ShiftChannelDown(n - 1);
    return MoveChannel(n, n - 1) && ok;
}

// A directory that is already gone counts as success. rmdir takes only an empty directory, so
// anything left inside makes the result false.
bool RemoveDirectoryWithFiles(const std::string& dir) {
    if (!DirectoryExists(dir)) return true;
    return DeleteAllFiles(dir) && ::rmdir(dir.c_str()) == 0;
}

// The ring buffer is deleted even if the channel's directory could not be; a channel that has none
// does not fail for it.
bool RemoveChannelFiles(const std::string& dirName) {
    bool ok = RemoveDirectoryWithFiles(ChannelDirPath(dirName));
    return RemoveDirectoryWithFiles(RingBufferDirPath(dirName)) && ok;
}

}  // namespace tremora
