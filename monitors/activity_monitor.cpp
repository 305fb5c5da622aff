/*
 * Keeps one row of state per channel and paints it into a single off-screen picture.
 * PrepareActivityMonitor comes first: it fixes fonts, layout and lamp images, draws everything
 * once and sizes the dirty marks. After that the Activity... updates find their row by thread id,
 * change its state and set bits in dirty without painting. DrawChangedRows later turns those bits
 * into pixels and returns the rectangles to show. ActivityTick ages the lamps, so it has to be
 * called regularly for them to go out. Nothing here locks, so updates and drawing must not
 * overlap.
 */
#include "monitors/activity_monitor.h"

#include <QPainter>
#include <algorithm>
#include <cstdio>

#include "devices/framework/sample_block.h"
#include "monitors/monitor_font.h"
#include "ringbuffer/ring_files.h"

namespace tremora {
namespace {

const QColor kFace(192, 192, 192);

QImage LampImage(Lamp lamp, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kFace);
    QPainter p(&image);
    p.setPen(QColor(128, 128, 128));
    p.drawRect(0, 0, width - 1, height - 1);
    // An unused lamp stays an empty framed cell. It still has an image, so drawing it also wipes
    // out a lamp shown there before.
    if (lamp == kLampUnused) return image;
    p.setPen(QColor(64, 64, 64));
    p.setBrush(LampColour(lamp));
    // Integer sizes: a cell of 19 by 15 gives a disc of 10, placed at 4, 2.
    const int d = height * 2 / 3;
    p.drawEllipse((width - d) / 2, (height - d) / 2, d, d);
    return image;
}

void Text(QPainter& p, int x, int baseline, const char* text) { p.drawText(QPoint(x, baseline), QString::fromLatin1(text)); }

// The x given is the right edge, found by subtracting the measured width, so numbers line up on
// the right even in a proportional font. A text wider than its column grows to the left.
void TextRight(QPainter& p, int right, int baseline, const char* text) {
    const QString s = QString::fromLatin1(text);
    p.drawText(QPoint(right - QFontMetrics(p.font()).horizontalAdvance(s), baseline), s);
}

void DrawHeader(ActivityMonitor& a) {
    const ActivityLayout& l = a.layout;
    QPainter p(&a.picture);
    p.fillRect(0, 0, l.width, l.headerHeight, kFace);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(0, l.headerHeight - 1, l.width - 1, l.headerHeight - 1);
    p.setFont(a.headerFont);
    p.setPen(Qt::black);
    struct Title {
        int x;
        const char* text;
    };
    const Title titles[] = {{l.chX, "Ch"}, {l.stationX, "Station"}, {l.compX, "Comp."}, {l.timeX, "Date and Time"},
                            {l.inLampX, "In"}, {l.diskLampX, "Disk"}, {l.trigLampX, "Trig"}, {l.syncLampX, "Snc"},
                            {l.sampleX, "Sample"}, {l.staTitleX, "STA and LTA"}, {l.meanTitleX, "Offset (DC)"},
                            {l.fileX, "RB File"}, {l.filterTitleX, "Filter (Low / High)"},
                            {l.deviceX, "Device Binding"}};
    for (const Title& t : titles) Text(p, t.x, l.headerBaseline, t.text);
    Text(p, l.SetLampX(1), l.netTitleBaseline, "Network Trig.");
    const QFontMetrics metrics(a.headerFont);
    for (int s = 1; s <= kActivityTriggerSets; ++s) {
        char n[4];
        std::snprintf(n, sizeof n, "%d", s);
        // Centres the digit over its lamp: a 7-pixel digit over a lamp 19 wide starts 6 pixels in.
        Text(p, l.SetLampX(s) + (a.lampWidth - metrics.horizontalAdvance(n)) / 2, l.setNumberBaseline, n);
    }
}

// Bits accumulate until the row is drawn, so several updates between two draws cost one repaint.
// Before dirty has been sized a mark is dropped, which loses nothing because
// PrepareActivityMonitor draws every row in full.
void Mark(ActivityMonitor& a, int row, uint8_t parts) {
    if (row >= 0 && row < static_cast<int>(a.dirty.size())) a.dirty[row] |= parts;
}

// The row must exist, since it is indexed before Mark checks it. Each block restarts the
// countdown, but the lamp is marked and the pin driven only on the change to green, so a steady
// stream causes no lamp repaints.
void InLampOn(ActivityMonitor& a, int row) {
    ChannelRow& r = a.rows[row];
    r.inCount = kInCountTicks;
    if (r.inLamp != kLampOn) {
        r.inLamp = kLampOn;
        Mark(a, row, kPartInLamp);
        if (row == 0 && a.setPin) a.setPin(true);
    }
}

// An id of 0 matches no row; otherwise it would find the first row that has no ring buffer.
int RowOfRingBuffer(const ActivityMonitor& a, ThreadId ringBuffer) {
    for (size_t i = 0; i < a.rows.size(); ++i)
        if (ringBuffer && a.rows[i].ringBufferThread == ringBuffer) return static_cast<int>(i);
    return -1;
}

}  // namespace

QColor LampColour(Lamp lamp) {
    switch (lamp) {
        case kLampOff: return QColor(128, 128, 0);
        case kLampOn: return QColor(0, 255, 0);
        case kLampFault: return QColor(255, 0, 0);
        default: return kFace;
    }
}

Lamp InLampOf(const ChannelRow& r) { return r.inLamp == 1 ? kLampOn : r.inLamp == 2 ? kLampFault : kLampOff; }
Lamp DiskLampOf(const ChannelRow& r) {
    if (!r.info.ringBufferEnabled) return kLampUnused;
    return r.diskLamp == 1 ? kLampOn : r.diskLamp == 2 ? kLampFault : kLampOff;
}
Lamp TrigLampOf(const ChannelRow& r) {
    if (!r.info.triggerEnabled) return kLampUnused;
    return r.trigLamp ? kLampOn : kLampOff;
}
// The time quality runs one higher than the Lamp values: 1 is off, 2 on, 3 fault, and 0 or
// anything else shows the empty cell. A new row starts at 2 and so shows green until its first
// block says otherwise.
Lamp SyncLampOf(const ChannelRow& r) {
    switch (r.syncLamp) {
        case 1: return kLampOff;
        case 2: return kLampOn;
        case 3: return kLampFault;
        default: return kLampUnused;
    }
}
Lamp SetLampOf(const ActivityMonitor& a, const ChannelRow& r, int s) {
    // The number test also protects the index below, as channel number 0 would read before the
    // start of trigChannels.
    if (s < 1 || s > kActivityTriggerSets || r.info.number == 0) return kLampUnused;
    const TriggerSetEntry& set = a.sets[s];
    if (!set.thread || !set.trigChannels[r.info.number - 1]) return kLampUnused;
    return set.inEvent ? kLampOn : kLampOff;
}

int ActivityRowTop(const ActivityMonitor& a, int row) { return a.layout.headerHeight + row * a.rowHeight; }

// Lays the columns out from left to right, each as wide as the larger of its title and its widest
// expected value, with one digit's width between them. Digits are measured by '0'.
ActivityLayout ActivityLayoutForFont(const QFont& font, int lampWidth) {
    const QFontMetrics m(font);
    auto w = [&m](const char* text) { return m.horizontalAdvance(QString::fromLatin1(text)); };
    auto chars = [&m](int n) { return m.horizontalAdvance(QString(n, QChar('0'))); };
    const int gap = chars(1);
    ActivityLayout l;
    // Two lines: "Network Trig." above the numbers of its sets, the other titles on the lower one.
    l.netTitleBaseline = 2 + m.ascent();
    l.headerBaseline = l.netTitleBaseline + m.lineSpacing();
    l.setNumberBaseline = l.headerBaseline;
    l.headerHeight = l.headerBaseline + m.descent() + 3;
    int x = 2;
    // Hands out the current x and moves on past the column and its gap, so the order of these
    // calls is the order on the screen.
    auto column = [&x, gap](int width) {
        const int at = x;
        x += width + gap;
        return at;
    };
    l.chX = column(std::max(w("Ch"), chars(2)));
    l.stationX = column(std::max(w("Station"), chars(5)));
    l.compX = column(std::max(w("Comp."), chars(4)));
    l.timeX = column(std::max(w("Date and Time"), w("00.00.0000 00:00:00.000")));
    const int lampPitch = std::max(lampWidth, std::max(w("Disk"), w("Trig")));
    l.inLampX = column(lampPitch);
    l.diskLampX = column(lampPitch);
    l.trigLampX = column(lampPitch);
    l.syncLampX = column(lampPitch);
    l.setPitch = std::max(lampWidth, w("5") + gap);
    // Five lamps span four pitches plus one lamp: with pitch and lamp both 19 that is 4 * 19 + 19
    // = 95 pixels.
    l.firstSetLampX = column(std::max(4 * l.setPitch + lampWidth, w("Network Trig.")));
    // Eleven characters hold the longest 32-bit value, -2147483648.
    l.sampleX = column(std::max(w("Sample"), chars(11)));
    l.staTitleX = x;
    const int value = chars(11);
    const int staLta = std::max(w("STA and LTA"), 2 * value + gap);
    l.ltaRight = l.staTitleX + staLta;
    // STA ends one value and one gap before LTA. With 8-pixel digits a value takes 88, the pair
    // 184; from x = 500 LTA ends at 684 and STA at 588.
    l.staRight = l.ltaRight - value - gap;
    // Called only to advance x; the positions were taken from x just before.
    column(staLta);
    l.meanTitleX = x;
    const int mean = std::max(w("Offset (DC)"), value);
    l.meanRight = l.meanTitleX + mean;
    column(mean);
    // Halfway into the gap before the file column, so clearing the values never touches the file
    // name, nor the other way round.
    l.valuesEnd = l.meanRight + gap / 2;
    l.fileX = column(std::max(w("RB File"), chars(7)));
    l.filterTitleX = x;
    const int filter = std::max(w("Filter (Low / High)"), 2 * chars(7) + gap);
    l.highRight = l.filterTitleX + filter;
    l.lowRight = l.highRight - chars(7) - gap;
    column(filter);
    l.deviceX = column(std::max(w("Device Binding"), chars(40)));
    l.width = x;
    return l;
}

int RowOfChannel(const ActivityMonitor& a, ThreadId channel) {
    for (size_t i = 0; i < a.rows.size(); ++i)
        if (channel && a.rows[i].channelThread == channel) return static_cast<int>(i);
    return -1;
}

// Can be called again for another font; picture, lamps and marks are then rebuilt. Rows beyond
// kActivityMaxRows are dropped for good.
void PrepareActivityMonitor(ActivityMonitor& a, const QFont* font) {
    if (a.rows.size() > kActivityMaxRows) a.rows.resize(kActivityMaxRows);
    if (font) {
        a.font = *font;
        a.headerFont = *font;
        a.lampHeight = std::max(kLampHeight, QFontMetrics(*font).height() - 1);
        // Keeps the 19 to 15 shape: a height of 22 gives 22 * 19 / 15 = 27.
        a.lampWidth = a.lampHeight * kLampWidth / kLampHeight;
        a.layout = ActivityLayoutForFont(*font, a.lampWidth);
    } else {
        a.font = FixedPitchFont(15, {"Courier New", "Nimbus Mono PS", "DejaVu Sans Mono"});
        a.headerFont = FixedPitchFont(10);
        a.headerFont.setStyleStrategy(QFont::PreferAntialias);
        a.layout = ActivityLayout{};
    }
    QFontMetrics metrics(a.font);
    // A lamp never reaches into the next row.
    a.rowHeight = std::max(metrics.height() + metrics.leading(), a.lampHeight + 1);
    // The size depends on the layout, the row height and the number of rows, so all three must be
    // settled by now. Rows added later would have neither picture space nor a mark.
    a.picture = QImage(a.layout.width, ActivityRowTop(a, static_cast<int>(a.rows.size())), QImage::Format_RGB32);
    a.picture.fill(Qt::white);
    // DrawActivityRow copies these images, so they must exist before the rows are drawn.
    for (Lamp lamp : {kLampOff, kLampOn, kLampFault, kLampUnused}) a.lamps[lamp] = LampImage(lamp, a.lampWidth, a.lampHeight);
    DrawHeader(a);
    a.dirty.assign(a.rows.size(), 0);
    for (size_t i = 0; i < a.rows.size(); ++i) DrawActivityRow(a, static_cast<int>(i), kPartAll);
}

// Paints the given parts from the row's present state and, if asked, appends the rectangles
// touched. It neither reads nor clears the dirty marks; DrawChangedRows does that.
void DrawActivityRow(ActivityMonitor& a, int row, uint8_t parts, std::vector<QRect>* changed) {
    if (row < 0 || row >= static_cast<int>(a.rows.size())) return;
    const ChannelRow& r = a.rows[row];
    const int top = ActivityRowTop(a, row);
    QPainter p(&a.picture);
    const int lampTop = top + (a.rowHeight - a.lampHeight) / 2;
    auto lamp = [&](uint8_t part, int x, Lamp shown) {
        if (!(parts & part)) return;
        p.drawImage(x, lampTop, a.lamps[shown]);
        if (changed) changed->emplace_back(x, lampTop, a.lampWidth, a.lampHeight);
    };
    const ActivityLayout& l = a.layout;
    // Lamps come before the text because stretch sets a clip rectangle on the painter, which would
    // cut off lamps drawn after it.
    lamp(kPartInLamp, l.inLampX, InLampOf(r));
    lamp(kPartDiskLamp, l.diskLampX, DiskLampOf(r));
    lamp(kPartTrigLamp, l.trigLampX, TrigLampOf(r));
    lamp(kPartSyncLamp, l.syncLampX, SyncLampOf(r));
    for (int s = 1; s <= kActivityTriggerSets; ++s) lamp(kPartSetLamps, l.SetLampX(s), SetLampOf(a, r, s));
    // From here on the values are redrawn even when only kPartText was asked for.
    if (!(parts & (kPartValues | kPartText))) return;
    p.setFont(a.font);
    p.setPen(Qt::black);
    const int baseline = top + QFontMetrics(a.font).ascent();
    char text[128];
    // Each stretch is cleared and drawn within itself, so that the values of
    // every block leave the rest of the row alone.
    auto stretch = [&](int from, int to) {
        const QRect area(from, top, to - from, a.rowHeight);
        p.setClipRect(area);
        p.fillRect(area, Qt::white);
        if (changed) changed->push_back(area);
    };
    if (parts & kPartText) {
        stretch(0, l.timeX);
        const std::string name = r.info.name;
        // The channel column shows the two characters from index 7 of the name: "ABCDEFG12" gives
        // "12". A name of seven characters or fewer leaves it blank.
        Text(p, l.chX, baseline, name.size() > 7 ? name.substr(7, 2).c_str() : "");
        Text(p, l.stationX, baseline, r.info.station);
        Text(p, l.compX, baseline, r.info.component);
        stretch(l.valuesEnd, l.width);
        if (r.info.ringBufferEnabled) Text(p, l.fileX, baseline, r.fileName.c_str());
        if (r.info.filterEnabled) {
            std::snprintf(text, sizeof text, "%.2f", r.info.filterLow);
            TextRight(p, l.lowRight, baseline, text);
            std::snprintf(text, sizeof text, "%.2f", r.info.filterHigh);
            TextRight(p, l.highRight, baseline, text);
        }
        std::snprintf(text, sizeof text, "%s (Ch%02d)", r.info.deviceName, r.info.deviceChannel);
        Text(p, l.deviceX, baseline, text);
    }
    stretch(l.timeX, l.inLampX);
    const TimeStamp& t = r.lastTime;
    std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u.%03u", t.day, t.month, t.year, t.hour, t.minute,
                  t.second, t.millisecond);
    Text(p, l.timeX, baseline, text);
    // Starts at the sample column, leaving out the lamps between it and the time, which have their
    // own parts.
    stretch(l.sampleX, l.valuesEnd);
    std::snprintf(text, sizeof text, "%11d", r.lastSample);
    Text(p, l.sampleX, baseline, text);
    if (r.info.triggerEnabled) {
        std::snprintf(text, sizeof text, "%11.1f", r.state.sta);
        TextRight(p, l.staRight, baseline, text);
        std::snprintf(text, sizeof text, "%11.1f", r.state.lta);
        TextRight(p, l.ltaRight, baseline, text);
        // The offset is shown only without a filter; the stretch has already cleared the place, so
        // an old value does not linger.
        if (!r.info.filterEnabled) {
            std::snprintf(text, sizeof text, "%11d", r.state.mean);
            TextRight(p, l.meanRight, baseline, text);
        }
    }
}

// The default range covers every row, as the end is cut to the size of dirty. The rectangles are
// in picture coordinates, so a scrolled view has to shift them.
std::vector<QRect> DrawChangedRows(ActivityMonitor& a, int firstRow, int lastRow) {
    std::vector<QRect> changed;
    const size_t first = static_cast<size_t>(std::max(0, firstRow));
    const size_t end = std::min(a.dirty.size(), static_cast<size_t>(std::max(0, lastRow) + 1));
    for (size_t i = first; i < end; ++i) {
        if (!a.dirty[i]) continue;
        const uint8_t parts = a.dirty[i];
        a.dirty[i] = 0;
        DrawActivityRow(a, static_cast<int>(i), parts, &changed);
    }
    return changed;
}

// Lights the data lamp even when the slot can't be found; the previous time and sample then stay.
// The sample shown is the first of the block, or 0 when blocks hold none.
void ActivityData(ActivityMonitor& a, ThreadId channel, uint32_t slotIndex, const ChannelState* state) {
    const int row = RowOfChannel(a, channel);
    if (row < 0) return;
    ChannelRow& r = a.rows[row];
    InLampOn(a, row);
    if (const uint8_t* slot = ChannelSlot(r.memory, slotIndex)) {
        const SampleBlock header = DecodeSampleBlockHeader(slot);
        if (header.timeQuality != r.syncLamp) {
            r.syncLamp = header.timeQuality;
            Mark(a, row, kPartSyncLamp);
        }
        r.lastTime = header.time;
        r.lastSample = r.memory.samplesPerBlock ? GetSample(slot, 0) : 0;
    }
    // The copy survives blocks that come without a state, so the last STA and LTA stay on display.
    if (state && r.info.triggerEnabled) r.state = *state;
    Mark(a, row, kPartValues);
}

// One device can feed several channels, so all rows are searched rather than stopping at the
// first.
void ActivityCommLost(ActivityMonitor& a, ThreadId device) {
    for (size_t i = 0; i < a.rows.size(); ++i) {
        ChannelRow& r = a.rows[i];
        if (!device || r.info.deviceThread != device) continue;
        // Without this the running countdown would turn the red lamp off a few ticks later. Red
        // then lasts until the next block, when InLampOn makes it green.
        r.inCount = 0;
        r.inLamp = kLampFault;
        if (i == 0 && a.setPin) a.setPin(false);
        Mark(a, static_cast<int>(i), kPartInLamp);
    }
}

void ActivityDataWritten(ActivityMonitor& a, ThreadId ringBuffer) {
    const int row = RowOfRingBuffer(a, ringBuffer);
    // A halted ring buffer stays red: neither later writes nor ActivityTick clear it.
    if (row < 0 || a.rows[row].diskLamp == kLampFault) return;
    a.rows[row].diskCount = kDiskCountTicks;
    if (a.rows[row].diskLamp != kLampOn) {
        a.rows[row].diskLamp = kLampOn;
        Mark(a, row, kPartDiskLamp);
    }
}

// Changes the name only; a red disk lamp stays red.
void ActivityNewFile(ActivityMonitor& a, ThreadId ringBuffer, uint32_t fileNumber) {
    const int row = RowOfRingBuffer(a, ringBuffer);
    if (row < 0) return;
    a.rows[row].fileName = RingFileBaseName(fileNumber);
    Mark(a, row, kPartText);
}

void ActivityHalted(ActivityMonitor& a, ThreadId ringBuffer) {
    const int row = RowOfRingBuffer(a, ringBuffer);
    if (row < 0) return;
    a.rows[row].diskCount = 0;
    a.rows[row].diskLamp = kLampFault;
    Mark(a, row, kPartDiskLamp);
}

void ActivityChannelTrigger(ActivityMonitor& a, ThreadId channel, bool on) {
    const int row = RowOfChannel(a, channel);
    if (row < 0) return;
    a.rows[row].trigLamp = on ? 1 : 0;
    Mark(a, row, kPartTrigLamp);
}

// Goes through all sets without stopping, so a thread entered in several sets updates each. Only
// rows whose channel takes part are marked, as the others show an empty cell either way.
void ActivityTrigger(ActivityMonitor& a, ThreadId trigger, bool on) {
    for (int s = 1; s <= kActivityTriggerSets; ++s) {
        TriggerSetEntry& set = a.sets[s];
        if (!trigger || set.thread != trigger) continue;
        set.inEvent = on;
        for (size_t i = 0; i < a.rows.size(); ++i) {
            const uint8_t n = a.rows[i].info.number;
            if (n >= 1 && set.trigChannels[n - 1]) Mark(a, static_cast<int>(i), kPartSetLamps);
        }
    }
}

// A lamp goes out on the tick that brings its count to 0: the data lamp ten ticks after the last
// block, the disk lamp two after the last write. A count already at 0 is left alone, so going out
// is marked once.
void ActivityTick(ActivityMonitor& a) {
    for (size_t i = 0; i < a.rows.size(); ++i) {
        ChannelRow& r = a.rows[i];
        if (r.inCount > 0 && --r.inCount == 0) {
            r.inLamp = kLampOff;
            if (i == 0 && a.setPin) a.setPin(false);
            Mark(a, static_cast<int>(i), kPartInLamp);
        }
        if (r.diskLamp != kLampFault && r.diskCount > 0 && --r.diskCount == 0) {
            r.diskLamp = kLampOff;
            Mark(a, static_cast<int>(i), kPartDiskLamp);
        }
    }
}

}  // namespace tremora
