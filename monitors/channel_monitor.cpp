/*
 * Turns a channel's sample blocks into a trace that runs along rows and starts again at the top
 * after the last one. PrepareChannelMonitor comes first, then LayOutMonitor, then MonitorBlock for
 * each block. The first blocks serve to learn the scale; later ones are drawn into the surface,
 * from which the changed strip is copied into the picture. PaintMonitor rebuilds the whole picture
 * from the surface without touching it. The drawing position, row and column, is shared by the
 * drawing, layout and settings functions.
 */
#include "monitors/channel_monitor.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "devices/framework/sample_block.h"
#include "monitors/monitor_font.h"

namespace tremora {
namespace {

// Out of each group samples the first kept stay and the rest are dropped; percent is the share
// removed. For 25 that is three kept of four. Up to 50 one sample per group is dropped, above it
// one is kept, and ReducedCount relies on that.
struct ReductionGroup {
    int percent, group, kept;
};
constexpr ReductionGroup kReductionGroups[] = {{10, 10, 9}, {20, 5, 4}, {25, 4, 3}, {33, 3, 2}, {50, 2, 1},
                                               {66, 3, 1},  {75, 4, 1}, {80, 5, 1}, {90, 10, 1}};

const ReductionGroup* FindGroup(int percent) {
    for (const ReductionGroup& g : kReductionGroups)
        if (g.percent == percent) return &g;
    return nullptr;
}

const QColor kTraceGreen(0, 128, 0);

// A line as the station's drawing has always drawn them: the end point is not set.
void Line(QPainter& p, int x1, int y1, int x2, int y2) {
    if (x1 == x2 && y1 == y2) return;
    // drawLine sets both ends, so horizontal and vertical lines, the kinds drawn in this code, are
    // cut by one pixel towards their start: from x 51 to 49 the pixels 51 and 50 are set.
    const int stepX = (x2 > x1) - (x2 < x1), stepY = (y2 > y1) - (y2 < y1);
    if (y1 == y2) p.drawLine(x1, y1, x2 - stepX, y2);
    else if (x1 == x2) p.drawLine(x1, y1, x2, y2 - stepY);
    else p.drawLine(x1, y1, x2, y2);
}

// Text on its baseline over a white cell, as an opaque text output leaves it;
// returns the cell.
QRect TextAt(QPainter& p, int x, int baseline, const std::string& text) {
    const QString s = QString::fromStdString(text);
    QFontMetrics metrics(p.font());
    const QRect cell(x, baseline - metrics.ascent(), metrics.horizontalAdvance(s), metrics.height());
    p.fillRect(cell, Qt::white);
    p.drawText(QPoint(x, baseline), s);
    return cell;
}

void TextRightAt(QPainter& p, int right, int baseline, const std::string& text) {
    QFontMetrics metrics(p.font());
    TextAt(p, right - metrics.horizontalAdvance(QString::fromStdString(text)), baseline, text);
}

// The width of one block on the surface, one pixel column per point: a rate of 100 gives 100
// columns, at 25 percent reduction 75, with one sample per block 1. BlocksPerRow depends on it, so
// this runs first.
void ComputeDisplayPoints(ChannelMonitor& m) {
    m.displayPoints = m.sampleRate;
    if (m.settings.reductionEnabled)
        m.displayPoints = m.settings.onePerBlock ? 1 : static_cast<uint16_t>(ReducedCount(m.sampleRate, m.settings.reductionPercent));
    if (m.displayPoints == 0) m.displayPoints = 1;
}

// With the classic margin of 67, a width of 600 and 100 points give 533 / 100 = 5 blocks. A window
// too narrow gives 0, which MonitorBlock tests for.
uint16_t BlocksPerRow(const ChannelMonitor& m) {
    return static_cast<uint16_t>(std::max(0, m.clientWidth - m.layout.RowWidthMargin()) /
                                 std::max<int>(1, m.displayPoints));
}

// With the classic margin of 40, a height of 340 gives 300 / 60 = 5 rows. The upper limit is what
// a uint8_t holds.
uint8_t RowCount(const ChannelMonitor& m) {
    // At least one row always: the drawing position must stay inside the surface.
    return static_cast<uint8_t>(std::clamp((m.clientHeight - m.layout.RowHeightMargin()) / 60, 1, 255));
}

void ApplyScale(ChannelMonitor& m) {
    // A damaged file's fixed scale below the editor's minimum would divide by zero.
    const int32_t fixed = m.settings.fixedScale >= kMinimumFixedScale ? m.settings.fixedScale : 100;
    // Until a scale is learned learnedScale is 0 and the fixed one serves, even with autoScale on.
    // shownScale is the deviation that fills 40 pixels: 200 gives a factor of 0.2, so 100 counts
    // become 20 pixels.
    m.shownScale = m.settings.autoScale && m.learnedScale > 0 ? m.learnedScale : fixed;
    m.factor = 40.0 / m.shownScale;
}

void ClearSurface(ChannelMonitor& m) { m.surface.fill(Qt::white); }

void FitPicture(ChannelMonitor& m) {
    const int w = std::max(1, m.clientWidth), h = std::max(1, m.clientHeight);
    if (m.picture.width() != w || m.picture.height() != h) m.picture = QImage(w, h, QImage::Format_RGB32);
}

// Copies the surface into the picture at its place in the window.
void CopySurface(ChannelMonitor& m, QPainter& p) {
    const MonitorLayout& l = m.layout;
    p.drawImage(QPoint(l.surfaceLeft, l.surfaceTop), m.surface,
                QRect(0, 0, m.clientWidth - l.ShownWidthMargin(), m.clientHeight - l.surfaceTop));
}

int PointY(const ChannelMonitor& m, int32_t sample, double mean) {
    // The clamp keeps the conversion to int in range. Each row's zero line lies at 60 * row + 50
    // and larger samples go up: in row 1, a deviation of 100 at factor 0.2 is drawn at 110 - 20 =
    // 90. Deviations beyond the scale may run into neighbouring rows.
    const double scaled = std::clamp((sample - mean) * m.factor, -1.0e6, 1.0e6);
    return 60 * m.row + 50 - static_cast<int>(RoundHalfAway(scaled));
}

// The samples of the block as they are drawn.
std::vector<int32_t> DisplayPoints(ChannelMonitor& m, const uint8_t* slot) {
    std::vector<int32_t> samples(m.samplesPerBlock);
    for (uint16_t i = 0; i < m.samplesPerBlock; ++i) samples[i] = GetSample(slot, i);
    if (!m.settings.reductionEnabled) return samples;
    if (m.settings.onePerBlock) return {samples.empty() ? 0 : samples[0]};
    std::vector<int32_t> kept(samples.size());
    kept.resize(ReduceSamples(samples.data(), kept.data(), static_cast<int>(samples.size()), m.settings.reductionPercent));
    return kept;
}

// Returns true on the block that brings the count to kLearningSamples; with 100 samples per block
// that is the fifth. The scale is three times the larger deviation from this last block's
// truncated mean, at least 10, rounded up. With mean 1000.7, maximum 1040 and minimum 950 the
// deviations are 40 and -50, so 150 becomes 160. The learned value is stored even when autoScale
// is off, ready for a later change of settings.
bool Learn(ChannelMonitor& m, const uint8_t* slot) {
    const double mean = DecodeSampleBlockHeader(slot).mean;
    for (uint16_t i = 0; i < m.samplesPerBlock; ++i) {
        const int32_t v = GetSample(slot, i);
        if (m.learnCount == 0) m.maximum = m.minimum = v;
        m.maximum = std::max(m.maximum, v);
        m.minimum = std::min(m.minimum, v);
        // Stops at the largest uint16_t value: a wrap to 0 would restart the extremes.
        if (m.learnCount < 65535) ++m.learnCount;
    }
    if (m.learnCount < kLearningSamples) return false;
    const int64_t whole = static_cast<int64_t>(std::trunc(mean));
    const int64_t maximum = m.maximum - whole, minimum = m.minimum - whole;
    int64_t s = 3 * maximum;
    if (std::llabs(minimum) > maximum) s = 3 * std::llabs(minimum);
    if (s <= 10) s = 10;
    m.learnedScale = RoundScale(s);
    ApplyScale(m);
    m.learning = false;
    m.ready = true;
    return true;
}

// The band of the surface that a block at x0 redraws.
QRect Band(const ChannelMonitor& m, int x0) {
    // The 6 extra columns leave a blank gap ahead of the newest block. By height the rows meet
    // without overlap: row 0 clears 0 to 79, row 1 clears 80 to 139, and the last row everything
    // down to the window's bottom.
    const int width = m.displayPoints + 6;
    int top, height;
    if (m.rowCount <= 1) {
        top = 0;
        height = m.clientHeight;
    } else if (m.row == 0) {
        top = 0;
        height = 80;
    } else if (m.row == m.rowCount - 1) {
        top = 60 * m.row + 20;
        height = m.clientHeight - top;
    } else {
        top = 60 * m.row + 20;
        height = 60;
    }
    return QRect(x0, top, width, height);
}

// Draws the block's segment; returns the columns of the surface it changed.
QRect DrawSegment(ChannelMonitor& m, const std::vector<int32_t>& points) {
    const int x0 = m.displayPoints * m.column;
    const QRect band = Band(m, x0);
    {
        // Scoped so that this painter ends before the next one begins: Qt allows one active
        // painter on an image.
        QPainter clear(&m.surface);
        clear.fillRect(band, Qt::white);
    }
    const double mean = RoundHalfAway(m.lastMean);
    QPolygon line;
    if (m.column == 0) {
        for (size_t i = 0; i < points.size(); ++i) line << QPoint(static_cast<int>(i), PointY(m, points[i], mean));
    } else {
        // Starts at the last point of the block before, one column to the left, so that the trace
        // joins up. Column 0 has no left neighbour and begins afresh.
        line << QPoint(x0 - 1, m.lastY);
        for (size_t j = 0; j < points.size(); ++j) line << QPoint(x0 + static_cast<int>(j), PointY(m, points[j], mean));
    }
    // Kept even when nothing is drawn: with one sample per block, column 0 yields a single point
    // and no line, and column 1 is joined to this height.
    if (!line.isEmpty()) m.lastY = line.back().y();
    if (line.size() > 1) {
        QPainter p(&m.surface);
        p.setPen(QPen(kTraceGreen, 1));
        p.drawPolyline(line);
    }
    // Points may lie outside the cleared band (a row's top is another's bottom):
    // the whole height of the columns drawn changed.
    return QRect(band.left() - 1, 0, band.width() + 1, m.surface.height());
}

}  // namespace

std::string ChannelMonitorName(unsigned channelNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "Channel%02u Monitor", channelNumber);
    return name;
}

bool IsReductionPercent(int percent) { return FindGroup(percent) != nullptr; }

int ReducedCount(int n, int percent) {
    const ReductionGroup* g = FindGroup(percent);
    if (!g || n <= 0) return std::max(n, 0);
    // Must agree with what ReduceSamples copies. For 103 samples q is 25 and r is 3: at 25 percent
    // all of the remainder is kept, 3 * 25 + 3 = 78; at 75 percent one of it is, 25 + 1 = 26.
    const int q = n / g->group, r = n - g->group * q;
    if (percent <= 50) return g->kept * q + r;
    return r != 0 ? q + 1 : q;
}

int ReduceSamples(const int32_t* source, int32_t* destination, int n, int percent) {
    const ReductionGroup* g = FindGroup(percent);
    if (!g) {
        std::copy(source, source + std::max(n, 0), destination);
        return std::max(n, 0);
    }
    // inState counts within the current run of kept or dropped samples. The destination needs room
    // for n values, since an unknown percentage copies them all.
    int copied = 0, inState = 0;
    bool keep = true;
    for (int i = 0; i < n; ++i) {
        if (keep) {
            destination[copied++] = source[i];
            if (++inState == g->kept) keep = false, inState = 0;
        } else if (++inState == g->group - g->kept) {
            keep = true, inState = 0;
        }
    }
    return copied;
}

int32_t RoundScale(int64_t v) {
    if (v <= 0) return 0;
    int e = 0;
    for (int64_t x = v; x >= 10; x /= 10) ++e;
    // Values below 10 use the decade 10 and so steps of 2: 7 becomes 8. For 1234 the decade is
    // 1000 and the step 200, which gives 1400.
    e = std::max(e, 1);
    int64_t decade = 1;
    for (int i = 0; i < e; ++i) decade *= 10;
    const int64_t step = decade / 5;
    const int64_t result = (v + step - 1) / step * step;
    return static_cast<int32_t>(std::min<int64_t>(result, INT32_MAX));
}

std::string FormatScale(int32_t scale) {
    char text[32];
    if (scale <= 999999) {
        std::snprintf(text, sizeof text, "%d", scale);
        return text;
    }
    int e = 0;
    int64_t hundredths = scale;
    for (int64_t x = scale; x >= 10; x /= 10) ++e;
    // Leaves three digits, cut off and not rounded: 1234567 has e = 6, is divided by 10 four times
    // to 123 and reads 1.23E6.
    for (int i = 0; i < e - 2; ++i) hundredths /= 10;
    std::snprintf(text, sizeof text, "%d.%02dE%d", int(hundredths / 100), int(hundredths % 100), e);
    return text;
}

std::string MonitorTitle(const ChannelMonitor& m) {
    if (!m.settings.reductionEnabled) return m.name;
    if (m.settings.onePerBlock) return m.name + " (Sample reduction: Reduced to one sample per block)";
    return m.name + " (Sample reduction: " + std::to_string(m.settings.reductionPercent) + "%)";
}

MonitorLayout LayoutForFont(const QFont& font) {
    const QFontMetrics metrics(font);
    auto width = [&metrics](const char* text) { return metrics.horizontalAdvance(QString::fromLatin1(text)); };
    // Each position follows from the one to its left plus the width of a sample text and this gap,
    // so a change to one shifts those after it. Station or component texts wider than the samples
    // would reach into the next field.
    const int gap = width("00");
    MonitorLayout l;
    l.headerBaseline = 3 + metrics.ascent();
    l.surfaceTop = l.headerBaseline + metrics.descent() + 3;
    l.scaleRight = width("-1.23E6") + 4;
    l.axisX = l.scaleRight + 5;
    l.surfaceLeft = l.axisX + 5;
    l.labelOffset = metrics.capHeight() / 2;
    l.statX = l.axisX;
    l.compX = l.statX + width("Stat:WWWWW") + gap;
    l.timeX = l.compX + width("Comp:WWWW") + gap;
    l.barX = l.timeX + width("00:00:00.000") + gap;
    return l;
}

void PrepareChannelMonitor(ChannelMonitor& m, int surfaceWidth, int surfaceHeight, const QFont* font) {
    if (font) {
        m.font = *font;
        m.layout = LayoutForFont(m.font);
    } else {
        m.font = FixedPitchFont(8, {"Terminal", "DejaVu Sans Mono", "Monospace"});
        m.layout = MonitorLayout{};
    }
    m.learning = true;
    m.ready = false;
    m.learnCount = 0;
    m.clientWidth = m.clientHeight = 0;
    m.reduction.assign(m.sampleRate, 0);
    // An unknown percentage switches reduction off before the points per block are computed from
    // it.
    if (!IsReductionPercent(m.settings.reductionPercent)) m.settings.reductionEnabled = 0;
    ComputeDisplayPoints(m);
    ApplyScale(m);
    const MonitorLayout& l = m.layout;
    // One block has to fit into a row: in the classic layout 100 samples need 167 and get the
    // minimum of 392, while 500 samples get 567.
    m.initialWidth = std::max(m.samplesPerBlock + l.RowWidthMargin(), kMinimumClientWidth + l.surfaceLeft - 56);
    // A larger font moves the header to the right: the whole of it stays in the window.
    if (font) m.initialWidth = std::max(m.initialWidth, l.barX + QFontMetrics(m.font).horizontalAdvance("30s") + m.displayPoints + 8);
    m.surface = QImage(std::max(1, surfaceWidth), std::max(1, surfaceHeight), QImage::Format_RGB32);
    ClearSurface(m);
}

void LayOutMonitor(ChannelMonitor& m, int clientWidth, int clientHeight) {
    m.clientWidth = clientWidth;
    m.clientHeight = clientHeight;
    m.blocksPerRow = BlocksPerRow(m);
    m.rowCount = RowCount(m);
    m.row = 0;
    m.column = 0;
    FitPicture(m);
}

void ResizeMonitor(ChannelMonitor& m, int clientWidth, int clientHeight) {
    const uint16_t oldBlocksPerRow = m.blocksPerRow;
    const uint8_t oldRowCount = m.rowCount;
    m.clientWidth = clientWidth;
    m.clientHeight = clientHeight;
    m.blocksPerRow = BlocksPerRow(m);
    m.rowCount = RowCount(m);
    // Growing keeps the trace and the drawing position, since the surface does not depend on the
    // window's size. With fewer rows or blocks per row the trace starts again on white.
    if (m.rowCount < oldRowCount || m.blocksPerRow < oldBlocksPerRow) {
        m.row = 0;
        m.column = 0;
        ClearSurface(m);
    }
    // A row that the window no longer holds is never drawn into.
    if (m.row >= m.rowCount) m.row = 0, m.column = 0;
    FitPicture(m);
}

void ApplyMonitorSettings(ChannelMonitor& m, const MonitorSettings& settings) {
    // These four belong to the running monitor and survive the new settings. They are saved before
    // the assignment overwrites them. The picture is not redrawn here, so the caller repaints.
    const uint32_t window = m.settings.window, buffer = m.settings.buffer, open = m.settings.open;
    const WindowPlacement placement = m.settings.placement;
    m.settings = settings;
    m.settings.window = window;
    m.settings.buffer = buffer;
    m.settings.open = open;
    m.settings.placement = placement;
    if (m.reduction.empty() || !IsReductionPercent(m.settings.reductionPercent)) m.settings.reductionEnabled = 0;
    ApplyScale(m);
    ComputeDisplayPoints(m);
    m.row = 0;
    m.column = 0;
    m.blocksPerRow = BlocksPerRow(m);
    ClearSurface(m);
}

std::vector<QRect> MonitorBlock(ChannelMonitor& m, uint32_t slotIndex) {
    if (!m.blockMemory || slotIndex >= m.slotCount) return {};
    // The cast makes the product a size_t; 16 and 32 bit factors alone could overflow in 32 bits.
    const uint8_t* slot = m.blockMemory + static_cast<size_t>(m.slotSize) * slotIndex;
    if (m.learning) {
        if (!Learn(m, slot)) return {};
        PaintMonitor(m);
        return {m.picture.rect()};
    }
    if (m.blocksPerRow == 0) return {};  // a window too narrow for one block (minimised) draws nothing
    const SampleBlock header = DecodeSampleBlockHeader(slot);
    // Set before DrawSegment, which centres the block on lastMean.
    m.lastTime = header.time;
    m.lastMean = header.mean;
    const QRect band = DrawSegment(m, DisplayPoints(m, slot));
    FitPicture(m);
    // Only the band goes into the picture: the rest of the surface is there already.
    const MonitorLayout& l = m.layout;
    const QRect visible(0, 0, m.clientWidth - l.ShownWidthMargin(), m.clientHeight - l.surfaceTop);
    // The band starts one column too far left at column 0 and spans the surface's full height, so
    // it is cut to what can be seen and exists.
    const QRect source = band.intersected(visible).intersected(m.surface.rect());
    std::vector<QRect> changed;
    QPainter p(&m.picture);
    if (!source.isEmpty()) {
        p.drawImage(source.topLeft() + QPoint(l.surfaceLeft, l.surfaceTop), m.surface, source);
        changed.push_back(source.translated(l.surfaceLeft, l.surfaceTop).intersected(m.picture.rect()));
    }
    p.setFont(m.font);
    p.setPen(Qt::black);
    changed.push_back(TextAt(p, l.timeX, l.headerBaseline, FormatTimeOfDay(m.lastTime)).intersected(m.picture.rect()));
    p.end();
    // Moves on after drawing: with 5 blocks per row and 3 rows, the sixteenth block is back at row
    // 0, column 0.
    if (++m.column >= m.blocksPerRow) {
        m.column = 0;
        if (++m.row >= m.rowCount) m.row = 0;
    }
    return changed;
}

void PaintMonitor(ChannelMonitor& m) {
    FitPicture(m);
    m.picture.fill(Qt::white);
    if (!m.ready) return;
    const MonitorLayout& l = m.layout;
    QPainter p(&m.picture);
    p.setFont(m.font);
    p.setPen(Qt::black);
    const std::string stat = "Stat:", comp = "Comp:";
    const int base = l.headerBaseline;
    TextAt(p, l.statX, base, stat + m.station);
    TextAt(p, l.compX, base, comp + m.component);
    TextAt(p, l.timeX, base, FormatTimeOfDay(m.lastTime));
    // The time-scale bar sits on the middle of the header's digits.
    const int barY = base - 4, bar = l.barX;
    p.setPen(QPen(Qt::black, 1));
    // The ticks enclose the columns of the time named: with one sample per block 30 columns, bar
    // to bar + 29, for 30 blocks; otherwise displayPoints columns, one block's width.
    if (m.settings.reductionEnabled && m.settings.onePerBlock) {
        Line(p, bar, barY, bar + 28, barY);
        Line(p, bar, barY - 3, bar, barY + 3);
        Line(p, bar + 29, barY - 3, bar + 29, barY + 3);
        TextAt(p, bar + 32, base, "30s");
    } else {
        Line(p, bar, barY, bar - 2 + m.displayPoints, barY);
        Line(p, bar, barY - 3, bar, barY + 3);
        Line(p, bar - 1 + m.displayPoints, barY - 3, bar - 1 + m.displayPoints, barY + 3);
        TextAt(p, bar + 2 + m.displayPoints, base, "1s");
    }
    // Row 0's zero line and the scale's ends, where its ticks are.
    const int top = l.surfaceTop + 10, zero = l.surfaceTop + 50, bottom = l.surfaceTop + 90;
    const std::string scale = FormatScale(m.shownScale);
    TextRightAt(p, l.scaleRight, top + l.labelOffset, scale);
    TextRightAt(p, l.scaleRight, zero + l.labelOffset, "0");
    TextRightAt(p, l.scaleRight, bottom + l.labelOffset, "-" + scale);
    Line(p, l.axisX, top, l.axisX, bottom - 1);
    for (int y : {top, zero, bottom}) Line(p, l.axisX, y, l.axisX - 2, y);
    CopySurface(m, p);
}

}  // namespace tremora
