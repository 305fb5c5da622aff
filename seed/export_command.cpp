/*
 * Runs the two export commands: parses their words, gathers sample runs from the ring or event
 * readers, finds the SEED stream name, packs the runs and writes one output file. RunExportCommand
 * picks ExportWindow or ExportEvent, and both meet again in PackRuns and WriteRecords, while text
 * output goes round the packer through WriteAscii. Samples and records are held in memory before
 * the output is opened, so a request that fails its checks creates no file. Messages go to stderr
 * and the closing summary to stdout.
 */
#include "seed/export_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <strings.h>

#include "channels/channel_config.h"
#include "core/files.h"
#include "core/settings.h"
#include "ringbuffer/ring_files.h"
#include "seed/seed_names.h"
#include "seed/seedlink_protocol.h"
#include "trigger/event_files.h"

namespace tremora {
namespace {

const char* kExportUsage =
    "usage: tremora export CHANNEL FROM TO [-o FILE] [--format mseed|ascii]\n"
    "       tremora export-event EVENTFILE [-o FILE]\n"
    "CHANNEL is a channel number or name (1, Channel01); FROM and TO are UTC times\n"
    "(2026-12-18T10:00:00 or 2026,12,18,10,00,00).\n";


// The stream is closed before it is tested, because buffered bytes may reach the disk only then
// and a full disk would otherwise go unnoticed. A failed open shows in the same test.
bool WriteRecords(const std::string& path, const std::vector<SeedRecord>& records, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const SeedRecord& r : records) out.write(reinterpret_cast<const char*>(r.bytes), kSeedRecordLength);
    out.close();
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
}

// Each run is timed from its own start, so a gap between runs shows only as a jump in the time
// column.
bool WriteAscii(const std::string& path, const std::vector<SampleRun>& runs, std::string& error) {
    std::ofstream out(path, std::ios::trunc);
    for (const SampleRun& r : runs)
        for (size_t i = 0; i < r.samples.size(); ++i) out << FormatSeedTime(RunSampleTime(r, i)) << "Z " << r.samples[i] << "\n";
    out.close();
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
}

int ExportWindow(const std::vector<std::string>& args) {
    std::string output, format = "mseed";
    std::vector<std::string> plain;
    // An option in last place, with no value after it, lands among the plain words. It then spoils
    // the count of three or fails as a channel or a time, and the command ends with status 2.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
        else if (args[i] == "--format" && i + 1 < args.size()) format = args[++i];
        else plain.push_back(args[i]);
    }
    SeedTime from, to;
    int number = plain.size() == 3 ? CommandChannelNumber(plain[0]) : 0;
    if (plain.size() != 3 || number == 0 || (format != "mseed" && format != "ascii")) {
        std::fprintf(stderr, "%s", kExportUsage);
        return 2;
    }
    // The order of the tests matters: from and to have no value until both parses succeed. FROM
    // equal to TO is refused too.
    if (!ParseCommandTime(plain[1], from) || !ParseCommandTime(plain[2], to) || to <= from) {
        std::fprintf(stderr, "tremora export: FROM and TO must be UTC times with FROM before TO.\n%s", kExportUsage);
        return 2;
    }
    std::string dirName = ChannelDirName(static_cast<unsigned>(number));
    ChannelConfig config;
    // The configuration also supplies the station and component for the stream name further down.
    if (!ReadChannelConfig(ChannelDirPath(dirName), config)) {
        std::fprintf(stderr, "tremora export: %s is not configured.\n", dirName.c_str());
        return 1;
    }
    std::string ringDir = RingBufferDirPath(dirName);
    std::vector<RingFileSpan> files = ListRingFileSpans(ringDir);
    std::vector<SampleRun> held = ReadRingRuns(ringDir, from, to);
    if (files.empty()) {
        std::fprintf(stderr, "tremora export: %s: the ring buffer holds no data.\n", dirName.c_str());
        return 1;
    }
    // What the ring holds as a whole: the oldest file's first sample to the newest file's last.
    SampleRun oldest, newest;
    // front() and back() rely on the empty check above. The listed spans are only the fallback;
    // where the end files can be read, their samples decide. Index size() is one interval past the
    // last sample, so heldTo is exclusive like TO: 1000 samples at 100 Hz from 10:00:00 give
    // 10:00:10.
    SeedTime heldFrom = files.front().start, heldTo = files.back().end;
    if (ReadRingRun(files.front().path, oldest)) heldFrom = oldest.start;
    if (ReadRingRun(files.back().path, newest)) heldTo = RunSampleTime(newest, newest.samples.size());
    std::vector<SampleRun> cut = CutRuns(held, from, to);
    std::string heldText = FormatSeedTime(heldFrom) + " to " + FormatSeedTime(heldTo);
    if (cut.empty()) {
        std::fprintf(stderr, "tremora export: %s: the ring buffer no longer holds (or does not yet hold) %s to %s; it holds %s.\n",
                     dirName.c_str(), FormatSeedTime(from).c_str(), FormatSeedTime(to).c_str(), heldText.c_str());
        return 1;
    }
    // A window that is only partly held is still written and returns 0; these two messages say
    // which end is short.
    if (from < heldFrom)
        std::fprintf(stderr, "tremora export: %s: the ring buffer no longer holds the data before %s; written from there.\n",
                     dirName.c_str(), FormatSeedTime(heldFrom).c_str());
    if (to > heldTo)
        std::fprintf(stderr, "tremora export: %s: the ring buffer holds data only up to %s.\n", dirName.c_str(),
                     FormatSeedTime(heldTo).c_str());
    SeedStreamName name;
    std::string why;
    SeedSettings seed = CurrentSeedSettings();
    // Text needs no SEED name; miniSEED does.
    bool named = ChannelStreamName(seed, number, config.station, config.component, cut.front().sampleRate, name, why);
    if (!named && format != "ascii") {
        std::fprintf(stderr, "tremora export: %s: %s; nothing written. %s, or export with --format ascii.\n",
                     dirName.c_str(), why.c_str(), SeedNameRemedy(seed, number, name).c_str());
        return 1;
    }
    // Text export can get here without a valid name. The label is then as much of the name as was
    // filled in, or the directory name when the station is empty.
    std::string label = named || !name.station.empty() ? StreamText(name) : dirName;
    // FROM goes into the default name as it was typed, for example
    // XX.ABC..HHZ.2026-12-18T10:00:00.mseed when the location is empty.
    if (output.empty()) output = label + "." + plain[1] + (format == "ascii" ? ".txt" : ".mseed");
    std::string error;
    bool ok;
    size_t samples = 0;
    for (const SampleRun& r : cut) samples += r.samples.size();
    if (format == "ascii") {
        ok = WriteAscii(output, cut, error);
    } else {
        std::vector<SeedRecord> records;
        // Any stream number would do here: WriteRecords writes only the record bytes, and the
        // number is not among them.
        PackRuns(name, 0, cut, records);
        ok = WriteRecords(output, records, error);
    }
    if (!ok) {
        std::remove(output.c_str());  // no half-written file for another program to take
        std::fprintf(stderr, "tremora export: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %zu samples of %s written to %s\n", dirName.c_str(), samples, label.c_str(), output.c_str());
    return 0;
}

int ExportEvent(const std::vector<std::string>& args) {
    std::string output, input;
    // A second plain word turns input into a newline, which marks "too many" and sends the command
    // to the usage text below.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
        else if (input.empty()) input = args[i];
        else input = "\n";
    }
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
    SeedSettings settings = CurrentSeedSettings();
    LoadChannels();
    std::vector<SeedRecord> records;
    size_t written = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        const SampleRun& r = runs[k];
        // The configured channel of this station and component gives its [SEED] name.
        int number = 0;
        // The first match ends the scan, so the lowest number wins when two channels share station
        // and component. Without a match, 0 is passed on to ChannelStreamName.
        for (unsigned n = 1; n <= 208 && number == 0; ++n) {
            ChannelConfig c;
            if (ReadChannelConfig(ChannelDirPath(ChannelDirName(n)), c) && c.station == r.station &&
                c.component == r.component)
                number = static_cast<int>(n);
        }
        SeedStreamName name;
        std::string why;
        if (!ChannelStreamName(settings, number, r.station, r.component, r.sampleRate, name, why)) {
            std::fprintf(stderr, "tremora export-event: %s %s is left out: %s. %s.\n", r.station.c_str(),
                         r.component.c_str(), why.c_str(), SeedNameRemedy(settings, number, name).c_str());
            continue;
        }
        // Records collect in one vector, channel after channel. k counts left-out channels as
        // well: with the second of three skipped, the streams are 0 and 2.
        PackRuns(name, static_cast<int>(k), {r}, records);
        ++written;
    }
    if (written == 0) {
        std::fprintf(stderr, "tremora export-event: %s: no channel has a SEED name; nothing written.\n", input.c_str());
        return 1;
    }
    if (output.empty()) {
        // /data/a.evt becomes a.evt.mseed in the current directory, not beside the event file.
        std::string base = input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
        output = base + ".mseed";
    }
    if (!WriteRecords(output, records, error)) {
        std::remove(output.c_str());
        std::fprintf(stderr, "tremora export-event: %s\n", error.c_str());
        return 1;
    }
    std::printf("%zu of %zu channels, %zu records written to %s\n", written, runs.size(), records.size(), output.c_str());
    return 0;
}

}  // namespace

// Appends to out without clearing it, which is how ExportEvent collects several channels. Gaps
// between runs need no care here, as PackSamples compares each start with the time it expects and
// opens a new segment. The time quality 0 passed below gives the records timing quality 0 and the
// questionable-time flag.
void PackRuns(const SeedStreamName& name, int stream, const std::vector<SampleRun>& runs, std::vector<SeedRecord>& out) {
    if (runs.empty()) return;
    StreamPacker p;
    InitPacker(p, name, stream, runs.front().sampleRate);
    SeedRecordSink sink = [&out](const SeedRecord& r) { out.push_back(r); };
    for (const SampleRun& r : runs) {
        // BreakSegment must come before the new rate is set, because the samples still pending are
        // timed and packed with the old one.
        if (r.sampleRate != p.sampleRate) {
            BreakSegment(p, sink);
            p.sampleRate = r.sampleRate;
        }
        // Ring and event files carry no time quality per sample: 0.
        PackSamples(p, r.start, 0, false, false, r.samples.data(), r.samples.size(), sink);
    }
    // Without this the last samples, too few to fill a record, would be lost with the packer.
    FlushPacker(p, sink);
}

bool ParseCommandTime(const std::string& text, SeedTime& t) {
    if (ParseSeedLinkTime(text, t)) return true;
    int y, mo, d, h = 0, mi = 0;
    double s = 0;
    std::string c = text;
    if (!c.empty() && (c.back() == 'Z' || c.back() == 'z')) c.pop_back();
    // Three fields are enough: 2026-12-18 alone means midnight, since h, mi and s keep their
    // zeros. Seconds may run to just under 61 for a leap second. The fraction is rounded to
    // microseconds, so .25 adds 250000.
    int n = std::sscanf(c.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &s);
    if (n < 3 || y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s < 0 || s >= 61) return false;
    t = SeedTimeFromStamp(MakeTime(y, mo, d, h, mi)) + static_cast<SeedTime>(std::llround(s * 1e6));
    return true;
}

// Channel01 becomes 01 and then 1, in any letter case. The bare word Channel is too short to be
// stripped and fails the digit test. The limit of three digits keeps atoi in range; 0, 209 and
// 0001 all give 0.
int CommandChannelNumber(const std::string& text) {
    std::string digits = text;
    if (digits.size() > 7 && strncasecmp(digits.c_str(), "Channel", 7) == 0) digits = digits.substr(7);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    int n = std::atoi(digits.c_str());
    return n >= 1 && n <= 208 ? n : 0;
}

int RunExportCommand(const std::vector<std::string>& words) {
    if (words.empty()) {
        std::fprintf(stderr, "%s", kExportUsage);
        return 2;
    }
    // The empty check above has to come first, as begin() + 1 is not valid on an empty vector.
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (words[0] == "export") return ExportWindow(args);
    if (words[0] == "export-event") return ExportEvent(args);
    std::fprintf(stderr, "%s", kExportUsage);
    return 2;
}

}  // namespace tremora
