// Pictures of a channel's ring files, a day and an event: where a known sine
// lands, that gaps stay open, the helicorder's lines and an event's mark, and
// the commands' refusals.
#include "pictures/plots.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "channels/channel_config.h"
#include "channels/channel_types.h"
#include "core/byteorder.h"
#include "core/files.h"
#include "devices/framework/sample_block.h"
#include "ringbuffer/record_file.h"
#include "ringbuffer/ring_files.h"
#include "tests/support/program_runner.h"
#include "tests/support/ring_file.h"
#include "tests/support/temp_dir.h"
#include "trigger/event_files.h"

namespace tremora {
namespace {

constexpr int kRate = 50;
constexpr double kAmplitude = 1000;

// One cycle every two seconds.
int32_t Sine(int64_t index) { return static_cast<int32_t>(std::lround(kAmplitude * std::sin(M_PI * index / kRate))); }

// firstIndex counts samples from the sine's common start. A run after a gap gets the index of its
// own start, so that it continues the same wave and Sine(i) stays the expected value at time i /
// kRate.
SampleRun SineRun(SeedTime start, int seconds, int64_t firstIndex) {
    SampleRun r;
    r.station = "ABC";
    r.component = "S  Z";
    r.start = start;
    r.sampleRate = kRate;
    for (int64_t i = 0; i < int64_t(seconds) * kRate; ++i) r.samples.push_back(Sine(firstIndex + i));
    return r;
}

const SeedTime kTen = SeedTimeFromStamp(MakeTime(2026, 12, 18, 10));
// Times count in microseconds.
constexpr SeedTime kSecond = 1000000;

// Whether the colour lies within `reach` pixels of (x, y).
bool ColourNear(const QImage& image, double x, double y, QRgb colour, int reach = 1) {
    for (int dx = -reach; dx <= reach; ++dx)
        for (int dy = -reach; dy <= reach; ++dy) {
            // Rounds to the nearest pixel and looks at the 3 by 3 square around it, which allows
            // for line width and rounding in the layout. The valid check lets the square hang over
            // the picture's edge.
            int px = static_cast<int>(std::lround(x)) + dx, py = static_cast<int>(std::lround(y)) + dy;
            if (image.valid(px, py) && image.pixel(px, py) == colour) return true;
        }
    return false;
}

// Has no such check: the column and both rows must lie inside the picture.
bool ColourInColumn(const QImage& image, int x, int top, int bottom, QRgb colour) {
    for (int y = top; y <= bottom; ++y)
        if (image.pixel(x, y) == colour) return true;
    return false;
}

TEST(TracePlot, AKnownSineLandsWhereTheAxesSayAndAGapStaysOpen) {
    TracePlot plot;
    plot.title = "ABC S Z";
    plot.from = kTen;
    plot.to = kTen + 60 * kSecond;
    // The second run starts 40 s in, at index 40 * 50 = 2000.
    plot.runs = {SineRun(kTen, 20, 0), SineRun(kTen + 40 * kSecond, 20, 40 * kRate)};  // 20 s missing
    QImage image = DrawTracePlot(plot, 1200, 500);
    ASSERT_EQ(image.size(), QSize(1200, 500));
    TraceLayout layout = LayoutTracePlot(plot, 1200, 500);
    // The axis reaches a tenth past the largest value, from 1100 to -1100. The peak is 100 of
    // those 2200 below the top, which is 0.05 / 1.1 of the height.
    EXPECT_NEAR(layout.Y(kAmplitude), layout.area.top() + 0.05 / 1.1 * layout.area.height(), 2.0);
    // Peaks and zero crossings of the sine at their times.
    for (int64_t i : {25, 75, 50, 125, 40 * kRate + 25, 40 * kRate + 75, 59 * kRate + 25}) {
        // Index 25 is half a second in, a peak; 75 is a trough, and 50 a zero crossing. The
        // product comes first because 25 / 50 in whole numbers would be 0.
        SeedTime t = kTen + i * kSecond / kRate;
        EXPECT_TRUE(ColourNear(image, layout.X(t), layout.Y(Sine(i)), TraceColour())) << "sample " << i;
    }
    // Nothing drawn between 21 s and 39 s.
    for (int s = 21; s < 40; s += 3)
        EXPECT_FALSE(ColourInColumn(image, static_cast<int>(layout.X(kTen + s * kSecond)), layout.area.top(),
                                    layout.area.bottom(), TraceColour()))
            << s;
}

TEST(HelicorderPlot, LinesPerIntervalAndAnEventMarkedOnItsLine) {
    Helicorder h;
    h.dayStart = kTen - 10 * 3600 * kSecond;  // 00:00 UTC
    // 1440 minutes make a day: 96, 48 or 24 lines.
    for (int minutes : {15, 30, 60}) {
        h.minutesPerLine = minutes;
        EXPECT_EQ(HelicorderLines(h), 1440 / minutes);
    }
    h.minutesPerLine = 30;
    h.runs = {SineRun(kTen, 600, 0)};  // 10:00 to 10:10
    h.events = {{kTen + 120 * kSecond, kTen + 180 * kSecond, "1000-04S"}};
    QImage image = DrawHelicorder(h, 1200, 1000);
    HelicorderLayout layout = LayoutHelicorder(h, 1200, 1000);
    ASSERT_EQ(layout.lines, 48);
    const int line = 20;  // 10:00 is the 21st line of half an hour
    // Places a time by its share of the line's 1800 s. The middle of the event, 10:02:30, is 150 s
    // in, a twelfth of the width.
    auto x = [&](SeedTime t) {
        return layout.area.left() + double(t - (h.dayStart + line * 1800 * kSecond)) / (1800 * kSecond) * (layout.area.width() - 1);
    };
    // The band of one line reaches half a line spacing to each side of its baseline.
    const int top = static_cast<int>(layout.Baseline(line) - layout.lineSpacing / 2);
    const int bottom = static_cast<int>(layout.Baseline(line) + layout.lineSpacing / 2);
    EXPECT_TRUE(ColourInColumn(image, static_cast<int>(x(kTen + 60 * kSecond)), top, bottom, HelicorderColour(line)));
    // The mark is drawn below the baseline, 0.38 of a spacing down, and so still within its own
    // line's band.
    EXPECT_TRUE(ColourNear(image, x(kTen + 150 * kSecond), layout.Baseline(line) + 0.38 * layout.lineSpacing,
                           EventColour()));
    // The line before holds no data and no mark; the line after only no data.
    const int before = static_cast<int>(layout.Baseline(line - 1));
    EXPECT_FALSE(ColourInColumn(image, static_cast<int>(x(kTen + 150 * kSecond)), before - 3, before + 3,
                                HelicorderColour(line - 1)));
    // Same time and same offset one line further down: the mark must not repeat there.
    EXPECT_FALSE(ColourNear(image, x(kTen + 150 * kSecond), layout.Baseline(line + 1) + 0.38 * layout.lineSpacing,
                            EventColour()));
    EXPECT_NE(HelicorderColour(line), HelicorderColour(line + 1)) << "lines alternate";
}

// A station directory with a channel whose ring holds 10:00-10:02 and
// 10:05-10:06 of the sine, an event file from 10:00:04 and its S-file.
struct PictureStation {
    // Declared first, so the directory outlives the paths into it and is removed last.
    test::TempDir dir;
    std::string settings;
    std::string eventPath;
    PictureStation() {
        settings = test::MakeStationSettings(dir.path());
        std::string channelDir = dir.Sub("Channels/Channel01"), ringDir = dir.Sub("Ringbuffers/Channel01");
        CreateDirectoryTree(channelDir);
        CreateDirectoryTree(ringDir);
        // Channel02 gets a configuration but no ring files, and Channel03 gets nothing at all. The
        // refusals below tell these two cases apart.
        CreateDirectoryTree(dir.Sub("Channels/Channel02"));
        ChannelConfig c;
        c.station = "ABC";
        c.component = "S  Z";
        // EXPECT and not ASSERT: an ASSERT returns from the function on failure, which a
        // constructor does not allow. The two writers below are void functions and can use it.
        EXPECT_TRUE(WriteChannelConfig(channelDir, c));
        EXPECT_TRUE(WriteChannelConfig(dir.Sub("Channels/Channel02"), c));
        WriteRingFile(ringDir, 1, MakeTime(2026, 12, 18, 10, 0, 0), 120, 0);
        // 10:05 is 300 s after the start of the first file, so the sine goes on from index 300 *
        // 50 as if it had run through the gap.
        WriteRingFile(ringDir, 2, MakeTime(2026, 12, 18, 10, 5, 0), 60, 300 * kRate);
        WriteEvent();
    }
    void WriteRingFile(const std::string& ringDir, uint32_t number, const TimeStamp& start, int seconds, int64_t first) {
        ASSERT_TRUE(test::WriteRingFile(ringDir, number, start, seconds, kRate, first, Sine));
    }
    void WriteEvent() {
        // Ten slots of one second each. The span only points into this buffer, so it has to live
        // until the waveform is written.
        std::vector<uint8_t> memory(10 * SampleBlockSize(kRate));
        ChannelSpan span;
        span.station = "ABC";
        span.component = "S  Z";
        span.firstTime = MakeTime(2026, 12, 18, 10, 0, 4);
        span.memoryInfo = MemoryInfo{memory.data(), 10, static_cast<uint16_t>(SampleBlockSize(kRate)), 1000, kRate, kRate};
        span.count = 10;
        span.samples = 10 * kRate;
        span.duration = 10;
        span.lastSlot = 9;
        // The index starts at 0 again for 10:00:04. Four seconds are two whole cycles, so the
        // event still agrees with the ring files.
        for (uint32_t slot = 0; slot < 10; ++slot)
            for (int i = 0; i < kRate; ++i) PutSample(ChannelSlot(span.memoryInfo, slot), i, Sine(slot * kRate + i));
        CreateDirectoryTree(dir.Sub("Events"));
        eventPath = dir.Sub("Events/2026-12-18-1000-04S.TEST__001");
        std::ofstream(eventPath, std::ios::binary).put('\0');
        RecordFile file;
        ASSERT_TRUE(file.Open(eventPath));
        ASSERT_TRUE(WriteEventWaveform(file, "Net", span.firstTime, 10.0, {&span}));
        // Closed before a command reads the file from another process.
        file.Close();
        SFileContent s;
        s.fileStart = span.firstTime;
        s.networkCode = "TST";
        s.eventFileName = "2026-12-18-1000-04S.TEST__001";
        s.writtenAt = span.firstTime;
        // The first time is 3 s into an event of 10 s; the picture test looks for its mark at
        // three tenths of the width.
        s.phases = {{"ABC", "S  Z", MakeTime(2026, 12, 18, 10, 0, 7), MakeTime(2026, 12, 18, 10, 0, 9)}};
        // Binary mode keeps the CR LF line ends as they are written below.
        std::ofstream out(dir.Sub("Events/04-1000-04L.S202612"), std::ios::binary);
        for (const std::string& line : SFileLines(s)) out << line << "\r\n";
    }
    test::ProgramResult Run(std::vector<std::string> args) {
        // The settings option goes in front of the command's own name and arguments.
        args.insert(args.begin(), {"--settings", settings});
        // As from a service or a cron job, which have no runtime directory.
        return test::RunProgram("tremora", args, {"XDG_RUNTIME_DIR="});
    }
};

TEST(PictureCommands, EachCommandDrawsTheStationsOwnFiles) {
    PictureStation s;
    std::string plot = s.dir.Sub("plot.png");
    // The range runs across both ring files and the gap from 10:02 to 10:05. The filter's band
    // contains the sine's half cycle per second, and nothing may be reported on the error stream.
    test::ProgramResult r = s.Run({"plot", "1", "2026-12-18T10:00:30", "2026-12-18T10:06:00", "-o", plot,
                                   "--size", "900x400", "--filter", "0.1-5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    QImage image(QString::fromStdString(plot));
    EXPECT_EQ(image.size(), QSize(900, 400));

    std::string day = s.dir.Sub("day.png");
    r = s.Run({"helicorder", "Channel01", "2026-12-18", "-o", day, "--minutes-per-line", "60"});
    ASSERT_EQ(r.status, 0) << r.err;
    image = QImage(QString::fromStdString(day));
    ASSERT_FALSE(image.isNull());
    // Searches the whole picture and stops at the first pixel in the mark's colour; where the mark
    // lies is checked in the helicorder test.
    bool red = false;  // the event file of 10:00:04 is marked
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x) red = image.pixel(x, y) == EventColour();
    EXPECT_TRUE(red);

    std::string event = s.dir.Sub("event.png");
    r = s.Run({"plot-event", s.eventPath, "-o", event});
    ASSERT_EQ(r.status, 0) << r.err;
    image = QImage(QString::fromStdString(event));
    ASSERT_FALSE(image.isNull());
    // The S-file's pick at 10:00:07, three tenths into the event's ten seconds.
    int pickX = -1;
    // Goes column by column from the left, so the first hit is the leftmost pixel in that colour.
    // The rows near the top and bottom edges are left out.
    for (int x = 0; x < image.width() && pickX < 0; ++x)
        for (int y = 40; y < image.height() - 50 && pickX < 0; ++y)
            if (image.pixel(x, y) == EventColour()) pickX = x;
    // These margins, 110 on the left and 20 on the right, repeat those of the event picture and
    // have to change along with them.
    const int left = 110, width = image.width() - left - 20;
    EXPECT_NEAR(pickX, left + 0.3 * (width - 1), 2.0);
}

TEST(PictureCommands, WhatIsMissingIsNamedAndNoPictureIsWritten) {
    PictureStation s;
    std::ofstream(s.dir.Sub("damaged"), std::ios::binary) << "not an event file";
    // Status 2 is for arguments that cannot be used as given: times in the wrong order, 20 minutes
    // per line, or a band of 30-40 that 50 samples per second cannot carry, as their limit is 25.
    // Status 1 is for a proper request whose data or file is missing or unreadable.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"plot", "1", "2026-12-18T11:00:00", "2026-12-18T11:05:00"}, 1, "does not hold"},
        {{"plot", "2", "2026-12-18T10:00:00", "2026-12-18T10:05:00"}, 1, "has no ring-buffer files"},
        {{"plot", "3", "2026-12-18T10:00:00", "2026-12-18T10:05:00"}, 1, "Channel03 is not configured"},
        {{"plot", "1", "2026-12-18T10:05:00", "2026-12-18T10:00:00"}, 2, "FROM before TO"},
        {{"plot", "1", "2026-12-18T10:00:00", "2026-12-18T10:05:00", "--filter", "30-40"}, 2, "cannot be made"},
        {{"helicorder", "1", "2026-12-17"}, 1, "holds nothing of 2026-12-17"},
        {{"helicorder", "1", "2026-12-18", "--minutes-per-line", "20"}, 2, "15, 30 or 60"},
        {{"plot-event", s.dir.Sub("damaged")}, 1, "damaged"},
        {{"plot-event", s.dir.Sub("missing")}, 1, "missing"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::string out = s.dir.Sub("refused.png");
        // Every case names the same output path, so a picture left by one of them would also fail
        // those after it.
        args.insert(args.end(), {"-o", out});
        test::ProgramResult r = s.Run(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        // Only a part of the message is compared, so its wording around that part may change.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(std::ifstream(out).good()) << c.args[0];
    }
}

}  // namespace
}  // namespace tremora
