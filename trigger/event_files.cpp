/*
 * Names, writes and reads back the files of an event. A writer creates a hidden temporary file,
 * fills it through WriteEventWaveform or with the lines of SFileLines, and PublishEventFile then
 * claims the final name without replacing an existing file. WriteEventWaveform sends the main
 * header first and then two records per channel, its header and its samples, taken straight from
 * the channel's block memory. ReadEventRuns walks the same layout, so the record counts and the
 * 4-byte sample size must change in both together. The only shared state is the atomic count of
 * published files.
 */
#include "trigger/event_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/byteorder.h"
#include "core/files.h"
#include "ringbuffer/record_file.h"
#include "ringbuffer/ring_files.h"
#include "devices/framework/sample_block.h"

namespace tremora {
namespace {

// Copies at most width characters of text into line from column on.
void Place(std::string& line, size_t column, size_t width, const std::string& text) {
    // Columns count from 0. Text that is too long is cut, so a field never runs into its neighbour
    // and the line keeps its length.
    for (size_t i = 0; i < width && i < text.size() && column + i < line.size(); ++i) line[column + i] = text[i];
}

std::string Format(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

double Seconds(const TimeStamp& t) { return t.second + t.millisecond * 0.001; }

// A channel entry: station (first four characters), component, the fifth
// station character, offset and duration.
void PlaceChannelEntry(std::string& record, size_t column, const ChannelSpan& c) {
    // An entry covers 25 columns, the one at offset 16 staying blank. EventMainHeader places three
    // of them at columns 1, 27 and 53, so the last ends at column 77 of the 80-character record.
    Place(record, column, 4, c.station);
    Place(record, column + 4, 4, c.component);
    if (c.station.size() == 5) Place(record, column + 8, 1, c.station.substr(4));
    Place(record, column + 9, 7, Format("%7.2f", c.offset));
    Place(record, column + 17, 8, Format("%8.2f", c.duration));
}

struct PhaseCode {
    const char* code;
    const char* phase;
};

// Matched as whole strings, blanks included. Several components share one phase code: "AL Z", "AH
// Z" and "A  Z" all give "AZ", so a code cannot be turned back into its component.
const PhaseCode kPhaseCodes[] = {
    {"S  Z", "SZ"}, {"S  N", "SN"}, {"S  E", "SE"}, {"L  Z", "LZ"}, {"L  N", "LN"}, {"L  E", "LE"},
    {"AL Z", "AZ"}, {"AL N", "AN"}, {"AL E", "AE"}, {"AH Z", "AZ"}, {"AH N", "AN"}, {"AH E", "AE"},
    {"A  Z", "AZ"}, {"A  N", "AN"}, {"A  E", "AE"}, {"BV Z", "BZ"}, {"BV N", "BN"}, {"BV E", "BE"},
    {"BH Z", "BZ"}, {"BH N", "BN"}, {"BH E", "BE"}, {"B  Z", "BZ"}, {"B  N", "BN"}, {"B  E", "BE"},
    {"SV Z", "SZ"}, {"SV N", "SN"}, {"SV E", "SE"}, {"SH Z", "SZ"}, {"SH N", "SN"}, {"SH E", "SE"},
    {"LV Z", "VZ"}, {"LV N", "VN"}, {"LV E", "VE"}, {"S  R", "SR"}, {"S  T", "ST"}, {"L  R", "LR"},
    {"L  T", "LT"}, {"AL R", "AR"}, {"AL T", "AT"}, {"AH R", "AR"}, {"AH T", "AT"}, {"A  R", "AR"},
    {"A  T", "AT"}, {"BV R", "BR"}, {"BV T", "BT"}, {"SV R", "SR"}, {"SV T", "ST"},
};

}  // namespace

std::string ComponentToPhaseCode(const std::string& component) {
    if (component.size() < 4) return component;
    for (const PhaseCode& p : kPhaseCodes)
        if (component == p.code) return p.phase;
    // An unlisted component comes back whole; SFileLines then has room for its first two
    // characters.
    return component;
}

std::string EventFileName(const TimeStamp& t, const std::string& networkCode, int channels) {
    // Padding before the cut makes the code exactly five characters wide: "XYZ" becomes "XYZ__",
    // and with the separator and three channels the name ends in "XYZ___003".
    std::string code = (networkCode + "     ").substr(0, 5);
    for (char& c : code)
        if (c == ' ') c = '_';
    return Format("%4d-%02d-%02d-%02d%02d-%02dS.", t.year, t.month, t.day, t.hour, t.minute, t.second) + code +
           "_" + Format("%03d", channels);
}

// The name holds no channel count, so events starting in the same second get the same one here and
// are told apart by the letter added on publishing.
std::string SFileName(const TimeStamp& t) {
    return Format("%02d-%02d%02d-%02dL.S%4d%02d", t.day, t.hour, t.minute, t.second, t.year, t.month);
}

namespace {

// Tries the name, then the name with "A" to "Z"; claim returns 0 when the
// candidate is taken for this event, else an errno (EEXIST: try the next).
template <typename Claim>
bool ClaimEventName(const std::string& dir, const std::string& name, std::string& path, Claim claim) {
    // Pass 0 tries the plain name and passes 1 to 26 add A to Z, 27 tries in all. Only EEXIST
    // leads to the next letter; another error ends the search with path at the candidate that
    // failed.
    for (int letter = 0; letter <= 26; ++letter) {
        path = JoinPath(dir, letter == 0 ? name : name + static_cast<char>('A' + letter - 1));
        int error = claim(path);
        if (error == 0) return true;
        if (error != EEXIST) return false;
    }
    return false;
}

int CreateExclusive(const std::string& path) {
    // O_EXCL makes the test for an existing file and its creation one step, so two threads cannot
    // both get the same name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

bool CreateNewEventFile(const std::string& dir, const std::string& name, std::string& path) {
    return ClaimEventName(dir, name, path, CreateExclusive);
}

bool CreateTemporaryEventFile(const std::string& dir, std::string& path) {
    // Made in the target directory because link and rename work only within one file system.
    // mkstemp fills in the X characters in place and opens the file to its owner alone, hence the
    // fchmod below.
    std::string pattern = JoinPath(dir, ".tremora-event-XXXXXX");
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    ::close(fd);
    path = pattern;
    return true;
}

namespace {
// Raised by each successful PublishEventFile, so an event whose waveform file and S-file are both
// published adds two. Atomic because event writers run on threads of their own.
std::atomic<uint64_t> g_eventFilesPublished{0};
}  // namespace

// The temporary name is removed on success and on failure. After a link the data live on under the
// new name; after a failure they are gone, and the caller must write the file again.
bool PublishEventFile(const std::string& temporary, const std::string& dir, const std::string& name,
                      std::string& path) {
    bool published = ClaimEventName(dir, name, path, [&](const std::string& candidate) {
        // link fails with EEXIST rather than replace a file, and the complete data appear under
        // the new name in one step.
        if (::link(temporary.c_str(), candidate.c_str()) == 0) return 0;
        int error = errno;
        if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return error;
        // A file system without hard links: claim the name, then move the file onto it.
        error = CreateExclusive(candidate);
        // rename replaces the empty file that CreateExclusive has just made. If it fails, that
        // placeholder is removed so that no empty event file stays behind.
        if (error == 0 && ::rename(temporary.c_str(), candidate.c_str()) != 0) {
            error = errno;
            ::unlink(candidate.c_str());
        }
        return error;
    });
    ::unlink(temporary.c_str());
    if (published) g_eventFilesPublished.fetch_add(1);
    return published;
}

uint64_t EventFilesPublished() { return g_eventFilesPublished.load(); }

std::vector<std::string> EventMainHeader(const std::string& networkName, const TimeStamp& fileStart, double window,
                                         const std::vector<const ChannelSpan*>& channels) {
    std::vector<std::string> records;
    char first[kMainHeaderChars];
    FormatMainHeaderRecord1(first, networkName, fileStart, window);
    // Beyond 99 channels the count takes column 32 as well, which is blank otherwise.
    int n = static_cast<int>(channels.size());
    std::string count = Format(n < 100 ? "%2d " : "%3d", n);
    std::copy(count.begin(), count.begin() + 3, first + 30);
    records.push_back(std::string(first, kMainHeaderChars));
    records.push_back(std::string(kMainHeaderChars, ' '));
    // Three entries go into a record: 4 channels take two records, and 31 take eleven, which makes
    // 13 with the two records before them.
    for (size_t i = 0; i < channels.size(); i += 3) {
        std::string record(kMainHeaderChars, ' ');
        for (size_t j = 0; j < 3 && i + j < channels.size(); ++j) PlaceChannelEntry(record, 1 + 26 * j, *channels[i + j]);
        records.push_back(record);
    }
    // Blank records fill the header up to 12, enough for 30 channels. ReadEventRuns computes the
    // same number to find the first channel header.
    while (records.size() < static_cast<size_t>(kEventMinMainHeaderRecords))
        records.push_back(std::string(kMainHeaderChars, ' '));
    return records;
}

std::string EventChannelHeader(const ChannelSpan& c) {
    char header[kChannelHeaderChars];
    // No time-quality digit: the channels of an event need not share one.
    FormatChannelHeader(header, c.station.c_str(), c.component.c_str(), c.firstTime, -1, c.memoryInfo.sampleRate,
                        c.samples, 4);
    return std::string(header, kChannelHeaderChars);
}

bool WriteEventWaveform(RecordFile& file, const std::string& networkName, const TimeStamp& fileStart,
                        double window, const std::vector<const ChannelSpan*>& channels) {
    for (const std::string& record : EventMainHeader(networkName, fileStart, window, channels))
        if (!file.WriteRecord(static_cast<uint32_t>(record.size()), record.data())) return false;
    for (const ChannelSpan* c : channels) {
        std::string header = EventChannelHeader(*c);
        if (!file.WriteRecord(static_cast<uint32_t>(header.size()), header.data())) return false;
        const MemoryInfo& m = c->memoryInfo;
        uint32_t bytes = 4u * m.samplesPerBlock;
        uint32_t slot = c->firstSlot;
        for (uint32_t i = 0; i < c->count; ++i) {
            const uint8_t* block = m.blockMemory + static_cast<size_t>(slot) * m.slotSize + kSampleBlockHeaderSize;
            // All blocks of a channel go into one record, without their block headers, because
            // ReadEventRuns expects exactly one sample record after each channel header.
            if (!file.AppendToRecord(bytes, block)) return false;
            // The block memory is a ring: with 10 slots, a span of 4 blocks from slot 8 reads
            // slots 8, 9, 0 and 1.
            slot = slot + 1 == m.slotCount ? 0 : slot + 1;
        }
    }
    return true;
}

std::vector<std::string> SFileLines(const SFileContent& s) {
    std::vector<std::string> lines;
    const TimeStamp& t = s.fileStart;
    std::string type1(kSFileLineChars, ' ');
    Place(type1, 1, 4, Format("%4d", t.year));
    Place(type1, 6, 2, Format("%2d", t.month));
    Place(type1, 8, 2, Format("%2d", t.day));
    Place(type1, 11, 2, Format("%2d", t.hour));
    Place(type1, 13, 2, Format("%2d", t.minute));
    Place(type1, 16, 4, Format("%4.1f", Seconds(t)));
    Place(type1, 21, 1, "L");
    Place(type1, 22, 1, s.manual ? std::string("M") : Format("%1d", s.setNumber));
    Place(type1, 45, 3, s.networkCode);
    Place(type1, 79, 1, "1");
    lines.push_back(type1);

    std::string type6(kSFileLineChars, ' ');
    Place(type6, 1, 78, s.eventFileName);
    Place(type6, 79, 1, "6");
    lines.push_back(type6);

    const TimeStamp& w = s.writtenAt;
    std::string typeI(kSFileLineChars, ' ');
    Place(typeI, 1, 10, "ACTION:NEW");
    Place(typeI, 12, 2, Format("%02d", w.year % 100));
    Place(typeI, 14, 1, "-");
    Place(typeI, 15, 2, Format("%02d", w.month));
    Place(typeI, 17, 1, "-");
    Place(typeI, 18, 2, Format("%02d", w.day));
    Place(typeI, 21, 2, Format("%02d", w.hour));
    Place(typeI, 23, 1, ":");
    Place(typeI, 24, 2, Format("%02d", w.minute));
    Place(typeI, 27, 7, "OP:TREM");
    Place(typeI, 35, 7, "STATUS:");
    Place(typeI, 57, 3, "ID:");
    // The ID comes from the start of the file, while the ACTION time is when the S-file is
    // written. A start at 2003-01-15 12:30:45 gives 20030115123045.
    Place(typeI, 60, 14,
          Format("%4d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second));
    Place(typeI, 79, 1, "I");
    lines.push_back(typeI);

    std::string type7(kSFileLineChars, ' ');
    // The text is 79 characters long, so its final 7 lands in the last column, where the other
    // lines have their type. The fields of the phase lines below stand under these titles.
    Place(type7, 1, 79, "STAT SP IPHASW D HRMM SECON CODA AMPLIT PERI AZIMU VELO SNR AR TRES W  DIS CAZ7");
    lines.push_back(type7);

    for (const SFilePhase& p : s.phases) {
        std::string line(kSFileLineChars, ' ');
        Place(line, 1, 5, p.station);
        Place(line, 6, 2, ComponentToPhaseCode(p.component));
        Place(line, 9, 2, "IP");
        Place(line, 18, 2, Format("%02d", p.onset.hour));
        Place(line, 20, 2, Format("%02d", p.onset.minute));
        // %f prints more digits than fit, and Place cuts instead of rounding: 12.345 s becomes
        // "12.34".
        Place(line, 23, 5, Format("%f", Seconds(p.onset)));
        Place(line, 29, 4, Format("%4d", static_cast<int>(TimeDiff(p.end, p.onset))));
        lines.push_back(line);
    }
    lines.push_back(std::string(kSFileLineChars, ' '));
    return lines;
}

bool ReadEventRuns(const std::string& path, std::vector<SampleRun>& runs, std::string& error) {
    std::vector<uint8_t> b;
    ReadFileBytes(path, b);
    std::vector<std::pair<size_t, uint32_t>> records;  // offset of the bytes, length
    // A record is its length, its bytes and the length again, 8 bytes more than its content. The
    // 80-character first record has its bytes at 4, and the next record starts at 88.
    for (size_t at = 0; at + 8 <= b.size();) {
        uint32_t length = GetLE32(&b[at]);
        // The end is tested before the second length is read, and in 64 bits so that a huge length
        // cannot wrap around.
        if (at + 8 + uint64_t(length) > b.size() || GetLE32(&b[at + 4 + length]) != length) {
            error = "the record framing is damaged at byte " + std::to_string(at);
            return false;
        }
        records.push_back({at + 4, length});
        at += 8 + length;
    }
    if (records.empty() || records[0].second != kMainHeaderChars) {
        error = "not an event file";
        return false;
    }
    std::string first(b.begin() + records[0].first, b.begin() + records[0].first + kMainHeaderChars);
    int channels = std::atoi(first.substr(30, 2).c_str());
    if (channels < 1) {
        error = "the main header gives no channels";
        return false;
    }
    size_t mainRecords = std::max<size_t>(12, 2 + (channels + 2) / 3);
    // Each channel needs a header and a sample record, so 3 channels need 12 + 6 = 18 records. The
    // loop below relies on this when it indexes records.
    if (records.size() < mainRecords + 2 * static_cast<size_t>(channels)) {
        error = "fewer channel records than the main header announces";
        return false;
    }
    for (int c = 0; c < channels; ++c) {
        auto [hAt, hLength] = records[mainRecords + 2 * c];
        auto [dAt, dLength] = records[mainRecords + 2 * c + 1];
        SampleRun run;
        int bytesPerSample;
        if (hLength != kChannelHeaderChars ||
            !ParseChannelHeader(std::string(b.begin() + hAt, b.begin() + hAt + hLength), run, bytesPerSample)) {
            error = "channel header " + std::to_string(c + 1) + " is damaged";
            return false;
        }
        AppendSamples(&b[dAt], dLength, 4, run.samples);
        // Runs are appended as they are parsed, so after a failure the vector may hold the
        // channels before the damaged one.
        runs.push_back(std::move(run));
    }
    return true;
}

}  // namespace tremora
