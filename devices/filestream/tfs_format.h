#pragma once
// Data files dropped into the incoming directory by another program, the
// status file kept beside the file being read, and the file names that order
// them. Pure codecs: bytes in, values out; no file, thread or clock here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

constexpr size_t kTfsHeaderSize = 1060;
constexpr int32_t kTfsNoData = 0x7FFFFFFF;  // first sample of a channel's second without data
constexpr int kTfsMaxChannels = 99;         // two header characters
constexpr int kTfsMaxRate = 9999;           // four header characters
constexpr int kTfsMaxSamples = 9999999;     // seven header characters
constexpr uint32_t kTfsMaxSeconds = 65535;  // what the status file can count

// Field offsets and widths of the text header.
constexpr size_t kTfsChannelsAt = 0, kTfsChannelsWidth = 2;
constexpr size_t kTfsRateAt = 3, kTfsRateWidth = 4;
constexpr size_t kTfsSamplesAt = 8, kTfsSamplesWidth = 7;
constexpr size_t kTfsYearAt = 16, kTfsMonthAt = 20, kTfsDayAt = 22, kTfsHourAt = 24, kTfsMinuteAt = 26,
                 kTfsSecondAt = 28, kTfsMillisecondAt = 31, kTfsQualityAt = 35;

struct TfsHeader {
    int channels = 0;
    int rate = 0;
    int samples = 0;  // per channel
    TimeStamp start;  // first sample, UTC
    char quality = '1';

    uint32_t Seconds() const { return rate > 0 && samples > 0 ? static_cast<uint32_t>(samples / rate) : 0; }
    bool Synchronised() const { return quality != '0'; }
    size_t SecondBytes() const { return static_cast<size_t>(rate) * static_cast<size_t>(channels) * 4; }
    // Offset of second k (0-based) of the file.
    uint64_t SecondOffset(uint32_t k) const { return kTfsHeaderSize + uint64_t(k) * SecondBytes(); }
    uint64_t FileSize() const { return SecondOffset(Seconds()); }
};

// Reads a decimal field the way the writing program's readers do: leading
// blanks and a sign allowed, reading stops at the first non-digit. False when
// the field holds no digit at all.
bool ReadDecimalField(const uint8_t* field, size_t width, int& value);

// False when the header cannot be parsed: a number missing, a time that is
// not a calendar time, no channel, no rate, or not one whole second (or more
// seconds than a status file can count).
bool ParseTfsHeader(const uint8_t* bytes, size_t size, TfsHeader& header);
void EncodeTfsHeader(const TfsHeader& header, uint8_t* out);  // kTfsHeaderSize bytes

enum class TfsFileState {
    Complete,      // header parsed and every second present
    BeingWritten,  // shorter than its header says (or than a header): try again later
    BadHeader,     // header cannot be parsed: leave it alone
};
// Classifies a file from its first bytes and its size on disk.
TfsFileState ClassifyTfsFile(const uint8_t* bytes, size_t available, uint64_t fileSize, TfsHeader& header);

// One second of a file: samples[c * rate + i] is sample i of channel c (0-based).
struct TfsSecond {
    TimeStamp time;
    std::vector<int32_t> samples;
    const int32_t* Channel(int c, int rate) const { return samples.data() + static_cast<size_t>(c) * rate; }
    bool ChannelHasData(int c, int rate) const { return *Channel(c, rate) != kTfsNoData; }
};
// Decodes the header.SecondBytes() bytes of one second into out (rate x channels samples).
void DecodeTfsSecond(const TfsHeader& header, const uint8_t* bytes, int32_t* out);
// A whole file: header and every second with its time. Same states as ClassifyTfsFile.
TfsFileState DecodeTfsFile(const uint8_t* bytes, size_t size, TfsHeader& header, std::vector<TfsSecond>& seconds);
// Encodes a file; samples as in TfsSecond, one second after the other.
std::vector<uint8_t> EncodeTfsFile(const TfsHeader& header, const std::vector<int32_t>& samples);

// Name times: YYYYMMDDhhmmss, then one character and three digits of
// milliseconds (0 milliseconds when they are missing). False when the name
// does not begin with a calendar time.
bool ParseTfsFileNameTime(const std::string& name, TimeStamp& time);
// The name the station's own writer gives a file: YYYYMMDDhhmmss_mmm.dat.
std::string TfsFileName(const TimeStamp& start);

constexpr const char* kTfsInProcessName = "InProcess.dat";
constexpr const char* kTfsStatusName = "Tremora.sts";

// Tremora.sts: seconds still to be read from InProcess.dat and the time of the
// last second delivered.
constexpr size_t kTfsStatusSize = 18;
constexpr size_t kTfsStatusRemainingAt = 0;
constexpr size_t kTfsStatusTimeAt = 2;
struct TfsStatus {
    uint16_t secondsRemaining = 0;
    TimeStamp lastDelivered;
};
void EncodeTfsStatus(const TfsStatus& status, uint8_t* out);
TfsStatus DecodeTfsStatus(const uint8_t* in);

// Where reading resumes in InProcess.dat: the first second not yet delivered.
// False when the status does not fit the file (more seconds remaining than it holds).
bool TfsResumePoint(const TfsHeader& header, const TfsStatus& status, uint32_t& nextSecond, TimeStamp& nextTime);

}  // namespace tremora
