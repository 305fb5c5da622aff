/*
 * Packs a channel's ring settings and status into fixed byte records, derives the ring's geometry,
 * and names, writes, repairs and reads back its numbered data files. A file's state is told by its
 * name alone, so the naming functions and FoundRingFiles must agree on every position.
 * WriteRingFileHeader lays down the headers of a data file, and PatchRingFileHeader later
 * overwrites the window and sample count in place. For reading, ReadRingRuns picks files by the
 * spans ListRingFileSpans gives and decodes them whole, and CutRuns trims them to the sample.
 * Writers and readers share column numbers and byte offsets as plain constants, so a column moved
 * in one has to move in its counterparts.
 */
#include "ringbuffer/ring_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byteorder.h"
#include "core/files.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ringbuffer/record_file.h"
#include "ringbuffer/text_columns.h"

namespace tremora {

// The fields are packed without padding, which is why they are put one by one and the struct is
// not copied: 2 + 4 * 4 + 2 + 1 gives the 21 bytes of kRingBufferConfigSize. The out buffer must
// hold that many, and DecodeRingBufferConfig must use the same offsets.
void EncodeRingBufferConfig(const RingBufferConfig& c, uint8_t* out) {
    PutLE16(out + 0, c.days);
    PutLE32(out + 2, c.fileCount);
    PutLE32(out + 6, c.fileSize);
    PutLE32(out + 10, c.blocksPerFile);
    PutLE32(out + 14, c.samplesPerFile);
    PutLE16(out + 18, c.fileMinutes);
    out[20] = c.bytesPerSample;
}

RingBufferConfig DecodeRingBufferConfig(const uint8_t* in) {
    RingBufferConfig c;
    c.days = GetLE16(in + 0);
    c.fileCount = GetLE32(in + 2);
    c.fileSize = GetLE32(in + 6);
    c.blocksPerFile = GetLE32(in + 10);
    c.samplesPerFile = GetLE32(in + 14);
    c.fileMinutes = GetLE16(in + 18);
    c.bytesPerSample = in[20];
    return c;
}

// Two 32-bit fields and one 16-bit field fill exactly the ten bytes of kRingBufferStatusSize.
// WriteRingBufferStatus compares the file's length with this size, so a new field needs the
// constant raised as well.
void EncodeRingBufferStatus(const RingBufferStatus& s, uint8_t* out) {
    PutLE32(out + 0, s.lastFile);
    PutLE32(out + 4, s.bytesInFile);
    PutLE16(out + 8, s.sampleRate);
}

RingBufferStatus DecodeRingBufferStatus(const uint8_t* in) {
    RingBufferStatus s;
    s.lastFile = GetLE32(in + 0);
    s.bytesInFile = GetLE32(in + 4);
    s.sampleRate = GetLE16(in + 8);
    return s;
}

// The record goes through a local buffer, so config keeps its former values when the read fails.
// The decoded values are not range-checked here; RingChoicesValid does that for the three choices.
bool ReadRingBufferConfig(const std::string& channelDir, RingBufferConfig& config) {
    uint8_t bytes[kRingBufferConfigSize];
    if (!ReadWholeFile(JoinPath(channelDir, kRingBufferConfigName), bytes, sizeof bytes)) return false;
    config = DecodeRingBufferConfig(bytes);
    return true;
}

// Unlinks the old file before writing, so the record goes into a newly made file, unlike the
// status file, which is overwritten in place.
bool WriteRingBufferConfig(const std::string& channelDir, const RingBufferConfig& config) {
    uint8_t bytes[kRingBufferConfigSize];
    EncodeRingBufferConfig(config, bytes);
    std::string path = JoinPath(channelDir, kRingBufferConfigName);
    ::unlink(path.c_str());
    return WriteWholeFile(path, bytes, sizeof bytes);
}

bool ReadRingBufferStatus(const std::string& statusPath, RingBufferStatus& status) {
    uint8_t bytes[kRingBufferStatusSize];
    if (!ReadWholeFile(statusPath, bytes, sizeof bytes)) return false;
    status = DecodeRingBufferStatus(bytes);
    return true;
}

bool WriteRingBufferStatus(const std::string& statusPath, const RingBufferStatus& status) {
    uint8_t bytes[kRingBufferStatusSize];
    EncodeRingBufferStatus(status, bytes);
    int fd = OpenExclusive(statusPath, OpenMode::CreateReadWrite);
    if (fd < 0) return false;
    // Written after every block: the file keeps its size, and only a longer
    // (damaged) one is cut, which spares the file system a truncation each time.
    struct stat st{};
    // The conditions run in order and stop at the first failure: ten bytes at offset 0, then the
    // size, then a cut only if the size is not ten. The descriptor is closed whatever the outcome.
    bool ok = PWriteAll(fd, bytes, sizeof bytes, 0) && ::fstat(fd, &st) == 0 &&
              (st.st_size == static_cast<off_t>(sizeof bytes) || ::ftruncate(fd, sizeof bytes) == 0);
    CloseFile(fd);
    return ok;
}

// Reads days, fileMinutes and bytesPerSample from c, so these must be set first. With 1 day, 10
// minutes, 4 bytes, blocks of 1000 ms and 100 samples per block it gives 600 blocks, 60000
// samples, 240000 + 2112 = 242112 bytes and 144 files.
void ComputeRingGeometry(uint16_t blockLengthMs, uint16_t samplesPerBlock, RingBufferConfig& c) {
    // Both values are divisors below. Without them the ring has no files, and the file size is the
    // bare overhead of 2112 bytes.
    if (blockLengthMs == 0 || c.fileMinutes == 0) {
        c.blocksPerFile = c.samplesPerFile = c.fileCount = 0;
        c.fileSize = kRingFileOverhead;
        return;
    }
    // Only whole blocks count, so a file may cover slightly less than fileMinutes when the block
    // length does not divide it evenly.
    c.blocksPerFile = static_cast<uint32_t>(std::trunc((c.fileMinutes * 60.0) / (blockLengthMs * 0.001)));
    c.samplesPerFile = samplesPerBlock * c.blocksPerFile;
    c.fileSize = c.bytesPerSample * c.samplesPerFile + kRingFileOverhead;
    // Integer division drops the part of a day that fills no whole file: one day of 7-minute files
    // gives 205 files, which cover 1435 of the 1440 minutes.
    c.fileCount = (c.days * 1440u) / c.fileMinutes;
}

bool RingChoicesValid(const RingBufferConfig& c) {
    return c.days >= 1 && c.days <= 365 && c.fileMinutes >= 1 && c.fileMinutes <= 60 &&
           (c.bytesPerSample == 2 || c.bytesPerSample == 4);
}

// The status value 0 of a new ring leads to file 1 without a special case. Using >= also brings a
// number beyond the ring back to 1, as after the ring was made shorter.
uint32_t NextRingFile(uint32_t n, uint32_t fileCount) { return n >= fileCount ? 1 : n + 1; }

// Five digits with leading zeros keep the number at positions 1 to 5, where FoundRingFiles looks
// for it, and let FindRingFile search by prefix.
std::string RingFileBaseName(uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "R%05u", number);
    return text;
}

std::string RingFileInUseName(uint32_t number) { return RingFileBaseName(number) + kRingFileInUseSuffix; }

// Builds the name that FinalNameSpan takes apart again, with start and duration at fixed
// positions. The station is padded to five characters and the blanks then become underscores, so a
// code ABC ends up as ABC__.
std::string RingFileFinalName(const RingFileInfo& info) {
    char station[6], component[5];
    GetText(reinterpret_cast<const uint8_t*>(info.station), 5, station);
    GetText(reinterpret_cast<const uint8_t*>(info.component), 4, component);
    const TimeStamp& t = info.start;
    char text[128];
    std::snprintf(text, sizeof text, "%s-%04d-%02d-%02d-%02d%02d-%02d-%06d-%1d-%-5.5s-%s",
                  RingFileBaseName(info.number).c_str(), t.year, t.month, t.day, t.hour, t.minute, t.second,
                  static_cast<int>(info.duration), info.timeQuality, station, component);
    std::string name = text;
    // Codes come from configuration files; a slash must not turn the name into a path.
    for (char& ch : name)
        if (ch == ' ' || ch == '/') ch = '_';
    return name;
}

// The pattern is the base name plus anything, so it matches the file in whichever state it is. If
// several files bear the number, the first one the directory gives wins, and name stays unchanged
// when there is none.
bool FindRingFile(const std::string& ringDir, uint32_t number, std::string& name) {
    for (const FoundEntry& e : FindEntries(ringDir, RingFileBaseName(number) + "*")) {
        if (e.isDirectory) continue;
        name = e.name;
        return true;
    }
    return false;
}

namespace {

// "R00001-2003-01-15-1230-45-000600-...": the start and the whole seconds of
// data a finished file's name gives.
bool FinalNameSpan(const std::string& name, TimeStamp& start, uint32_t& duration) {
    // The number takes positions 0 to 5, the year 7 to 10, hour and minute together 18 to 21 and
    // the duration 26 to 31, hence at least 32 characters. What follows, time quality and codes,
    // is not examined.
    int year, month, day, hour, minute, second, seconds;
    if (name.size() < 32 || name[6] != '-' || name[11] != '-' || name[14] != '-' || name[17] != '-' ||
        name[22] != '-' || name[25] != '-')
        return false;
    if (!DigitsAt(name, 7, 4, year) || !DigitsAt(name, 12, 2, month) || !DigitsAt(name, 15, 2, day) ||
        !DigitsAt(name, 18, 2, hour) || !DigitsAt(name, 20, 2, minute) || !DigitsAt(name, 23, 2, second) ||
        !DigitsAt(name, 26, 6, seconds))
        return false;
    start = MakeTime(year, month, day, hour, minute, second);
    duration = static_cast<uint32_t>(seconds);
    return true;
}

// The entries of a ring directory's files by number (1 to fileCount), in
// the order the directory gives them; names that are no ring file's are left out.
std::vector<std::pair<uint32_t, RingFileEntry>> FoundRingFiles(const std::string& ringDir, uint32_t fileCount) {
    // A number above fileCount is dropped here, which lets ListRingFiles use it as an index
    // without a further check.
    std::vector<std::pair<uint32_t, RingFileEntry>> found;
    for (const FoundEntry& e : FindEntries(ringDir, "R*")) {
        int number;
        if (e.isDirectory || !DigitsAt(e.name, 1, 5, number) || number < 1 || uint32_t(number) > fileCount) continue;
        RingFileEntry entry;
        entry.name = e.name;
        // The exact names must be compared before FinalNameSpan is tried: the in-use suffix is
        // laid out like a finished name with zeros in each field, so it would otherwise pass as
        // finished with month 0.
        if (e.name == RingFileBaseName(uint32_t(number))) entry.state = RingFileState::Fresh;
        else if (e.name == RingFileInUseName(uint32_t(number))) entry.state = RingFileState::InUse;
        else if (FinalNameSpan(e.name, entry.start, entry.duration)) entry.state = RingFileState::Finished;
        else continue;
        found.emplace_back(uint32_t(number), std::move(entry));
    }
    return found;
}

}  // namespace

std::vector<RingFileEntry> ListRingFiles(const std::string& ringDir, uint32_t fileCount) {
    // One element more than there are files, so that a file's number is its index and R00001 sits
    // at files[1].
    std::vector<RingFileEntry> files(size_t(fileCount) + 1);
    for (auto& [number, entry] : FoundRingFiles(ringDir, fileCount)) {
        RingFileEntry& listed = files[number];
        if (listed.state == RingFileState::Missing) listed = std::move(entry);  // FindRingFile takes the first as well
    }
    return files;
}

bool ReadRingFileDataLength(const std::string& path, uint32_t& bytes) {
    int fd = OpenExclusive(path, OpenMode::Read);
    if (fd < 0) return false;
    uint8_t field[4];
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, field, 4, kRingHeaderBytes) == 4;
    CloseFile(fd);
    if (!ok) return false;
    bytes = GetLE32(field);
    // Adds in 64 bits, because a damaged length near the 32-bit limit would wrap around and seem
    // to fit. The 4 is the trailing length field. When this test fails, bytes has already been
    // set.
    return uint64_t(kRingFirstSampleOffset) + bytes + 4 <= uint64_t(st.st_size);
}

namespace {

double SecondsOf(const TimeStamp& t) { return t.second + t.millisecond * 0.001; }

// Cut digits would state a count ten times too small; the largest count that fits is nearer.
uint32_t FittingSampleCount(uint32_t samples) { return samples > kMaxSamplesPerFile ? kMaxSamplesPerFile : samples; }

}  // namespace

// Fills exactly 80 characters; unused columns stay blank. The year is counted from 1900, so 2003
// is written as 103, and ReadHeaderStart adds the 1900 back. That function reads these same
// columns.
void FormatMainHeaderRecord1(char* text, const std::string& networkName, const TimeStamp& start,
                             double windowSeconds) {
    std::memset(text, ' ', kMainHeaderChars);
    PlaceText(text, 1, 29, networkName.c_str());
    text[32] = '1';
    PlaceFormatted(text, 33, 3, "%03d", start.year - 1900);
    PlaceFormatted(text, 37, 3, "%3d", DayOfYear(start));
    PlaceFormatted(text, 41, 2, "%2d", static_cast<int>(start.month));
    PlaceFormatted(text, 44, 2, "%2d", static_cast<int>(start.day));
    PlaceFormatted(text, 47, 2, "%2d", static_cast<int>(start.hour));
    PlaceFormatted(text, 50, 2, "%2d", static_cast<int>(start.minute));
    PlaceFormatted(text, 53, 6, "%6.3f", SecondsOf(start));
    PlaceFormatted(text, 60, 9, "%9.3f", windowSeconds);
}

// Fills all 1040 characters, using only those up to column 76. ParseChannelHeader reads the same
// columns back, and PatchRingFileHeader overwrites the sample count at column 44.
void FormatChannelHeader(char* text, const char* station, const char* component, const TimeStamp& start,
                         int timeQuality, double sampleRate, uint32_t samples, uint8_t bytesPerSample) {
    std::memset(text, ' ', kChannelHeaderChars);
    PlaceText(text, 0, 5, station);
    PlaceText(text, 5, 4, component);
    PlaceFormatted(text, 9, 3, "%03d", start.year - 1900);
    PlaceFormatted(text, 13, 3, "%3d", DayOfYear(start));
    PlaceFormatted(text, 17, 2, "%2d", static_cast<int>(start.month));
    PlaceFormatted(text, 20, 2, "%2d", static_cast<int>(start.day));
    PlaceFormatted(text, 23, 2, "%2d", static_cast<int>(start.hour));
    PlaceFormatted(text, 26, 2, "%2d", static_cast<int>(start.minute));
    if (timeQuality >= 0) PlaceFormatted(text, 28, 1, "%1d", timeQuality);
    PlaceFormatted(text, 29, 6, "%6.3f", SecondsOf(start));
    PlaceFormatted(text, 36, 7, "%7.2f", sampleRate);
    PlaceFormatted(text, 44, 6, "%6d", static_cast<int>(FittingSampleCount(samples)));
    // ParseChannelHeader takes a 2 here as 16-bit samples and anything else, a blank included, as
    // 32-bit.
    if (bytesPerSample) text[76] = static_cast<char>('0' + bytesPerSample % 10);
}

// Writes the twelve main-header records and the channel header in file order. A failed main-header
// record does not stop the later ones, but the result is then 0. Window and sample count are
// provisional until PatchRingFileHeader sets them.
int WriteRingFileHeader(RecordFile& file, const std::string& networkName, const char* station,
                        const char* component, const TimeStamp& start, uint8_t timeQuality,
                        double windowSeconds, uint16_t sampleRate, uint32_t samplesPerFile,
                        uint8_t bytesPerSample) {
    int ok = 1;
    char record[kMainHeaderChars];
    FormatMainHeaderRecord1(record, networkName, start, windowSeconds);
    if (!file.WriteRecord(kMainHeaderChars, record)) ok = 0;

    std::memset(record, ' ', sizeof record);
    if (!file.WriteRecord(kMainHeaderChars, record)) ok = 0;

    char entry[kMainHeaderChars];
    std::memset(entry, ' ', sizeof entry);
    PlaceText(entry, 1, 4, station);
    PlaceText(entry, 5, 4, component);
    // The station has only columns 1 to 4 here because the component starts at 5; a fifth
    // character goes behind the component, at column 9.
    if (std::strlen(station) >= 5) entry[9] = station[4];
    std::memcpy(entry + 10, "   0.00", 7);
    PlaceFormatted(entry, 18, 8, "%8.2f", windowSeconds);
    if (!file.WriteRecord(kMainHeaderChars, entry)) ok = 0;

    // Records 4 to 12 are the nine blank ones that complete the twelve. The third record was built
    // in a buffer of its own, so record is still blank here.
    for (int k = 4; k <= kMainHeaderRecords; ++k)
        if (!file.WriteRecord(kMainHeaderChars, record)) ok = 0;

    char channel[kChannelHeaderChars];
    FormatChannelHeader(channel, station, component, start, timeQuality, sampleRate, samplesPerFile,
                        bytesPerSample);
    if (!file.WriteRecord(kChannelHeaderChars, channel)) return 0;
    return ok;
}

// Overwrites three fields without touching their surroundings, writing exactly each column's
// width. The offsets count the 4-byte length before each record and hold only while the header
// layout does. Returns 1 on success, 0 otherwise.
int PatchRingFileHeader(const std::string& path, uint32_t samples, double windowSeconds) {
    int fd = OpenExclusive(path, OpenMode::ReadWrite);
    if (fd < 0) return 0;
    char field[16];
    std::memset(field, ' ', sizeof field);
    PlaceFormatted(field, 0, 9, "%9.3f", windowSeconds);
    // The window of main-header record 1: 4 bytes of length field plus column 60 make 64.
    bool ok = PWriteAll(fd, field, 9, 64);
    std::memset(field, ' ', sizeof field);
    PlaceFormatted(field, 0, 8, "%8.2f", windowSeconds);
    // The window of record 3: two records of 88 bytes, 4 bytes of length field and column 18 make
    // 198.
    ok = ok && PWriteAll(fd, field, 8, 198);
    std::memset(field, ' ', sizeof field);
    PlaceFormatted(field, 0, 6, "%6d", static_cast<int>(FittingSampleCount(samples)));
    // The sample count of the channel header: twelve records of 88 bytes are 1056, plus 4 and
    // column 44 make 1104.
    ok = ok && PWriteAll(fd, field, 6, 1104);
    // A file is named finished only after this reached the disk.
    ok = ok && ::fdatasync(fd) == 0;
    CloseFile(fd);
    return ok ? 1 : 0;
}

int CloseInterruptedRecord(const std::string& path, uint32_t bytes) {
    int fd = OpenExclusive(path, OpenMode::ReadWrite);
    if (fd < 0) return 0;
    uint8_t leading[4], trailing[4];
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    // The record is whole when the leading length, at byte 2104, points to a trailing field of
    // equal value. A damaged length that points past the end makes the second read fall short,
    // which counts as not whole.
    bool whole = ok && ::pread(fd, leading, 4, kRingHeaderBytes) == 4 &&
                 ::pread(fd, trailing, 4, int64_t(kRingFirstSampleOffset) + GetLE32(leading)) == 4 &&
                 GetLE32(trailing) == GetLE32(leading);
    // For 4000 sample bytes the file must hold at least 2112 + 4000 = 6112 bytes, and the length
    // goes to bytes 2104 and 6108. A file too short for that is left alone, and the result is
    // still 1.
    if (ok && !whole && uint64_t(kRingFileOverhead) + bytes <= uint64_t(st.st_size)) {
        PutLE32(leading, bytes);
        ok = PWriteAll(fd, leading, 4, kRingHeaderBytes) && PWriteAll(fd, leading, 4, kRingFirstSampleOffset + bytes);
    }
    CloseFile(fd);
    return ok ? 1 : 0;
}

namespace {

// Both columns are inclusive, so 33 to 35 gives three characters. Blank or unreadable columns give
// 0, which is how an unset month is recognized later.
long ColumnsAsInteger(const char* text, int from, int to) {
    std::string part(text + from, static_cast<size_t>(to - from + 1));
    return std::strtol(part.c_str(), nullptr, 10);
}

// The text of a damaged column can parse as infinity or not-a-number; both become 0 so that the
// range checks of the callers work.
double ColumnsAsDouble(const char* text, int from, int to) {
    std::string part(text + from, static_cast<size_t>(to - from + 1));
    double v = std::strtod(part.c_str(), nullptr);
    return std::isfinite(v) ? v : 0.0;
}

// Out-of-range values become 0 instead of being cut to 16 bits, where 65537 would turn into a
// plausible 1.
uint16_t Field16(long v) { return v < 0 || v > 65535 ? 0 : static_cast<uint16_t>(v); }

}  // namespace

namespace {

// Main-header record 1 of a data file: its start (with the seconds column as
// written, fractions included) and its window. False when the file is
// shorter than the record; framed tells whether its length field is there.
struct HeaderStart {
    TimeStamp start;
    double seconds = 0;
    double window = 0;
    bool framed = false;
};

// Reads one record with its frame: 4 bytes of length, 80 of text, 4 of length. The seconds go only
// into h.seconds and not into h.start, so callers have to add them themselves. Values are taken as
// found and not checked for being a real date.
bool ReadHeaderStart(const std::string& path, HeaderStart& h) {
    uint8_t bytes[kMainHeaderChars + 8];
    if (!ReadWholeFile(path, bytes, sizeof bytes)) return false;
    char text[kMainHeaderChars + 1];
    std::memcpy(text, bytes + 4, kMainHeaderChars);
    // A zero byte would end the number parsing early; as a blank it is skipped in front of the
    // digits.
    for (char& ch : text)
        if (ch == 0) ch = ' ';
    text[kMainHeaderChars] = 0;
    h.start.year = Field16(ColumnsAsInteger(text, 33, 35) + 1900);
    h.start.month = Field16(ColumnsAsInteger(text, 41, 42));
    h.start.day = Field16(ColumnsAsInteger(text, 44, 45));
    h.start.hour = Field16(ColumnsAsInteger(text, 47, 48));
    h.start.minute = Field16(ColumnsAsInteger(text, 50, 51));
    h.seconds = ColumnsAsDouble(text, 53, 58);
    h.window = ColumnsAsDouble(text, 60, 68);
    h.framed = GetLE32(bytes) == kMainHeaderChars;
    return true;
}

}  // namespace

// Start and duration are cleared first, so an unreadable file leaves month 0, which
// ListRingFileSpans tests. The other members of info are not touched.
void ReadRingFileStart(const std::string& path, RingFileInfo& info) {
    info.start = TimeStamp{};
    info.duration = 0;
    HeaderStart h;
    if (!ReadHeaderStart(path, h)) return;
    info.start = h.start;
    // A damaged column may hold a number far beyond any integer (1e99).
    double second = std::trunc(h.seconds);
    info.start.second = second >= 0 && second <= 65535 ? static_cast<uint16_t>(second) : 0;
    info.start.millisecond = 0;
    // The fraction is dropped, so a window of 600.999 gives 600. The upper limit keeps the
    // conversion within 32 bits.
    double duration = std::trunc(h.window);
    info.duration = duration > 0 && duration < 4.0e9 ? static_cast<uint32_t>(duration) : 0;
}

// A start of 12:30:45.250 with a window of 600 seconds and blocks of 1000 ms gives 12:40:44.250.
// last is set only on success.
bool ReadRingFileLastBlock(const std::string& path, uint16_t blockDurationMs, TimeStamp& last) {
    HeaderStart h;
    if (!ReadHeaderStart(path, h) || !h.framed) return false;
    const TimeStamp& start = h.start;
    // A blank year column reads as 1900 and is refused by the limit of 1901. Seconds up to just
    // below 61 are let through, which leaves room for a leap second.
    if (start.year < 1901 || start.month < 1 || start.month > 12 || start.day < 1 || start.day > 31 ||
        start.hour > 23 || start.minute > 59 || h.seconds < 0 || h.seconds >= 61 || h.window <= 0 || h.window > 1e8)
        return false;
    // Seconds and window are rounded to whole milliseconds before they become microseconds, so the
    // inexact binary form of a decimal such as 45.007 cannot shift the result.
    int64_t micros = TimeStampToMicros(start) + static_cast<int64_t>(std::llround(h.seconds * 1000)) * 1000 +
                     static_cast<int64_t>(std::llround(h.window * 1000)) * 1000 - int64_t(blockDurationMs) * 1000;
    last = MicrosToTimeStamp(micros);
    return true;
}

// Afterwards only the first 2 * count bytes are valid and the rest keeps old data, so the caller
// must use the halved length. A value of 40000 becomes 32767.
void ClipTo16Bit(uint8_t* samples, uint32_t count) {
    // Ascending order is safe: sample i is read from 4i before 2i is written.
    for (uint32_t i = 0; i < count; ++i) {
        int32_t v = GetLE32s(samples + 4 * i);
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        PutLE16(samples + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
}

namespace {

int Number(const std::string& text, size_t at, size_t width) {
    if (at + width > text.size()) return -1;
    std::string f = text.substr(at, width);
    return std::atoi(f.c_str());
}

}  // namespace

// Fills run as it goes, so a false result can leave it partly changed; its samples are not
// touched. The year is not checked. The 77 characters are needed because column 76 is the last one
// read.
bool ParseChannelHeader(const std::string& h, SampleRun& run, int& bytesPerSample) {
    if (h.size() < 77) return false;
    auto trim = [](std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        return s;
    };
    // The station loses its padding, while the component keeps all four characters, blanks
    // included. Code that compares the two fields has to allow for that.
    run.station = trim(h.substr(0, 5));
    run.component = h.substr(5, 4);
    int year = Number(h, 9, 3) + 1900, month = Number(h, 17, 2), day = Number(h, 20, 2);
    int hour = Number(h, 23, 2), minute = Number(h, 26, 2);
    double seconds = std::atof(h.substr(29, 6).c_str());
    run.sampleRate = std::atof(h.substr(36, 7).c_str());
    // A rate of zero or less is refused because RunSampleTime divides by it.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        seconds < 0 || seconds >= 61 || run.sampleRate <= 0)
        return false;
    // The stamp stops at the minute, and the seconds are added as microseconds, which keeps their
    // fraction: 45.250 adds 45250000.
    run.start = SeedTimeFromStamp(MakeTime(year, month, day, hour, minute)) +
                static_cast<SeedTime>(std::llround(seconds * 1e6));
    bytesPerSample = h[76] == '2' ? 2 : 4;
    return true;
}

// A partial sample at the end is dropped: 10 bytes at width 4 give the samples at 0 and 4. The
// width must be 2 or 4, as ParseChannelHeader delivers it.
void AppendSamples(const uint8_t* data, uint32_t length, int bytesPerSample, std::vector<int32_t>& out) {
    for (uint32_t i = 0; i + bytesPerSample <= length; i += bytesPerSample)
        out.push_back(bytesPerSample == 2 ? GetLE16s(data + i) : GetLE32s(data + i));
}

namespace {

// The time of a ring file's first sample from its channel header; 0 when unreadable.
SeedTime RunStart(const std::string& path) {
    std::vector<uint8_t> b(kRingHeaderBytes);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool read = fd >= 0 && ::pread(fd, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size());
    if (fd >= 0) ::close(fd);
    SampleRun run;
    int bytesPerSample;
    // The last four of the 2104 header bytes are the channel record's trailing length. Only if it
    // says 1040 does the text lie where it is cut out below, at bytes 1060 to 2099.
    if (!read || GetLE32(&b[kRingHeaderBytes - 4]) != kChannelHeaderChars) return 0;
    std::string header(b.begin() + kRingHeaderBytes - 4 - kChannelHeaderChars, b.begin() + kRingHeaderBytes - 4);
    return ParseChannelHeader(header, run, bytesPerSample) ? run.start : 0;
}

}  // namespace

std::vector<RingFileSpan> ListRingFileSpans(const std::string& ringDir) {
    // Only the files that are there, in the order of their numbers, as a list
    // of every possible number would give them, at a fraction of its cost.
    std::vector<std::pair<uint32_t, RingFileEntry>> found = FoundRingFiles(ringDir, kMaxRingFiles);
    // The sort must be stable: files with the same number keep the directory's order, so the skip
    // below retains the one that ListRingFiles would choose.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RingFileSpan> files;
    for (size_t i = 0; i < found.size(); ++i) {
        // Compares with the previous entry found, not the previous one listed, so a fresh first
        // file also suppresses the later ones of its number.
        if (i > 0 && found[i].first == found[i - 1].first) continue;  // the first of a number, as above
        const RingFileEntry& e = found[i].second;
        // Fresh files were never written.
        if (e.state != RingFileState::InUse && e.state != RingFileState::Finished) continue;
        RingFileSpan f;
        f.path = JoinPath(ringDir, e.name);
        if (e.state == RingFileState::InUse) {
            // Its main header gets its times only when it is finished: the
            // channel header's time of the first sample says where it begins.
            RingFileInfo info;
            ReadRingFileStart(f.path, info);
            // A header month of 0 means no start was written there. If the channel header is
            // unreadable too, the start is 0 and the file is listed all the same, ahead of files
            // with later starts.
            f.start = info.start.month ? SeedTimeFromStamp(info.start) : RunStart(f.path);
            f.end = INT64_MAX;
        } else {
            if (e.start.month < 1 || e.start.month > 12) continue;
            f.start = SeedTimeFromStamp(e.start);
            // The name keeps whole seconds: the file may begin up to a second later and run a second longer.
            f.end = f.start + (static_cast<SeedTime>(e.duration) + 2) * 1000000;
        }
        files.push_back(std::move(f));
    }
    // Number order is not time order once the ring has wrapped: a rewritten R00001 is newer than
    // the file with the highest number.
    std::sort(files.begin(), files.end(), [](const RingFileSpan& a, const RingFileSpan& b) { return a.start < b.start; });
    return files;
}

// The 2112 bytes demanded first cover both headers and the two length fields, so the fixed offsets
// below lie within b. A file without samples also gives false.
bool ReadRingRun(const std::string& path, SampleRun& run) {
    std::vector<uint8_t> b;
    if (!ReadFileBytes(path, b) || b.size() < kRingFileOverhead) return false;
    // Only the leading length decides how much is read. Since an append updates it last, a record
    // caught in the middle of one still yields the samples from before.
    uint32_t length = GetLE32(&b[kRingHeaderBytes]);
    if (GetLE32(&b[kRingHeaderBytes - 4]) != kChannelHeaderChars || uint64_t(kRingFirstSampleOffset) + length > b.size())
        return false;
    int bytesPerSample;
    std::string header(b.begin() + kRingHeaderBytes - 4 - kChannelHeaderChars, b.begin() + kRingHeaderBytes - 4);
    if (!ParseChannelHeader(header, run, bytesPerSample)) return false;
    run.samples.clear();
    AppendSamples(&b[kRingFirstSampleOffset], length, bytesPerSample, run.samples);
    return !run.samples.empty();
}

// Returns whole files, so the runs can reach beyond the limits; CutRuns does the exact trimming.
// Files that cannot be read are left out without notice.
std::vector<SampleRun> ReadRingRuns(const std::string& ringDir, SeedTime from, SeedTime to) {
    std::vector<SampleRun> runs;
    for (const RingFileSpan& f : ListRingFileSpans(ringDir)) {
        // The span is widened by two seconds on each side, since it may rest on whole seconds. The
        // open limits are tested first because subtracting from INT64_MIN or adding to INT64_MAX
        // would overflow.
        if ((from != INT64_MIN && f.end < from - 2000000) || (to != INT64_MAX && f.start > to + 2000000)) continue;
        SampleRun run;
        if (ReadRingRun(f.path, run)) runs.push_back(std::move(run));
    }
    // The spans were sorted by starts that may be whole seconds; the channel headers give finer
    // ones, so the order is settled again.
    std::sort(runs.begin(), runs.end(), [](const SampleRun& a, const SampleRun& b) { return a.start < b.start; });
    return runs;
}

// Each time is computed from the start and not from the previous sample, so rounding errors do not
// add up: at 30 samples per second, samples 1, 2 and 30 lie at 33333, 66667 and 1000000
// microseconds.
SeedTime RunSampleTime(const SampleRun& r, size_t index) {
    return r.start + static_cast<SeedTime>(std::llround(static_cast<double>(index) * 1e6 / r.sampleRate));
}

// Runs with no sample in the window are dropped, and the input stays unchanged. INT64_MIN does not
// serve as an open end here, unlike in ReadRingRuns, because the start is subtracted from the
// limit as an integer.
std::vector<SampleRun> CutRuns(const std::vector<SampleRun>& runs, SeedTime from, SeedTime to) {
    std::vector<SampleRun> cut;
    for (const SampleRun& r : runs) {
        size_t first = 0, last = r.samples.size();
        if (r.sampleRate > 0) {
            // Straight to the window's first sample, then checked on the rounded times.
            double at = std::floor(static_cast<double>(from - r.start) * r.sampleRate / 1e6);
            if (at > 1) first = std::min(last, static_cast<size_t>(at - 1));
            double end = std::ceil(static_cast<double>(to - r.start) * r.sampleRate / 1e6) + 1;
            // A window that ends before the run gives a negative number, which must not be
            // converted to an unsigned index.
            if (end < 0) end = 0;
            // last never falls below first, so the two loops below and the difference between them
            // stay valid.
            if (end < static_cast<double>(last)) last = std::max(first, static_cast<size_t>(end));
        }
        while (first < last && RunSampleTime(r, first) < from) ++first;
        while (last > first && RunSampleTime(r, last - 1) >= to) --last;
        if (first == last) continue;
        SampleRun piece = r;
        // The new start is the rounded time of the first sample kept, not the window's own limit,
        // so the piece stays on the original run's sample times.
        piece.start = RunSampleTime(r, first);
        piece.samples.assign(r.samples.begin() + first, r.samples.begin() + last);
        cut.push_back(std::move(piece));
    }
    return cut;
}

}  // namespace tremora
