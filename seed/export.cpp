/*
 * Exports recorded samples, either a time window of one channel's ring files or a whole event
 * file, as SEED records or, for a window, as text lines. RunExportCommand picks the path by its
 * first word. Both paths read files into SampleRun values, each a start time, a rate and 32-bit
 * samples. The window path then trims these with CutRuns, while the event path takes them whole.
 * PackRuns collects the finished records in memory, and the output file is opened only after all
 * reading and naming has succeeded. Messages go to stderr, and the closing summary goes to stdout.
 */
#include "seed/export.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "channels/channel_config.h"
#include "core/byteorder.h"
#include "core/files.h"
#include "core/settings.h"
#include "ringbuffer/ring_files.h"
#include "seed/seed_names.h"
#include "seed/seedlink_protocol.h"

namespace tremora {
namespace {

const char* kExportUsage =
    "usage: tremora export CHANNEL FROM TO [-o FILE] [--format mseed|ascii]\n"
    "       tremora export-event EVENTFILE [-o FILE]\n"
    "CHANNEL is a channel number or name (1, Channel01); FROM and TO are UTC times\n"
    "(2026-12-18T10:00:00 or 2026,12,18,10,00,00).\n";

// Reads the whole file into memory. A file that cannot be opened gives an empty vector, which the
// callers turn away by their size and record checks.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives -1 when the field reaches past the end of the text. A field without digits gives 0, so
// callers must check the range where 0 is not a valid value.
int Number(const std::string& text, size_t at, size_t width) {
    if (at + width > text.size()) return -1;
    std::string f = text.substr(at, width);
    return std::atoi(f.c_str());
}

// The channel header's start, rate and sample width (shared by ring and event files).
bool ParseChannelHeader(const std::string& h, SampleRun& run, int& bytesPerSample) {
    // The last character read below is the sample width at index 76, so 77 characters are the
    // least that will do.
    if (h.size() < 77) return false;
    auto trim = [](std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        return s;
    };
    run.station = trim(h.substr(0, 5));
    // The component keeps its four characters with any padding, unlike the trimmed station, and
    // ExportEvent compares it with the configured one in that form.
    run.component = h.substr(5, 4);
    // The three-digit year counts from 1900: "126" gives 2026.
    int year = Number(h, 9, 3) + 1900, month = Number(h, 17, 2), day = Number(h, 20, 2);
    int hour = Number(h, 23, 2), minute = Number(h, 26, 2);
    double seconds = std::atof(h.substr(29, 6).c_str());
    run.sampleRate = std::atof(h.substr(36, 7).c_str());
    // Seconds up to just under 61 let a leap second through.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        seconds < 0 || seconds >= 61 || run.sampleRate <= 0)
        return false;
    // MakeTime gets the time only to the minute and the seconds are added as microseconds, so the
    // fraction is kept and 60.5 seconds runs on into the next minute.
    run.start = SeedTimeFromStamp(MakeTime(year, month, day, hour, minute)) +
                static_cast<SeedTime>(std::llround(seconds * 1e6));
    // Any character other than '2' means four bytes per sample.
    bytesPerSample = h[76] == '2' ? 2 : 4;
    return true;
}

void TakeSamples(const uint8_t* data, uint32_t length, int bytesPerSample, std::vector<int32_t>& out) {
    // A remainder shorter than a sample is dropped: 10 bytes at a width of 4 give the samples at 0
    // and 4, and the last 2 bytes are left.
    for (uint32_t i = 0; i + bytesPerSample <= length; i += bytesPerSample)
        out.push_back(bytesPerSample == 2 ? GetLE16s(data + i) : GetLE32s(data + i));
}

bool ParseTime(const std::string& text, SeedTime& t) {
    if (ParseSeedLinkTime(text, t)) return true;
    int y, mo, d, h = 0, mi = 0;
    double s = 0;
    std::string c = text;
    if (!c.empty() && (c.back() == 'Z' || c.back() == 'z')) c.pop_back();
    int n = std::sscanf(c.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &s);
    // Three fields are enough, since the time of day starts at zero: "2026-12-18" means midnight.
    if (n < 3 || y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s < 0 || s >= 61) return false;
    t = SeedTimeFromStamp(MakeTime(y, mo, d, h, mi)) + static_cast<SeedTime>(std::llround(s * 1e6));
    return true;
}

SeedTime SampleTime(const SampleRun& r, size_t index) {
    // Each time is worked out from the start of the run and not by adding a rounded interval, so
    // rounding errors do not add up. At 3 samples per second, index 3 falls on exactly 1000000
    // microseconds, where three steps of 333333 would give 999999.
    return r.start + static_cast<SeedTime>(std::llround(static_cast<double>(index) * 1e6 / r.sampleRate));
}

// Packs the runs (already cut) of one stream into records.
void PackRuns(const SeedStreamName& name, int stream, const std::vector<SampleRun>& runs, std::vector<SeedRecord>& out) {
    // The first run gives the packer its rate, so there must be one.
    if (runs.empty()) return;
    StreamPacker p;
    InitPacker(p, name, stream, runs.front().sampleRate);
    SeedRecordSink sink = [&out](const SeedRecord& r) { out.push_back(r); };
    for (const SampleRun& r : runs) {
        // The segment is broken while the packer still has the old rate; only then does the new
        // rate take effect for the samples that follow.
        if (r.sampleRate != p.sampleRate) {
            BreakSegment(p, sink);
            p.sampleRate = r.sampleRate;
        }
        // Ring and event files carry no time quality per sample: 0.
        PackSamples(p, r.start, 0, false, false, r.samples.data(), r.samples.size(), sink);
    }
    // One packer serves all the runs, so it is flushed once, after the last of them.
    FlushPacker(p, sink);
}

bool WriteRecords(const std::string& path, const std::vector<SeedRecord>& records, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const SeedRecord& r : records) out.write(reinterpret_cast<const char*>(r.bytes), kSeedRecordLength);
    // Closing comes before the test because buffered bytes may reach the file only then, and a
    // full disk would otherwise go unnoticed.
    out.close();
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
}

bool WriteAscii(const std::string& path, const std::vector<SampleRun>& runs, std::string& error) {
    std::ofstream out(path, std::ios::trunc);
    for (const SampleRun& r : runs)
        for (size_t i = 0; i < r.samples.size(); ++i) out << FormatSeedTime(SampleTime(r, i)) << "Z " << r.samples[i] << "\n";
    out.close();
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
}

// Returns 0 for anything that is not a channel from 1 to 208. The prefix is matched in either case
// and only when something follows it: "Channel01" leaves "01" and gives 1, while "Channel" alone
// fails the digit test. The limit of three digits keeps the number within the range of an int.
int ChannelNumber(const std::string& text) {
    std::string digits = text;
    if (digits.size() > 7 && strncasecmp(digits.c_str(), "Channel", 7) == 0) digits = digits.substr(7);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    int n = std::atoi(digits.c_str());
    return n >= 1 && n <= 208 ? n : 0;
}

int ExportWindow(const std::vector<std::string>& args) {
    std::string output, format = "mseed";
    std::vector<std::string> plain;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option without a value after it ends up among the plain arguments, which then number
        // more than three and bring up the usage text.
        if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
        else if (args[i] == "--format" && i + 1 < args.size()) format = args[++i];
        else plain.push_back(args[i]);
    }
    SeedTime from, to;
    int number = plain.size() == 3 ? ChannelNumber(plain[0]) : 0;
    if (plain.size() != 3 || number == 0 || (format != "mseed" && format != "ascii")) {
        std::fprintf(stderr, "%s", kExportUsage);
        return 2;
    }
    if (!ParseTime(plain[1], from) || !ParseTime(plain[2], to) || to <= from) {
        std::fprintf(stderr, "tremora export: FROM and TO must be UTC times with FROM before TO.\n%s", kExportUsage);
        return 2;
    }
    std::string dirName = ChannelDirName(static_cast<unsigned>(number));
    ChannelConfig config;
    if (!ReadChannelConfig(ChannelDirPath(dirName), config)) {
        std::fprintf(stderr, "tremora export: %s is not configured.\n", dirName.c_str());
        return 1;
    }
    std::string ringDir = RingBufferDirPath(dirName);
    std::vector<RingFileSpan> files = ListRingFiles(ringDir);
    std::vector<SampleRun> held = ReadRingRuns(ringDir, from, to);
    if (files.empty()) {
        std::fprintf(stderr, "tremora export: %s: the ring buffer holds no data.\n", dirName.c_str());
        return 1;
    }
    // What the ring holds as a whole: the oldest file's first sample to the newest file's last.
    SampleRun oldest, newest;
    // These come from the directory listing, where a finished file's start is in whole seconds and
    // its end has slack, and an in-use file has no end. The two reads below replace them with
    // exact times where the file yields samples.
    SeedTime heldFrom = files.front().start, heldTo = files.back().end;
    if (ReadRingRun(files.front().path, oldest)) heldFrom = oldest.start;
    // The index one past the last sample gives an exclusive end, matching TO: 100 samples at 50
    // per second end at 2.00 s, though the last one stands at 1.98 s.
    if (ReadRingRun(files.back().path, newest)) heldTo = SampleTime(newest, newest.samples.size());
    std::vector<SampleRun> cut = CutRuns(held, from, to);
    std::string heldText = FormatSeedTime(heldFrom) + " to " + FormatSeedTime(heldTo);
    if (cut.empty()) {
        std::fprintf(stderr, "tremora export: %s: the ring buffer no longer holds (or does not yet hold) %s to %s; it holds %s.\n",
                     dirName.c_str(), FormatSeedTime(from).c_str(), FormatSeedTime(to).c_str(), heldText.c_str());
        return 1;
    }
    // A window only partly held is still exported; this note and the next one do not change the
    // return value.
    if (from < heldFrom)
        std::fprintf(stderr, "tremora export: %s: the ring buffer no longer holds the data before %s; written from there.\n",
                     dirName.c_str(), FormatSeedTime(heldFrom).c_str());
    if (to > heldTo)
        std::fprintf(stderr, "tremora export: %s: the ring buffer holds data only up to %s.\n", dirName.c_str(),
                     FormatSeedTime(heldTo).c_str());
    SeedStreamName name;
    std::string why;
    // Must come before the output name is chosen, because the default file name is built from the
    // stream name.
    if (!ChannelStreamName(ReadSeedSettings(SettingsPath()), number, config.station, config.component,
                           cut.front().sampleRate, name, why)) {
        std::fprintf(stderr, "tremora export: %s: %s. Name it in the [SEED] section of the settings file.\n",
                     dirName.c_str(), why.c_str());
        return 1;
    }
    // FROM goes into the default name just as it was typed.
    if (output.empty()) output = StreamText(name) + "." + plain[1] + (format == "ascii" ? ".txt" : ".mseed");
    std::string error;
    bool ok;
    size_t samples = 0;
    for (const SampleRun& r : cut) samples += r.samples.size();
    if (format == "ascii") {
        ok = WriteAscii(output, cut, error);
    } else {
        std::vector<SeedRecord> records;
        PackRuns(name, 0, cut, records);
        ok = WriteRecords(output, records, error);
    }
    if (!ok) {
        std::fprintf(stderr, "tremora export: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %zu samples of %s written to %s\n", dirName.c_str(), samples, StreamText(name).c_str(),
                output.c_str());
    return 0;
}

int ExportEvent(const std::vector<std::string>& args) {
    std::string output, input;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
        else if (input.empty()) input = args[i];
        else input = "\n";
    }
    // A second plain argument sets the input to a lone line break, a marker that leads to the
    // usage text here.
    if (input.empty() || input == "\n") {
        std::fprintf(stderr, "%s", kExportUsage);
        return 2;
    }
    std::vector<SampleRun> runs;
    std::string error;
    if (!ReadEventRuns(input, runs, error)) {
        std::fprintf(stderr, "tremora export-event: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    SeedSettings settings = ReadSeedSettings(SettingsPath());
    LoadChannels();
    std::vector<SeedRecord> records;
    size_t written = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        const SampleRun& r = runs[k];
        // The configured channel of this station and component gives its [SEED] name.
        int number = 0;
        // The lowest matching channel number wins. Without a match the number stays 0, and
        // ChannelStreamName decides whether the stream can still be named.
        for (unsigned n = 1; n <= 208 && number == 0; ++n) {
            ChannelConfig c;
            if (ReadChannelConfig(ChannelDirPath(ChannelDirName(n)), c) && c.station == r.station &&
                c.component == r.component)
                number = static_cast<int>(n);
        }
        SeedStreamName name;
        std::string why;
        // A channel without a name is left out and the others go on; the export fails only when
        // none is left.
        if (!ChannelStreamName(settings, number, r.station, r.component, r.sampleRate, name, why)) {
            std::fprintf(stderr, "tremora export-event: %s %s is left out: %s. Name its channel in the [SEED] section.\n",
                         r.station.c_str(), r.component.c_str(), why.c_str());
            continue;
        }
        // The stream number is the run's place in the event file, so channels left out still use
        // up their number. Each run gets its own packer, and the records follow each other in one
        // vector.
        PackRuns(name, static_cast<int>(k), {r}, records);
        ++written;
    }
    if (written == 0) {
        std::fprintf(stderr, "tremora export-event: %s: no channel has a SEED name; nothing written.\n", input.c_str());
        return 1;
    }
    if (output.empty()) {
        // The directory part is cut off, so the default output lands in the working directory:
        // "/data/ev1" gives "ev1.mseed".
        std::string base = input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
        output = base + ".mseed";
    }
    if (!WriteRecords(output, records, error)) {
        std::fprintf(stderr, "tremora export-event: %s\n", error.c_str());
        return 1;
    }
    std::printf("%zu of %zu channels, %zu records written to %s\n", written, runs.size(), records.size(), output.c_str());
    return 0;
}

}  // namespace

// Lists the written files of a ring with their approximate time spans, oldest start first;
// ExportWindow relies on that order when it takes the first and last entries. A directory that
// cannot be opened gives an empty list.
std::vector<RingFileSpan> ListRingFiles(const std::string& ringDir) {
    std::vector<RingFileSpan> files;
    DIR* dir = ::opendir(ringDir.c_str());
    if (!dir) return files;
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        // Fresh files (the base name alone) were never written.
        if (n.size() <= 7 || n[0] != 'R' || n[6] != '-') continue;
        RingFileSpan f;
        f.path = JoinPath(ringDir, n);
        // An in-use name carries no times, so the start is read from the file itself, with 0
        // standing for none. The open end keeps ReadRingRuns from passing over the file as too
        // old.
        if (n.compare(6, std::string::npos, kRingFileInUseSuffix) == 0) {
            RingFileInfo info;
            ReadRingFileStart(f.path, info);
            f.start = info.start.month ? SeedTimeFromStamp(info.start) : 0;
            f.end = INT64_MAX;
        } else {
            int y, mo, d, hm, sec, duration;
            if (std::sscanf(n.c_str() + 7, "%4d-%2d-%2d-%4d-%2d-%6d", &y, &mo, &d, &hm, &sec, &duration) != 6 || mo < 1 ||
                mo > 12)
                continue;
            // Hour and minute stand in the name as one number: 1345 gives 1345 / 100 = 13 and 1345
            // % 100 = 45.
            f.start = SeedTimeFromStamp(MakeTime(y, mo, d, hm / 100, hm % 100, sec));
            // The name keeps whole seconds: the file may begin up to a second later and run a second longer.
            f.end = f.start + (static_cast<SeedTime>(duration) + 2) * 1000000;
        }
        files.push_back(std::move(f));
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(), [](const RingFileSpan& a, const RingFileSpan& b) { return a.start < b.start; });
    return files;
}

bool ReadRingRun(const std::string& path, SampleRun& run) {
    std::vector<uint8_t> b = ReadAll(path);
    if (b.size() < kRingFileOverhead) return false;
    uint32_t length = GetLE32(&b[kRingHeaderBytes]);
    // The channel header record ends with its own length, and the length of the sample data comes
    // right after it. The sum is made in 64 bits so that a huge length cannot wrap round and pass
    // the test.
    if (GetLE32(&b[kRingHeaderBytes - 4]) != kChannelHeaderChars || uint64_t(kRingFirstSampleOffset) + length > b.size())
        return false;
    int bytesPerSample;
    std::string header(b.begin() + kRingHeaderBytes - 4 - kChannelHeaderChars, b.begin() + kRingHeaderBytes - 4);
    if (!ParseChannelHeader(header, run, bytesPerSample)) return false;
    run.samples.clear();
    TakeSamples(&b[kRingFirstSampleOffset], length, bytesPerSample, run.samples);
    // A file with a good header but no whole sample counts as unreadable, so callers get no empty
    // run from here.
    return !run.samples.empty();
}

std::vector<SampleRun> ReadRingRuns(const std::string& ringDir, SeedTime from, SeedTime to) {
    std::vector<SampleRun> runs;
    for (const RingFileSpan& f : ListRingFiles(ringDir)) {
        // Files are chosen with 2 seconds to spare on either side because their listed spans are
        // rough; the exact cut is left to CutRuns. The extreme values stand for an open side and
        // are tested first, since moving them by the margin would overflow.
        if ((from != INT64_MIN && f.end < from - 2000000) || (to != INT64_MAX && f.start > to + 2000000)) continue;
        SampleRun run;
        if (ReadRingRun(f.path, run)) runs.push_back(std::move(run));
    }
    // Sorted again because the starts in the headers are finer than the whole seconds in the
    // names.
    std::sort(runs.begin(), runs.end(), [](const SampleRun& a, const SampleRun& b) { return a.start < b.start; });
    return runs;
}

// On failure, runs may already hold the channels read before the damaged one, so the caller must
// not use them.
bool ReadEventRuns(const std::string& path, std::vector<SampleRun>& runs, std::string& error) {
    std::vector<uint8_t> b = ReadAll(path);
    std::vector<std::pair<size_t, uint32_t>> records;  // offset of the bytes, length
    // Each record is its length, its bytes and the same length again, so 100 bytes take up 108.
    // Fewer than 8 bytes left at the end are ignored.
    for (size_t at = 0; at + 8 <= b.size();) {
        uint32_t length = GetLE32(&b[at]);
        // The first test must stand before the second, which reads the closing length at a place
        // that exists only if the record fits.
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
    int channels = Number(first, 30, 2);
    if (channels < 1) {
        error = "the main header gives no channels";
        return false;
    }
    // The records before the first channel grow by one for every three channels, rounded up, but
    // are never fewer than 12: 30 channels give 2 + 10 = 12, and 31 give 2 + 11 = 13.
    size_t mainRecords = std::max<size_t>(12, 2 + (channels + 2) / 3);
    // Each channel has a header record followed by a data record. With 12 leading records, the
    // second channel uses records 14 and 15, counted from 0; this test keeps those indexes within
    // the vector.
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
        // Event samples are taken as four bytes each, whatever width the channel header gives.
        TakeSamples(&b[dAt], dLength, 4, run.samples);
        runs.push_back(std::move(run));
    }
    return true;
}

bool ParseCommandTime(const std::string& text, SeedTime& t) { return ParseTime(text, t); }
int CommandChannelNumber(const std::string& text) { return ChannelNumber(text); }
SeedTime RunSampleTime(const SampleRun& run, size_t index) { return SampleTime(run, index); }

// Keeps the samples with from <= time < to, so windows that meet share no sample. A run with
// nothing inside is dropped, and the others keep their order.
std::vector<SampleRun> CutRuns(const std::vector<SampleRun>& runs, SeedTime from, SeedTime to) {
    std::vector<SampleRun> cut;
    for (const SampleRun& r : runs) {
        size_t first = 0, last = r.samples.size();
        if (r.sampleRate > 0) {
            // Straight to the window's first sample, then checked on the rounded times.
            double at = std::floor(static_cast<double>(from - r.start) * r.sampleRate / 1e6);
            // Starts one sample early and lets the loop below settle it. At 100 samples per second
            // with from at 0.5 s and to at 1 s after the start, first begins at 49 and moves to
            // 50, while last begins at 101 and moves back to 100, leaving 50 samples.
            if (at > 1) first = std::min(last, static_cast<size_t>(at - 1));
            double end = std::ceil(static_cast<double>(to - r.start) * r.sampleRate / 1e6) + 1;
            // A window that ends before the run gives a negative value, which must not be
            // converted to an unsigned index.
            if (end < 0) end = 0;
            if (end < static_cast<double>(last)) last = std::max(first, static_cast<size_t>(end));
        }
        while (first < last && SampleTime(r, first) < from) ++first;
        while (last > first && SampleTime(r, last - 1) >= to) --last;
        if (first == last) continue;
        SampleRun piece = r;
        // The copy still has the start of the whole run, so it is moved to the first sample kept.
        piece.start = SampleTime(r, first);
        piece.samples.assign(r.samples.begin() + first, r.samples.begin() + last);
        cut.push_back(std::move(piece));
    }
    return cut;
}

// Returns 0 when a file was written, 1 when the data or the output failed, and 2 when the command
// line was wrong.
int RunExportCommand(const std::vector<std::string>& words) {
    if (words.empty()) {
        std::fprintf(stderr, "%s", kExportUsage);
        return 2;
    }
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (words[0] == "export") return ExportWindow(args);
    if (words[0] == "export-event") return ExportEvent(args);
    std::fprintf(stderr, "%s", kExportUsage);
    return 2;
}

}  // namespace tremora
