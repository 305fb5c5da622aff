// The channel monitor: its arithmetic, its file, and the trace it draws from
// blocks that a channel publishes.
#include <gtest/gtest.h>

#include <QDir>
#include <cstring>

#include "core/byteorder.h"
#include "core/files.h"
#include "core/registry.h"
#include "core/settings.h"
#include "monitors/channel_monitor.h"
#include "monitors/channel_monitor_thread.h"
#include "monitors/monitor_settings.h"
#include "tests/monitors/monitor_fixture.h"
#include "tests/support/temp_dir.h"

namespace tremora::test {
namespace {

TEST(SampleReduction, CountsAndCopiesMatchTheGroupTable) {
    const int percents[] = {10, 20, 25, 33, 50, 66, 75, 80, 90};
    // At 33 percent two of each three samples stay, at 66 percent one of three. 100 is 33 groups
    // of three plus one sample, and that last sample is kept, so the counts are 33 * 2 + 1 = 67
    // and 33 + 1 = 34.
    const int of100[] = {90, 80, 75, 67, 50, 34, 25, 20, 10};
    std::vector<int32_t> source(250);
    for (int i = 0; i < 250; ++i) source[i] = i;
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(ReducedCount(100, percents[k]), of100[k]) << percents[k];
        // The two functions must also agree on lengths that end inside a group, such as 1, or 7 in
        // groups of five. The target holds n values, the most a reduction can keep.
        for (int n : {1, 7, 100, 250}) {
            std::vector<int32_t> kept(n);
            EXPECT_EQ(ReduceSamples(source.data(), kept.data(), n, percents[k]), ReducedCount(n, percents[k]))
                << percents[k] << "% of " << n;
        }
    }
    std::vector<int32_t> kept(10);
    // Because source[i] is i, a kept value is also the index it came from. One of three stays, the
    // first, and the cut-off fourth group still gives its first sample, 9.
    ASSERT_EQ(ReduceSamples(source.data(), kept.data(), 10, 66), 4);
    EXPECT_EQ(std::vector<int32_t>(kept.begin(), kept.begin() + 4), (std::vector<int32_t>{0, 3, 6, 9}));
    // One of five goes, the last: 0 to 3 stay, 4 is dropped, and 5 moves up into kept[4].
    ASSERT_EQ(ReduceSamples(source.data(), kept.data(), 10, 20), 8);
    EXPECT_EQ(kept[3], 3);
    EXPECT_EQ(kept[4], 5);
    // A percentage a damaged file may hold keeps every sample.
    EXPECT_EQ(ReducedCount(100, 42), 100);
    EXPECT_EQ(ReduceSamples(source.data(), kept.data(), 10, 42), 10);
}

TEST(MonitorScale, RoundsUpToAFifthOfTheDecadeAndLabelsLargeScales) {
    // The step is a fifth of the power of ten at or below the value: 1234 has steps of 200 and
    // goes to 1400, 37 has steps of 2 and goes to 38, and 10 is already a multiple. 3 goes to 4,
    // so the step is 2 there too. Zero and negative values give 0, and a result beyond 32 bits is
    // held at INT32_MAX.
    const std::pair<int64_t, int32_t> cases[] = {{0, 0},     {-5, 0},     {3, 4},       {10, 10},         {11, 12},
                                                 {37, 38},   {101, 120},  {150, 160},   {1234, 1400},     {999999, 1000000},
                                                 {6000000000LL, INT32_MAX}};
    for (auto [v, scale] : cases) EXPECT_EQ(RoundScale(v), scale) << v;
    EXPECT_EQ(FormatScale(999999), "999999");
    EXPECT_EQ(FormatScale(1234567), "1.23E6");
    EXPECT_EQ(FormatScale(2000000), "2.00E6");
    // 2147483647 would round to 2.15; the label reads 2.14 because the digits after the second
    // decimal are cut off.
    EXPECT_EQ(FormatScale(INT32_MAX), "2.14E9");
}

TEST(MonitorTitle, NamesTheReduction) {
    ChannelMonitor m;
    m.name = ChannelMonitorName(3);
    EXPECT_EQ(MonitorTitle(m), "Channel03 Monitor");
    m.settings.reductionEnabled = 1;
    m.settings.reductionPercent = 75;
    EXPECT_EQ(MonitorTitle(m), "Channel03 Monitor (Sample reduction: 75%)");
    // The percentage is still 75 here: one sample per block takes precedence over it in the title.
    m.settings.onePerBlock = 1;
    EXPECT_EQ(MonitorTitle(m), "Channel03 Monitor (Sample reduction: Reduced to one sample per block)");
}

TEST(MonitorFile, FieldsSitAtTheirOffsetsAndAShortFileFillsWhatItCovers) {
    MonitorSettings s;
    s.autoScale = 0;
    s.fixedScale = -7;
    s.open = 1;
    s.reductionEnabled = 1;
    s.onePerBlock = 1;
    s.reductionPercent = 90;
    // Four different bytes in each value, so a wrong byte order or two swapped fields would show.
    s.window = 0x11223344;
    s.buffer = 0x55667788;
    s.placement.left = 12;
    s.placement.bottom = 345;
    uint8_t bytes[kMonitorSettingsSize + 1];
    // One guard byte behind the encoded size: it must still hold 0xA5 after encoding, or the
    // encoder wrote past its end.
    bytes[kMonitorSettingsSize] = 0xA5;
    EncodeMonitorSettings(s, bytes);
    EXPECT_EQ(bytes[kMonitorSettingsSize], 0xA5);
    EXPECT_EQ(GetLE32(bytes + 0), 0u);
    EXPECT_EQ(GetLE32s(bytes + 4), -7);
    EXPECT_EQ(GetLE32(bytes + 8), 1u);
    EXPECT_EQ(GetLE32(bytes + 12), 1u);
    EXPECT_EQ(GetLE32(bytes + 16), 1u);
    // The percentage takes a single byte, so the fields after it sit at the odd offsets 21, 25 and
    // 29. A struct with ordinary alignment would not match this layout.
    EXPECT_EQ(bytes[20], 90);
    EXPECT_EQ(GetLE32(bytes + 21), 0x11223344u);
    EXPECT_EQ(GetLE32(bytes + 25), 0x55667788u);
    EXPECT_EQ(GetLE32(bytes + 29), 44u);
    // Offsets inside the placement count from 29: left is 28 bytes in and bottom 12 bytes after
    // it, with room for two 32-bit fields between them.
    EXPECT_EQ(GetLE32s(bytes + 29 + 28), 12);
    EXPECT_EQ(GetLE32s(bytes + 29 + 40), 345);

    MonitorSettings back;
    ASSERT_TRUE(DecodeMonitorSettings(bytes, kMonitorSettingsSize, back));
    EXPECT_EQ(back.fixedScale, -7);
    EXPECT_EQ(back.reductionPercent, 90);
    EXPECT_EQ(back.placement.bottom, 345);

    TempDir dir;
    // 21 bytes end right after the percentage at offset 20. It is therefore read from the file,
    // while the buffer at 25 and the placement at 29 keep their defaults.
    WriteWholeFile(JoinPath(dir.path(), kMonitorSettingsFile), bytes, 21);
    MonitorSettings partial;
    EXPECT_EQ(ReadMonitorSettings(dir.path(), partial), MonitorFileRead::Partial);
    EXPECT_EQ(partial.reductionPercent, 90);
    EXPECT_EQ(partial.buffer, 0u);
    EXPECT_EQ(partial.placement.bottom, 0);
    MonitorSettings none;
    TempDir empty;
    EXPECT_EQ(ReadMonitorSettings(empty.path(), none), MonitorFileRead::Missing);
}

// The state and drawing without a thread: the layout's edge cases.
TEST(MonitorLayout, RowsAndBlocksFollowTheClientSize) {
    ChannelMonitor m;
    // A sample takes one pixel column and the traces start at x 56. A width of 392 leaves 336
    // columns, which is three whole blocks of 100.
    m.sampleRate = m.samplesPerBlock = 100;
    PrepareChannelMonitor(m, 800, 600);
    EXPECT_EQ(m.initialWidth, 392);
    LayOutMonitor(m, 392, 137);
    EXPECT_EQ(m.blocksPerRow, 3);
    EXPECT_EQ(m.rowCount, 1);
    // The last column of the row. It still exists after a change of height alone, but not once a
    // width of 300 leaves 244 columns and only two blocks.
    m.row = 0, m.column = 2;
    ResizeMonitor(m, 392, 260);  // taller: the position stays
    EXPECT_EQ(m.rowCount, 3);
    EXPECT_EQ(m.column, 2);
    ResizeMonitor(m, 300, 260);  // narrower: back to the start
    EXPECT_EQ(m.blocksPerRow, 2);
    EXPECT_EQ(m.column, 0);
    // 60 - 56 leaves 4 columns, too few for a block. Code that divides by blocksPerRow or steps
    // through columns has to expect 0 here, while rowCount does not go below 1.
    ResizeMonitor(m, 60, 20);  // minimised: no block fits, one row stays
    EXPECT_EQ(m.blocksPerRow, 0);
    EXPECT_EQ(m.rowCount, 1);
}

class ChannelMonitorThreadTest : public ::testing::Test {
protected:
    // The registry runs before a test starts its first thread and stops after the test body.
    // Channels are local to the body, so they have joined their threads by then.
    void SetUp() override { StartThreadRegistry(); }
    void TearDown() override { StopThreadRegistry(); }

    // Starts a monitor on the channel and returns once it is ready for blocks. The previous window
    // is noted before the start, so that a test opening several monitors in turn does not take the
    // old window for the new one. The last Settle lets the monitor handle the size message that
    // the view posts on opening.
    ThreadId Open(MonitoredChannel& channel) {
        ChannelMonitorStart start;
        start.channelNumber = 3;
        start.channelThread = channel.id;
        start.channelDir = dir.path();
        const WindowHandle old = view.Window();
        monitor = StartChannelMonitor(start);
        EXPECT_NE(view.WaitForNewWindow(old, monitor), 0u);
        Settle(monitor);
        return monitor;
    }
    // The join matters as much as the quit: the tests read the settings file next, and the channel
    // whose memory the monitor draws from may be destroyed right after.
    void Close() {
        PostThreadMessage(monitor, TM_QUIT, 0, 0);
        JoinThread(monitor);
    }
    // Publish returns only after the channel thread has sent the block on, so the ping in Settle
    // queues behind it and the picture includes every block published so far.
    QImage Shown() {
        Settle(monitor);
        return view.Picture(view.Window());
    }

    TempDir dir;
    // One row of three blocks, with the zero line at y 69 and full scale at y 29 and 109.
    PictureView view{QSize(392, 137)};
    ThreadId monitor = 0;
};

// Five blocks of 100 samples learn a scale of 3000 from a sine of 1000 counts;
// the sixth is drawn with the zero line at y 69 and the scale 40 pixels off it.
TEST_F(ChannelMonitorThreadTest, LearnsThenDrawsTheSineThroughItsJoins) {
    MonitoredChannel channel(100);
    Open(channel);
    EXPECT_EQ(view.Title(view.Window()), "Channel03 Monitor");
    // Found under a lower-case name: the lookup ignores case.
    EXPECT_EQ(FindThread("channel03 monitor"), monitor);
    for (int i = 0; i < 4; ++i) channel.Publish(Sine(100, 1000, 1, 500), 500);
    QImage picture = Shown();
    // The picture is null as long as the monitor has shown nothing for this window.
    EXPECT_TRUE(picture.isNull() || IsWhite(picture.pixel(51, 50))) << "nothing is painted while learning";
    channel.Publish(Sine(100, 1000, 1, 500), 500);  // completes learning, not drawn
    picture = Shown();
    ASSERT_FALSE(picture.isNull());
    for (int y : {29, 60, 100}) EXPECT_EQ(picture.pixel(51, y), qRgb(0, 0, 0)) << "amplitude axis at y " << y;
    for (int y : {29, 69, 109}) EXPECT_EQ(picture.pixel(50, y), qRgb(0, 0, 0)) << "tick at y " << y;
    for (int x = 56; x < 392; ++x)
        for (int y = 19; y < 137; ++y) ASSERT_TRUE(IsWhite(picture.pixel(x, y))) << x << "," << y;

    // Zero, +scale and -scale rows, then a sine joined to it.
    std::vector<int32_t> levels(100, 500);
    // The block's mean of 500 is taken off before scaling, so 3500 is +3000, full scale, 40 pixels
    // above the zero line. 500 itself lies on the line.
    for (int i = 40; i < 60; ++i) levels[i] = 500 + 3000;
    for (int i = 70; i < 90; ++i) levels[i] = 500 - 3000;
    channel.Publish(levels, 500);
    picture = Shown();
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 10, 69)));
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 50, 29)));
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 80, 109)));
    EXPECT_TRUE(IsWhite(picture.pixel(56 + 10, 29)));

    const std::vector<int32_t> sine = Sine(100, 1000, 1, 500);
    channel.Publish(sine, 500);
    picture = Shown();
    for (int j = 0; j < 100; j += 7) {
        // The expected row is worked out as the monitor does it. Sample 28 is 982 above the mean:
        // 982 * 40 / 3000 = 13.1, so y is 69 - 13 = 56.
        const int y = 69 - static_cast<int>(RoundHalfAway((sine[j] - 500) * 40.0 / 3000));
        EXPECT_TRUE(IsGreen(picture.pixel(56 + 100 + j, y))) << "sample " << j << " at y " << y;
    }
    // The join from the last point of the first block (y 69) to the sine's first.
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 99, 69)));
    // Fills the third and last place of the row for the screenshot; its pixels are not checked.
    channel.Publish(Sine(100, 2500, 3, 500), 500);
    // This dir hides the fixture's directory only inside the if; the settings below are read from
    // the fixture's.
    if (const char* dir = std::getenv("TREMORA_SCREENSHOTS")) {
        QDir().mkpath(dir);
        Shown().save(QString(dir) + "/channel_monitor.png");
    }
    Close();
    EXPECT_EQ(view.Closed(), 1u);
    MonitorSettings saved;
    ASSERT_EQ(ReadMonitorSettings(dir.path(), saved), MonitorFileRead::Whole);
    EXPECT_EQ(saved.open, 1u) << "a stop leaves the monitor marked open";
}

TEST_F(ChannelMonitorThreadTest, BreaksRowsWrapsToTheTopAndRestartsWhenTheWindowShrinks) {
    MonitoredChannel channel(100);
    Open(channel);
    PostWindowMessage(view.Window(), kWindowSize, 0, PackClientSize(392, 160));  // two rows
    // These five are used up for learning the scale of 3000 and leave the position at row 0,
    // column 0.
    for (int i = 0; i < 5; ++i) channel.Publish(Sine(100, 1000, 1));
    const std::vector<int32_t> flat(100, 0), high(100, 3000);
    for (int i = 0; i < 3; ++i) channel.Publish(flat);
    channel.Publish(high);  // row 1, column 0
    QImage picture = Shown();
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 50, 69)));
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 250, 69)));
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 50, 29 + 60))) << "the fourth block starts the second row";
    // Columns 1 and 2 of the second row; the block after them finds no row left.
    for (int i = 0; i < 2; ++i) channel.Publish(flat);
    channel.Publish(high);  // wraps to row 0, column 0
    picture = Shown();
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 50, 29)));
    EXPECT_TRUE(IsWhite(picture.pixel(56 + 50, 69))) << "the wrapped block clears the old segment";
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 150, 69))) << "the next column keeps its old trace";

    // The width still takes three blocks, but the second row is gone. The monitor clears its
    // traces and starts again at row 0, column 0, where the next block is expected.
    PostWindowMessage(view.Window(), kWindowSize, 0, PackClientSize(392, 137));  // one row again
    picture = Shown();
    for (int x = 56; x < 392; x += 5) ASSERT_TRUE(IsWhite(picture.pixel(x, 69))) << x;
    channel.Publish(high);
    picture = Shown();
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 50, 29)));
    Close();
}

// One run of the test below. The name only marks failures; both runs keep 50 percent in the file,
// so the second shows that onePerBlock overrides it.
struct ReductionCase {
    const char* name;
    uint32_t onePerBlock;
    int secondBlockX;  // where the second drawn block starts, in the window
};

TEST_F(ChannelMonitorThreadTest, ReducedBlocksTakeFewerColumns) {
    // Half of 100 samples takes 50 columns, so the second block starts at 56 + 50. One sample per
    // block takes a single column, so it starts at 56 + 1.
    const ReductionCase cases[] = {{"half", 0, 56 + 50}, {"one per block", 1, 56 + 1}};
    for (const ReductionCase& c : cases) {
        MonitorSettings s;
        s.reductionEnabled = 1;
        s.reductionPercent = 50;
        s.onePerBlock = c.onePerBlock;
        s.fixedScale = 100;
        s.autoScale = 0;
        // Written before Open, because the monitor reads the file when it starts.
        WriteMonitorSettings(dir.path(), s);
        MonitoredChannel channel(100);
        Open(channel);
        EXPECT_NE(view.Title(view.Window()).find("Sample reduction"), std::string::npos) << c.name;
        // The first five blocks go undrawn with a fixed scale too, so the block of zeros below is
        // the first one drawn.
        for (int i = 0; i < 5; ++i) channel.Publish(Sine(100, 1000, 1));
        channel.Publish(std::vector<int32_t>(100, 0));
        channel.Publish(std::vector<int32_t>(100, 100));
        QImage picture = Shown();
        EXPECT_TRUE(IsGreen(picture.pixel(c.secondBlockX, 29))) << c.name << ": fixed scale 100 at the top tick";
        // 52 columns on is past the end of the second block in both runs. With unreduced blocks
        // the trace would still be there in the first run.
        EXPECT_TRUE(IsWhite(picture.pixel(c.secondBlockX + 52, 29))) << c.name;
        Close();
    }
}

// A damaged file: a percentage the editor does not offer and a scale of 0
// leave the monitor drawing every sample at the default scale.
TEST_F(ChannelMonitorThreadTest, ADamagedFileFallsBackToSafeValues) {
    MonitorSettings s;
    s.autoScale = 0;
    s.fixedScale = 0;
    s.reductionEnabled = 1;
    s.reductionPercent = 42;
    WriteMonitorSettings(dir.path(), s);
    MonitoredChannel channel(100);
    Open(channel);
    // Reduction is enabled in the file, but with 42 percent the title does not mention it.
    EXPECT_EQ(view.Title(view.Window()), "Channel03 Monitor");
    for (int i = 0; i < 5; ++i) channel.Publish(Sine(100, 1000, 1));
    channel.Publish(std::vector<int32_t>(100, 0));
    channel.Publish(std::vector<int32_t>(100, 100));
    QImage picture = Shown();
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 150, 29))) << "second block at x 100, scale 100";
    Close();
}

TEST_F(ChannelMonitorThreadTest, SettingsChangeClearsTheTracesAndTakesTheNewScale) {
    MonitoredChannel channel(100);
    Open(channel);
    for (int i = 0; i < 5; ++i) channel.Publish(Sine(100, 1000, 1));
    channel.Publish(std::vector<int32_t>(100, 0));
    // Handed over with the message: after the post the test neither uses nor deletes it.
    auto* s = new MonitorSettings;
    s->autoScale = 0;
    s->fixedScale = 5;
    PostChangedSettings(view.Window(), s);
    QImage picture = Shown();
    EXPECT_TRUE(IsWhite(picture.pixel(56 + 50, 69)));
    // 5 is full scale under the new settings, and this block is drawn at once, without five more
    // to learn from.
    channel.Publish(std::vector<int32_t>(100, 5));
    picture = Shown();
    EXPECT_TRUE(IsGreen(picture.pixel(56 + 50, 29)));
    // The user's close clears the open mark and keeps the placement.
    view.closingPlacement.left = 40;
    // Set before the close is posted, since the view gives this placement out when the monitor
    // asks for it while closing.
    view.closingPlacement.right = 600;
    PostWindowMessage(view.Window(), kWindowSysCommand, kSysCommandClose, 0);
    // The file is read only after the thread has ended. Unlike TM_QUIT, which leaves open at 1,
    // this close must store 0.
    JoinThread(monitor);
    MonitorSettings saved;
    ASSERT_EQ(ReadMonitorSettings(dir.path(), saved), MonitorFileRead::Whole);
    EXPECT_EQ(saved.open, 0u);
    EXPECT_EQ(saved.fixedScale, 5);
    EXPECT_EQ(saved.placement.right, 600);
    // Not open: the system start does not bring it back.
    OpenSavedChannelMonitor(3, dir.path(), channel.id);
    EXPECT_EQ(FindThread("Channel03 Monitor"), 0u);
}

}  // namespace
}  // namespace tremora::test
