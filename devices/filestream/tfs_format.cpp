// Data files from another program. What the code lives with:
// - The header is text in fixed columns; its numbers are read like atoi (blanks
//   and a sign allowed, trailing junk ignored), and the bytes between fields
//   and after the quality digit up to byte 1060 mean nothing to us.
// - Only whole seconds count: a trailing part second is never read.
// - The file name's leading time orders the files; the header's time stamps
//   the data. Both normally agree, but only the header is trusted for data.
// - A channel's second whose first sample is 0x7FFFFFFF carries no data.
// - Writers that do not rename a finished file into place leave a file that
//   grows while we look at it; it is shorter than its header says.
#include "devices/filestream/tfs_format.h"

#include <cstdio>
#include <cstring>

#include "core/byteorder.h"
#include "platform/text.h"

namespace tremora {

bool ReadDecimalField(const uint8_t* field, size_t width, int& value) {
    size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\t')) ++i;
    bool negative = false;
    if (i < width && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    if (i == width || field[i] < '0' || field[i] > '9') return false;
    long v = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) v = v * 10 + (field[i] - '0');
    value = static_cast<int>(negative ? -v : v);
    return true;
}

bool ParseTfsHeader(const uint8_t* b, size_t size, TfsHeader& h) {
    if (size < kTfsHeaderSize) return false;
    int year, month, day, hour, minute, second, millisecond;
    bool numbers = ReadDecimalField(b + kTfsChannelsAt, kTfsChannelsWidth, h.channels) &&
                   ReadDecimalField(b + kTfsRateAt, kTfsRateWidth, h.rate) &&
                   ReadDecimalField(b + kTfsSamplesAt, kTfsSamplesWidth, h.samples) &&
                   ReadDecimalField(b + kTfsYearAt, 4, year) && ReadDecimalField(b + kTfsMonthAt, 2, month) &&
                   ReadDecimalField(b + kTfsDayAt, 2, day) && ReadDecimalField(b + kTfsHourAt, 2, hour) &&
                   ReadDecimalField(b + kTfsMinuteAt, 2, minute) &&
                   ReadDecimalField(b + kTfsSecondAt, 2, second) &&
                   ReadDecimalField(b + kTfsMillisecondAt, 3, millisecond);
    if (!numbers) return false;
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || millisecond < 0) return false;
    h.start = MakeTime(year, month, day, hour, minute, second, millisecond);
    h.quality = static_cast<char>(b[kTfsQualityAt]);
    return h.channels >= 1 && h.rate >= 1 && IsCalendarTime(h.start) && h.Seconds() >= 1 &&
           h.Seconds() <= kTfsMaxSeconds;
}

void EncodeTfsHeader(const TfsHeader& h, uint8_t* out) {
    std::memset(out, ' ', kTfsHeaderSize);
    char text[96];
    int n = std::snprintf(text, sizeof text, "%2d %4d %7d %04u%02u%02u%02u%02u%02u.%03u %c", h.channels, h.rate,
                          h.samples, h.start.year, h.start.month, h.start.day, h.start.hour, h.start.minute,
                          h.start.second, h.start.millisecond, h.quality);
    std::memcpy(out, text, static_cast<size_t>(n));
    out[kTfsHeaderSize - 2] = '\r';
    out[kTfsHeaderSize - 1] = '\n';
}

TfsFileState ClassifyTfsFile(const uint8_t* bytes, size_t available, uint64_t fileSize, TfsHeader& header) {
    if (available < kTfsHeaderSize || fileSize < kTfsHeaderSize) return TfsFileState::BeingWritten;
    if (!ParseTfsHeader(bytes, available, header)) return TfsFileState::BadHeader;
    return fileSize < header.FileSize() ? TfsFileState::BeingWritten : TfsFileState::Complete;
}

void DecodeTfsSecond(const TfsHeader& h, const uint8_t* bytes, int32_t* out) {
    size_t count = static_cast<size_t>(h.rate) * static_cast<size_t>(h.channels);
    for (size_t i = 0; i < count; ++i) out[i] = GetLE32s(bytes + 4 * i);
}

TfsFileState DecodeTfsFile(const uint8_t* bytes, size_t size, TfsHeader& header, std::vector<TfsSecond>& seconds) {
    seconds.clear();
    TfsFileState state = ClassifyTfsFile(bytes, size, size, header);
    if (state != TfsFileState::Complete) return state;
    for (uint32_t k = 0; k < header.Seconds(); ++k) {
        TfsSecond second;
        second.time = PlusSeconds(header.start, k);
        second.samples.resize(static_cast<size_t>(header.rate) * header.channels);
        DecodeTfsSecond(header, bytes + header.SecondOffset(k), second.samples.data());
        seconds.push_back(std::move(second));
    }
    return state;
}

std::vector<uint8_t> EncodeTfsFile(const TfsHeader& header, const std::vector<int32_t>& samples) {
    std::vector<uint8_t> bytes(kTfsHeaderSize + samples.size() * 4);
    EncodeTfsHeader(header, bytes.data());
    for (size_t i = 0; i < samples.size(); ++i)
        PutLE32(bytes.data() + kTfsHeaderSize + 4 * i, static_cast<uint32_t>(samples[i]));
    return bytes;
}

bool ParseTfsFileNameTime(const std::string& name, TimeStamp& time) {
    int year, month, day, hour, minute, second, millisecond = 0;
    if (!DigitsAt(name, 0, 4, year) || !DigitsAt(name, 4, 2, month) || !DigitsAt(name, 6, 2, day) ||
        !DigitsAt(name, 8, 2, hour) || !DigitsAt(name, 10, 2, minute) || !DigitsAt(name, 12, 2, second))
        return false;
    if (name.size() > 14 && !DigitsAt(name, 15, 3, millisecond)) millisecond = 0;
    time = MakeTime(year, month, day, hour, minute, second, millisecond);
    return IsCalendarTime(time);
}

std::string TfsFileName(const TimeStamp& t) {
    char name[48];
    std::snprintf(name, sizeof name, "%04u%02u%02u%02u%02u%02u_%03u.dat", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return name;
}

void EncodeTfsStatus(const TfsStatus& status, uint8_t* out) {
    PutLE16(out + kTfsStatusRemainingAt, status.secondsRemaining);
    EncodeTimeStamp(status.lastDelivered, out + kTfsStatusTimeAt);
}

TfsStatus DecodeTfsStatus(const uint8_t* in) {
    TfsStatus status;
    status.secondsRemaining = GetLE16(in + kTfsStatusRemainingAt);
    status.lastDelivered = DecodeTimeStamp(in + kTfsStatusTimeAt);
    return status;
}

bool TfsResumePoint(const TfsHeader& header, const TfsStatus& status, uint32_t& nextSecond, TimeStamp& nextTime) {
    if (status.secondsRemaining == 0 || status.secondsRemaining > header.Seconds()) return false;
    nextSecond = header.Seconds() - status.secondsRemaining;
    nextTime = PlusSeconds(status.lastDelivered, 1);
    return true;
}

}  // namespace tremora
