/*
 * Draws PNG pictures of recorded data: a trace plot of a time span, a day's helicorder and the
 * plot of an event file. The command functions parse their words into Options, gather sample runs
 * from a ring buffer or an event file, filter them if asked (not for event files), then draw and
 * save. They return 0 when the picture is written, 1 when the data or the output fails and 2 for
 * wrong usage. ChannelHelicorderImage and EventFileImage share the same gathering steps but hand
 * back the image and a reason instead of printing. EnsurePictureApplication sets up Qt and runs
 * before the commands draw.
 */
#include "pictures/picture_commands.h"

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "channels/channel_config.h"
#include "channels/channel_filter.h"
#include "core/files.h"
#include "core/settings.h"
#include "core/timestamp.h"
#include "pictures/plots.h"
#include "seed/export_command.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "trigger/event_files.h"

namespace tremora {

const char* const kPlotUsage = "plot CHANNEL FROM TO [-o FILE.png] [--filter LOW-HIGH] [--size WxH]";
const char* const kHelicorderUsage =
    "helicorder CHANNEL [DAY] [-o FILE.png] [--minutes-per-line 15|30|60] [--filter LOW-HIGH] [--size WxH]";
const char* const kPlotEventUsage = "plot-event EVENTFILE [-o FILE.png] [--size WxH]";

namespace {

// A day in microseconds, the unit of SeedTime here. The LL suffix matters: 86400 * 1000000 does
// not fit a 32-bit int.
constexpr SeedTime kDayMicros = 86400LL * 1000000;

void EnsureGuiApplication() { EnsurePictureApplication(); }

struct Options {
    std::string verb, output, filter, size;
    int minutesPerLine = 15;
    std::vector<std::string> plain;
};

// For mistakes in the command line: gives the reason, if there is one, then the usage line, and
// returns exit code 2.
int Usage(const std::string& verb, const char* usage, const std::string& why = "") {
    if (!why.empty()) std::fprintf(stderr, "tremora %s: %s\n", verb.c_str(), why.c_str());
    std::fprintf(stderr, "usage: tremora [--settings FILE] %s\n", usage);
    return 2;
}

// For well-formed commands that cannot be carried out, such as a channel without data; returns
// exit code 1.
int Refuse(const std::string& verb, const std::string& why) {
    std::fprintf(stderr, "tremora %s: %s\n", verb.c_str(), why.c_str());
    return 1;
}

// Sorts the words after the verb into options and plain arguments, in any order. It does not count
// the plain ones; each command checks that itself. On failure why holds the reason for Usage.
bool ParseOptions(const std::vector<std::string>& words, Options& o, std::string& why) {
    o.verb = words.empty() ? "" : words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Takes the next word as the option's value and moves i past it, so the loop does not see
        // it again as an argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= words.size()) return false;
            into = words[++i];
            return true;
        };
        if (w == "-o") {
            if (!value(o.output)) return why = "-o needs a file name", false;
        } else if (w == "--filter") {
            if (!value(o.filter)) return why = "--filter needs LOW-HIGH in Hz", false;
        } else if (w == "--size") {
            if (!value(o.size)) return why = "--size needs WxH", false;
        } else if (w == "--minutes-per-line") {
            std::string m;
            if (!value(m) || (m != "15" && m != "30" && m != "60")) return why = "--minutes-per-line is 15, 30 or 60", false;
            o.minutesPerLine = std::stoi(m);
        } else if (w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9')) {
            return why = "unknown option " + w, false;
        } else {
            o.plain.push_back(w);
        }
    }
    return true;
}

// Width and height come in holding the caller's defaults. Empty text keeps them and still
// succeeds; a refused size leaves them unchanged too.
bool ParseSize(const std::string& text, int& width, int& height) {
    if (text.empty()) return true;
    int w = 0, h = 0;
    char x = 0;
    if (std::sscanf(text.c_str(), "%d%c%d", &w, &x, &h) != 3 || (x != 'x' && x != 'X') || w < 200 || h < 150 ||
        w > 10000 || h > 10000)
        return false;
    width = w, height = h;
    return true;
}

// Band-pass filters each run on its own (a gap starts the filter afresh).
bool ApplyFilter(const std::string& text, std::vector<SampleRun>& runs, std::string& why) {
    if (text.empty()) return true;
    double low = 0, high = 0;
    char dash = 0;
    if (std::sscanf(text.c_str(), "%lf%c%lf", &low, &dash, &high) != 3 || dash != '-') {
        why = "--filter needs LOW-HIGH in Hz, for example 1-10";
        return false;
    }
    // Runs are changed in place and one by one, so after a failure the earlier ones may already be
    // filtered; callers drop the whole picture then.
    for (SampleRun& r : runs) {
        FilterCoefficients coefficients;
        // The design takes the sample interval in seconds, so 100 samples per second becomes 0.01.
        // It is made anew for each run because rates may differ.
        if (!FilterDesign(kFilterOrder, low, high, 1.0 / r.sampleRate, coefficients)) {
            why = "a band-pass of " + text + " Hz cannot be made for " + std::to_string(std::lround(r.sampleRate)) +
                  " samples per second";
            return false;
        }
        // The mean is taken off first: a constant offset would act on the fresh filter state as a
        // step and show as a swing at the start of the run.
        double mean = 0;
        for (int32_t v : r.samples) mean += v;
        if (!r.samples.empty()) mean /= r.samples.size();
        std::vector<double> x(r.samples.begin(), r.samples.end());
        for (double& v : x) v -= mean;
        FilterState state;
        FilterBlock(x.data(), x.size(), coefficients, state);
        // Rounds to the nearest integer, since a plain cast would cut toward zero.
        for (size_t i = 0; i < x.size(); ++i) r.samples[i] = static_cast<int32_t>(std::lround(x[i]));
    }
    return true;
}

bool Save(const QImage& image, const std::string& path, const std::string& verb) {
    if (image.save(QString::fromStdString(path), "PNG")) {
        std::printf("%s written (%dx%d)\n", path.c_str(), image.width(), image.height());
        return true;
    }
    std::fprintf(stderr, "tremora %s: cannot write %s\n", verb.c_str(), path.c_str());
    return false;
}

// The channel's configuration and its ring's runs; false after saying why.
// The channel a command names, its configuration and its ring's runs (from
// to to only); false with the reason.
bool ChannelRuns(const std::string& word, std::string& dirName, ChannelConfig& config, std::vector<SampleRun>& runs,
                 std::string& why, SeedTime from = INT64_MIN, SeedTime to = INT64_MAX) {
    int number = CommandChannelNumber(word);
    if (number == 0) {
        why = "\"" + word + "\" names no channel (1 to 208 or Channel01)";
        return false;
    }
    dirName = ChannelDirName(static_cast<unsigned>(number));
    if (!ReadChannelConfig(ChannelDirPath(dirName), config)) {
        why = dirName + " is not configured";
        return false;
    }
    // Without from and to the defaults span the whole int64 range, so everything in the ring is
    // read.
    runs = ReadRingRuns(RingBufferDirPath(dirName), from, to);
    // A ring that has data, but none in the asked span, counts as success with empty runs. The
    // caller must check for that and can then tell the user what the ring does hold.
    if (runs.empty() && !ReadRingRuns(RingBufferDirPath(dirName)).empty()) return true;
    if (runs.empty()) {
        why = dirName + " has no ring-buffer files in " + RingBufferDirPath(dirName);
        return false;
    }
    return true;
}

// Strips spaces, NULs and line ends at the back but only spaces at the front. Text of nothing but
// spaces becomes empty.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first);
}

// Drops the separators of a time to make it short enough for a file name: "2026-12-18" becomes
// "20261218".
std::string Compact(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '-' && c != ':' && c != ',') out += c;
    return out;
}

// Needs at least one run, as front() and back() are undefined on an empty vector. The end is the
// time one sample after the last, because the index passed is the sample count.
std::string HeldText(const std::vector<SampleRun>& runs) {
    const SampleRun& last = runs.back();
    return FormatSeedTime(runs.front().start) + " to " + FormatSeedTime(RunSampleTime(last, last.samples.size()));
}

// Every file below dir, two directory levels deep (year and month).
void FilesBelow(const std::string& dir, int depth, std::vector<std::string>& out) {
    for (const FoundEntry& e : FindEntries(dir, "*")) {
        std::string path = JoinPath(dir, e.name);
        if (e.isDirectory) {
            // depth counts the levels still allowed below this one; called with 2, the function
            // reads dir itself, its subdirectories and theirs.
            if (depth > 0) FilesBelow(path, depth - 1, out);
        } else {
            out.push_back(path);
        }
    }
}

// An event file's name starts with its start time: 2026-12-18-1030-15S.
bool EventFileStart(const std::string& name, SeedTime& start) {
    int y, mo, d, hm, s;
    // Hour and minute are read as one number and split by 100: 1030 gives 10 and 30. The ranges
    // are checked before MakeTime, so other files that happen to begin with numbers are mostly
    // turned away here.
    if (std::sscanf(name.c_str(), "%4d-%2d-%2d-%4d-%2dS.", &y, &mo, &d, &hm, &s) != 5) return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || hm / 100 > 23 || hm % 100 > 59 || s > 59) return false;
    start = SeedTimeFromStamp(MakeTime(y, mo, d, hm / 100, hm % 100, s));
    return true;
}

// Collects a mark for each event file that belongs to the day. The name alone decides whether a
// file is opened, which spares reading the other days' files; files that cannot be read or hold no
// runs are passed over silently.
std::vector<EventMark> EventsOfDay(SeedTime dayStart) {
    std::vector<std::string> files;
    FilesBelow(Settings().eventFileDir, 2, files);
    std::vector<EventMark> marks;
    for (const std::string& path : files) {
        std::string name = path.substr(path.rfind('/') + 1);
        SeedTime start;
        // Files from the hour before midnight are let in because their event may reach into the
        // day: a start at 23:30 the day before is kept, one at 22:30 is not.
        if (!EventFileStart(name, start) || start < dayStart - 3600LL * 1000000 || start >= dayStart + kDayMicros)
            continue;
        std::vector<SampleRun> runs;
        std::string error;
        if (!ReadEventRuns(path, runs, error) || runs.empty()) continue;
        EventMark mark;
        // Channels can start and end at different times, so the mark grows to cover the earliest
        // start and the latest end.
        mark.from = runs.front().start;
        mark.to = mark.from;
        for (const SampleRun& r : runs) {
            mark.from = std::min(mark.from, r.start);
            mark.to = std::max(mark.to, RunSampleTime(r, r.samples.size()));
        }
        // The date and its dash take 11 characters, so 2026-12-18-1030-15S is labelled "1030-15".
        mark.label = name.substr(11, 7);
        marks.push_back(mark);
    }
    return marks;
}

// The phase lines of the S-file whose type-6 line names the event file.
std::vector<PhasePick> PicksOf(const std::string& eventName, const std::vector<SampleRun>& runs) {
    std::vector<std::string> files;
    FilesBelow(Settings().sFileDir, 2, files);
    for (const std::string& path : files) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        // Stops at 1000 lines, so a huge stray file in the directory is not read whole.
        for (std::string line; std::getline(in, line) && lines.size() < 1000;) lines.push_back(line);
        bool names = false;
        // Index 79 is column 80, which holds the line type. The event name is looked for anywhere
        // in the first 78 columns, as find() returns npos only when it is absent.
        for (const std::string& l : lines)
            if (l.size() >= 80 && l[79] == '6' && Trim(l.substr(0, 78)).find(eventName) != std::string::npos)
                names = true;
        // The columns below reach index 12, and substr throws when it starts past the end, so a
        // shorter first line must be skipped before it is cut up.
        if (!names || lines.empty() || lines[0].size() < 20) continue;
        // Phase lines carry only hour, minute and seconds; the date comes from the first line. Its
        // hour serves to notice picks after midnight.
        int year = std::atoi(lines[0].substr(1, 4).c_str()), month = std::atoi(lines[0].substr(6, 2).c_str()),
            day = std::atoi(lines[0].substr(8, 2).c_str()), startHour = std::atoi(lines[0].substr(11, 2).c_str());
        if (month < 1 || month > 12 || day < 1 || day > 31) continue;
        std::vector<PhasePick> picks;
        for (const std::string& l : lines) {
            // The seconds field ends at index 27, hence the 28 characters. A shorter line without
            // column 80 passes as a phase line, while one with a type in that column does not. The
            // "STAT" heading is dropped below.
            if (l.size() < 28 || (l.size() >= 80 && l[79] != ' ')) continue;
            std::string station = Trim(l.substr(1, 5)), code = Trim(l.substr(6, 2)), phase = Trim(l.substr(9, 4));
            if (station.empty() || phase.empty() || station == "STAT") continue;
            int hour = std::atoi(l.substr(18, 2).c_str()), minute = std::atoi(l.substr(20, 2).c_str());
            double seconds = std::atof(l.substr(22, 6).c_str());
            // Seconds from 60 up to 61 are accepted and simply carry into the next minute, because
            // they are added to the time as microseconds.
            if (hour > 23 || minute > 59 || seconds < 0 || seconds >= 61) continue;
            PhasePick pick;
            pick.station = station;
            pick.phase = phase;
            pick.time = SeedTimeFromStamp(MakeTime(year, month, day, hour, minute)) +
                        static_cast<SeedTime>(std::llround(seconds * 1e6));
            // With a first line at hour 23, a pick at hour 0 belongs to the next day, so 24 hours
            // are added.
            if (hour < startHour) pick.time += kDayMicros;  // past midnight
            // Station and two-letter code are matched against the event's own runs to find the
            // full component. Without a match the pick is kept with its component unset.
            for (const SampleRun& r : runs)
                if (r.station == station && ComponentToPhaseCode(r.component) == code) pick.component = r.component;
            picks.push_back(pick);
        }
        return picks;
    }
    return {};
}

bool ReadEventPlot(const std::string& path, EventPlot& plot, std::string& why) {
    std::string error;
    if (!ReadEventRuns(path, plot.runs, error)) return why = path + ": " + error, false;
    if (plot.runs.empty()) return why = path + ": the event file holds no channel", false;
    // A path without a slash is already the bare name. PicksOf needs the bare name because it
    // searches for it as text in the S-files.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    plot.picks = PicksOf(name, plot.runs);
    plot.title = name + "   " + std::to_string(plot.runs.size()) + " channels";
    return true;
}

}  // namespace

// Reads the whole ring and cuts the span out afterwards, so that held can still tell the user
// which times exist when the span is empty.
int RunPlotCommand(const std::vector<std::string>& words) {
    Options o;
    std::string why;
    int width = 1200, height = 500;
    if (!ParseOptions(words, o, why)) return Usage(o.verb, kPlotUsage, why);
    if (o.plain.size() != 3) return Usage(o.verb, kPlotUsage);
    if (!ParseSize(o.size, width, height)) return Usage(o.verb, kPlotUsage, "--size is WxH, from 200x150 to 10000x10000");
    TracePlot plot;
    if (!ParseCommandTime(o.plain[1], plot.from) || !ParseCommandTime(o.plain[2], plot.to) || plot.to <= plot.from)
        return Usage(o.verb, kPlotUsage, "FROM and TO must be UTC times (2026-12-18T10:00:00) with FROM before TO");
    std::string dirName;
    ChannelConfig config;
    std::vector<SampleRun> held;
    if (!ChannelRuns(o.plain[0], dirName, config, held, why)) return Refuse(o.verb, why);
    plot.runs = CutRuns(held, plot.from, plot.to);
    if (plot.runs.empty())
        return Refuse(o.verb, dirName + ": the ring buffer does not hold " + FormatSeedTime(plot.from) + " to " +
                                  FormatSeedTime(plot.to) + "; it holds " + HeldText(held));
    // Filtering comes after the cut, so only the plotted samples are processed. A band the sample
    // rate does not allow is reported as wrong usage.
    if (!ApplyFilter(o.filter, plot.runs, why)) return Usage(o.verb, kPlotUsage, why);
    plot.title = Trim(config.station) + " " + Trim(config.component) + "   " + FormatSeedTime(plot.from).substr(0, 19) +
                 " to " + FormatSeedTime(plot.to).substr(0, 19) + " UTC" + (o.filter.empty() ? "" : "   " + o.filter + " Hz");
    if (o.output.empty()) o.output = dirName + "-" + Compact(FormatSeedTime(plot.from).substr(0, 19)) + ".png";
    EnsureGuiApplication();
    return Save(DrawTracePlot(plot, width, height), o.output, o.verb) ? 0 : 1;
}

// Fills h for one UTC day, shared by the command and ChannelHelicorderImage. It returns false with
// a reason for a bad date, an unusable channel or a day without data; h may be partly filled by
// then.
bool BuildHelicorder(const std::string& channel, const std::string& day, int minutesPerLine, Helicorder& h,
                     std::string& why) {
    h.minutesPerLine = minutesPerLine;
    // The length check holds the date to its ten-character form, whatever else the time parser may
    // take; the same text goes into the title.
    if (!ParseCommandTime(day + "T00:00:00", h.dayStart) || day.size() != 10) {
        why = "DAY is a UTC date, 2026-12-18";
        return false;
    }
    std::string dirName;
    ChannelConfig config;
    if (!ChannelRuns(channel, dirName, config, h.runs, why, h.dayStart, h.dayStart + kDayMicros)) return false;
    h.runs = CutRuns(h.runs, h.dayStart, h.dayStart + kDayMicros);
    if (h.runs.empty()) {
        // h.runs is empty here, so the ring is read again without limits to name the times it does
        // hold.
        why = dirName + ": the ring buffer holds nothing of " + day + "; it holds " +
              HeldText(ReadRingRuns(RingBufferDirPath(dirName)));
        return false;
    }
    h.events = EventsOfDay(h.dayStart);
    h.title = Trim(config.station) + " " + Trim(config.component) + "   " + day + " UTC   " +
              std::to_string(h.minutesPerLine) + " minutes a line";
    return true;
}

int RunHelicorderCommand(const std::vector<std::string>& words) {
    Options o;
    std::string why;
    if (!ParseOptions(words, o, why)) return Usage(o.verb, kHelicorderUsage, why);
    if (o.plain.empty() || o.plain.size() > 2) return Usage(o.verb, kHelicorderUsage);
    Helicorder h;
    h.minutesPerLine = o.minutesPerLine;
    const int lines = HelicorderLines(h);
    int width = 1200, height = 90 + lines * (lines > 48 ? 14 : 24);
    if (!ParseSize(o.size, width, height))
        return Usage(o.verb, kHelicorderUsage, "--size is WxH, from 200x150 to 10000x10000");
    // Without a DAY argument the current UTC day is drawn, as far as the ring has it.
    std::string day = o.plain.size() == 2 ? o.plain[1] : FormatSeedTime(SeedTimeFromStamp(ClockNowUtc())).substr(0, 10);
    SeedTime dayStart;
    // BuildHelicorder makes the same check, but its failure ends in Refuse with code 1. Checking
    // here first gives a mistyped date the usage text and code 2.
    if (!ParseCommandTime(day + "T00:00:00", dayStart) || day.size() != 10)
        return Usage(o.verb, kHelicorderUsage, "DAY is a UTC date, 2026-12-18");
    if (!BuildHelicorder(o.plain[0], day, o.minutesPerLine, h, why)) return Refuse(o.verb, why);
    if (!ApplyFilter(o.filter, h.runs, why)) return Usage(o.verb, kHelicorderUsage, why);
    if (!o.filter.empty()) h.title += "   " + o.filter + " Hz";
    // The channel word has been accepted by BuildHelicorder at this point, so its number is valid
    // and "1" and "Channel01" lead to the same file name.
    if (o.output.empty()) o.output = ChannelDirName(static_cast<unsigned>(CommandChannelNumber(o.plain[0]))) + "-" + day + ".png";
    EnsureGuiApplication();
    return Save(DrawHelicorder(h, width, height), o.output, o.verb) ? 0 : 1;
}

int RunPlotEventCommand(const std::vector<std::string>& words) {
    Options o;
    std::string why;
    if (!ParseOptions(words, o, why)) return Usage(o.verb, kPlotEventUsage, why);
    if (o.plain.size() != 1) return Usage(o.verb, kPlotEventUsage);
    EventPlot plot;
    int width = 1200, height = 0;
    if (!ReadEventPlot(o.plain[0], plot, why)) return Refuse(o.verb, why);
    // The default height grows with the number of channels, so the file must be read first: 3
    // channels give 420 pixels, and from 36 on the limit of 4000 holds. A --size option replaces
    // it afterwards.
    height = std::min(4000, 90 + 110 * static_cast<int>(plot.runs.size()));
    if (!ParseSize(o.size, width, height)) return Usage(o.verb, kPlotEventUsage, "--size is WxH, from 200x150 to 10000x10000");
    std::string name = o.plain[0].substr(o.plain[0].rfind('/') == std::string::npos ? 0 : o.plain[0].rfind('/') + 1);
    if (o.output.empty()) o.output = name + ".png";
    EnsureGuiApplication();
    return Save(DrawEventPlot(plot, width, height), o.output, o.verb) ? 0 : 1;
}

// May be called before each picture: it does nothing once an application object exists, whoever
// made it.
void EnsurePictureApplication() {
    if (QGuiApplication::instance()) return;
    // Qt picks its platform when the application is constructed, so the variable has to be set
    // before that. Offscreen lets pictures be drawn without a display; a value already set is
    // respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "tremora";
    static char* argv[] = {name, nullptr};
    // A service or a cron job has no XDG_RUNTIME_DIR; Qt's fallback works,
    // and its warning would only put a line into every start's log.
    static QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set")) previous(type, context, message);
        });
    // Kept for the rest of the process and found again through instance(), so the pointer is not
    // stored.
    new QGuiApplication(argc, argv);
}

// Draws at fixed settings: 15 minutes a line, 1200 pixels wide, no filter. It does not set up Qt
// itself, so the caller must have an application object. On false, image is unchanged.
bool ChannelHelicorderImage(int channel, const std::string& day, QImage& image, std::string& why) {
    Helicorder h;
    if (!BuildHelicorder(std::to_string(channel), day, 15, h, why)) return false;
    image = DrawHelicorder(h, 1200, 90 + HelicorderLines(h) * 14);
    return true;
}

// Uses the same height rule as the plot-event command and, like ChannelHelicorderImage, relies on
// Qt being set up.
bool EventFileImage(const std::string& path, QImage& image, std::string& why) {
    EventPlot plot;
    if (!ReadEventPlot(path, plot, why)) return false;
    image = DrawEventPlot(plot, 1200, std::min(4000, 90 + 110 * static_cast<int>(plot.runs.size())));
    return true;
}

// Age is judged by the start time in the file name, not by the file's date on disk, so copied
// files keep their place. Names without a valid start time are left out, and fewer than count
// paths come back when there are not enough.
std::vector<std::string> NewestEventFiles(size_t count) {
    std::vector<std::pair<SeedTime, std::string>> found;
    std::vector<std::string> files;
    FilesBelow(Settings().eventFileDir, 2, files);
    for (const std::string& path : files) {
        SeedTime start;
        if (EventFileStart(path.substr(path.rfind('/') + 1), start)) found.emplace_back(start, path);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (size_t i = 0; i < found.size() && i < count; ++i) out.push_back(found[i].second);
    return out;
}

}  // namespace tremora
