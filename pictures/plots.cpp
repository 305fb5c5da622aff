// A day at 250 samples per second is 21.6 million samples on a page a
// thousand pixels wide: traces are drawn per pixel column (the column's
// lowest and highest value, joined to the next column), never sample by
// sample. A column without samples stays empty, so a gap shows as a gap.
#include "pictures/plots.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/timestamp.h"

namespace tremora {
namespace {

// The left margin holds the count labels, the bottom one the tick labels and below them the date
// or caption line. The helicorder and the event plot take their own left margins, 60 and 110, for
// their labels.
constexpr int kMarginLeft = 80, kMarginRight = 20, kMarginTop = 40, kMarginBottom = 50;
constexpr double kMicros = 1e6;

QColor Trace() { return QColor(0, 0, 150); }
QColor Axis() { return QColor(60, 60, 60); }
QColor Grid() { return QColor(225, 225, 225); }

std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Both the axis ticks and the helicorder's line labels go through here; the seconds are wanted
// only where neighbouring ticks lie less than a minute apart.
std::string TimeOfDayText(SeedTime t, bool seconds) {
    TimeStamp s = StampFromSeedTime(t);
    std::string text = TwoDigits(s.hour) + ":" + TwoDigits(s.minute);
    return seconds ? text + ":" + TwoDigits(s.second) : text;
}

std::string DateText(SeedTime t) {
    TimeStamp s = StampFromSeedTime(t);
    return std::to_string(s.year) + "-" + TwoDigits(s.month) + "-" + TwoDigits(s.day);
}

// A tick step from 1-2-5 numbers giving at most `most` ticks over span.
double NiceStep(double span, int most) {
    // The logarithm below needs a positive span.
    if (span <= 0) return 1;
    double raw = span / most;
    // The power of ten at or below the raw step. A span of 2200 with at most 10 ticks has a raw
    // step of 220 and a magnitude of 100; 100 and 200 are too small, so 500 is taken.
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (f * magnitude >= raw) return f * magnitude;
    // Reached only when rounding in log10 or pow leaves even ten times the magnitude just under
    // the raw step.
    return 10 * magnitude;
}

// Each step divides a day evenly, so ticks fall on round clock times. An hour with at most 8 ticks
// gets 600 s, since 300 s would need 12. Spans too long for six-hour steps get twelve hours,
// whatever the limit.
double TimeStep(double seconds, int most) {
    for (double s : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0,
                     10800.0, 21600.0})
        if (seconds / s <= most) return s;
    return 43200.0;
}

// The lowest, highest, first and last value of each pixel column.
struct Columns {
    // The low and high give the column's vertical stroke; the first and last are needed only to
    // join it to its neighbours.
    std::vector<float> low, high, first, last;
    std::vector<uint8_t> has;
    explicit Columns(int n) : low(n), high(n), first(n), last(n), has(n, 0) {}
    // Samples must come in time order, because the latest value simply replaces the last one. The
    // column is not checked here: callers keep it within 0 to n - 1.
    void Add(int c, float v) {
        if (!has[c]) {
            has[c] = 1;
            low[c] = high[c] = first[c] = last[c] = v;
            return;
        }
        low[c] = std::min(low[c], v);
        high[c] = std::max(high[c], v);
        last[c] = v;
    }
};

// Draws the columns; y maps a value to its pixel row.
template <typename Y>
void DrawColumns(QPainter& p, const Columns& c, int left, Y y) {
    const int n = static_cast<int>(c.has.size());
    for (int i = 0; i < n; ++i) {
        if (!c.has[i]) continue;
        p.drawLine(QPointF(left + i, y(c.low[i])), QPointF(left + i, y(c.high[i])));
        // The join runs from this column's last value to the next one's first, and only if the
        // next has samples, so a single empty column already breaks the line.
        if (i + 1 < n && c.has[i + 1]) p.drawLine(QPointF(left + i, y(c.last[i])), QPointF(left + i + 1, y(c.first[i + 1])));
    }
}

// Leaves the painter with the plain 11 pixel font that the axis labels, and the helicorder's label
// metrics, are drawn and measured with. It therefore has to run before any other text.
void DrawTitle(QPainter& p, const QRect& image, const std::string& title) {
    QFont font = p.font();
    font.setPixelSize(15);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 8, image.width(), 24), Qt::AlignHCenter | Qt::AlignVCenter, QString::fromStdString(title));
    font.setBold(false);
    font.setPixelSize(11);
    p.setFont(font);
}

// The window must not be empty, as positions are divided by its length; both callers widen an
// empty one by a microsecond first.
void DrawTimeAxis(QPainter& p, const QRect& area, SeedTime from, SeedTime to, bool grid) {
    const double seconds = static_cast<double>(to - from) / kMicros;
    const double step = TimeStep(seconds, std::max(2, area.width() / 110));
    const SeedTime stepMicros = static_cast<SeedTime>(step * kMicros);
    // Ticks are multiples of the step, not offsets from the window's start. With 600 s steps a
    // window from 10:03 first gives 10:00, which lies before it, and so starts at 10:10.
    SeedTime tick = (from / stepMicros) * stepMicros;
    if (tick < from) tick += stepMicros;
    for (; tick <= to; tick += stepMicros) {
        double x = area.left() + static_cast<double>(tick - from) / static_cast<double>(to - from) * area.width();
        if (grid) {
            p.setPen(Grid());
            p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        }
        p.setPen(Axis());
        p.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 5));
        p.drawText(QRectF(x - 50, area.bottom() + 6, 100, 16), Qt::AlignHCenter,
                   QString::fromStdString(TimeOfDayText(tick, step < 60)));
    }
    // Only the start's date is written, also when the window runs past midnight.
    p.drawText(QRect(area.left(), area.bottom() + 24, area.width(), 16), Qt::AlignHCenter,
               QString::fromStdString(DateText(from) + "  (UTC)"));
}

}  // namespace

QRgb TraceColour() { return Trace().rgb(); }
QRgb HelicorderColour(int line) { return line % 2 == 0 ? QColor(0, 0, 150).rgb() : QColor(0, 0, 0).rgb(); }
QRgb EventColour() { return QColor(210, 0, 0).rgb(); }

// The start lands on the area's first pixel column and the end on its last, hence the width less
// one. Times outside the window are not clamped, so the caller has to drop them.
double TraceLayout::X(SeedTime t) const {
    return area.left() + static_cast<double>(t - from) / static_cast<double>(to - from) * (area.width() - 1);
}

// Rows count downwards on an image, so the scale is subtracted from the bottom: countsLow lands on
// the last row of the area and countsHigh on the first.
double TraceLayout::Y(double counts) const {
    return area.bottom() - (counts - countsLow) / (countsHigh - countsLow) * (area.height() - 1);
}

TraceLayout LayoutTracePlot(const TracePlot& plot, int width, int height) {
    TraceLayout layout;
    // An image smaller than its margins still gets an area of 10 pixels, so that no width or
    // height is zero or negative.
    layout.area = QRect(kMarginLeft, kMarginTop, std::max(10, width - kMarginLeft - kMarginRight),
                        std::max(10, height - kMarginTop - kMarginBottom));
    layout.from = plot.from;
    // X divides by the window's length, so an empty or reversed window becomes one microsecond
    // long.
    layout.to = plot.to > plot.from ? plot.to : plot.from + 1;
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    for (const SampleRun& r : plot.runs)
        for (int32_t v : r.samples) {
            low = std::min(low, double(v));
            high = std::max(high, double(v));
        }
    // Without any sample the low is still above the high, and the scale becomes -1 to 1.
    if (low > high) low = -1, high = 1;
    // A flat trace needs some height for Y to divide by. A constant 500 becomes 499 to 501, and
    // the padding makes it 498.9 to 501.1, which puts the trace in the middle.
    if (high - low < 2) low -= 1, high += 1;
    const double pad = (high - low) * 0.05;
    layout.countsLow = low - pad;
    layout.countsHigh = high + pad;
    return layout;
}

QImage DrawTracePlot(const TracePlot& plot, int width, int height) {
    const TraceLayout layout = LayoutTracePlot(plot, width, height);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    DrawTitle(p, image.rect(), plot.title);
    const QRect& area = layout.area;

    // About one grid line for every 40 pixels of height, but room for at least two.
    const double countStep = NiceStep(layout.countsHigh - layout.countsLow, std::max(2, area.height() / 40));
    for (double c = std::ceil(layout.countsLow / countStep) * countStep; c <= layout.countsHigh; c += countStep) {
        double y = layout.Y(c);
        p.setPen(Grid());
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(Axis());
        p.drawText(QRectF(0, y - 8, area.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(static_cast<long long>(std::llround(c))));
    }
    DrawTimeAxis(p, area, layout.from, layout.to, true);
    // The turned coordinates serve the axis name only; without the restore the traces would be
    // drawn rotated as well.
    p.save();
    p.translate(14, area.center().y());
    p.rotate(-90);
    p.drawText(QRect(-60, -10, 120, 20), Qt::AlignCenter, "counts");
    p.restore();

    p.setPen(Trace());
    for (const SampleRun& r : plot.runs) {
        // A fresh set for each run: columns of two runs are never joined, so the break between
        // them stays visible however short it is.
        Columns columns(area.width());
        for (size_t i = 0; i < r.samples.size(); ++i) {
            int c = static_cast<int>(std::lround(layout.X(RunSampleTime(r, i)))) - area.left();
            if (c >= 0 && c < area.width()) columns.Add(c, static_cast<float>(r.samples[i]));
        }
        DrawColumns(p, columns, area.left(), [&](float v) { return layout.Y(v); });
    }
    p.setPen(Axis());
    // A one pixel pen draws a rectangle one pixel wider and higher than its size, so it is shrunk
    // to stay on the area's edge.
    p.drawRect(area.adjusted(0, 0, -1, -1));
    return image;
}

// A day's 1440 minutes shared out: 15 minutes a line give 96 lines.
int HelicorderLines(const Helicorder& h) { return 1440 / std::max(1, h.minutesPerLine); }

HelicorderLayout LayoutHelicorder(const Helicorder& h, int width, int height) {
    HelicorderLayout layout;
    layout.lines = HelicorderLines(h);
    // The height never falls below one pixel a line, even if the area then runs past the bottom of
    // the image.
    layout.area = QRect(60, kMarginTop, std::max(10, width - 60 - kMarginRight),
                        std::max(layout.lines, height - kMarginTop - kMarginBottom));
    layout.lineSpacing = static_cast<double>(layout.area.height()) / layout.lines;

    // The day's offset and its quiet level: the median of the mean
    // deviations of its ten-second stretches, so that the loud stretches of
    // events do not set the scale and stand out (clipped) against the rest.
    std::vector<int32_t> sample;
    size_t total = 0;
    for (const SampleRun& r : h.runs) total += r.samples.size();
    // About 200000 samples are enough for the statistics: a day of 21.6 million takes every 108th.
    const size_t every = std::max<size_t>(1, total / 200000);
    for (const SampleRun& r : h.runs)
        for (size_t i = 0; i < r.samples.size(); i += every) sample.push_back(r.samples[i]);
    if (!sample.empty()) {
        // Only the middle element has to be in its place, which spares sorting the whole sample.
        // The median, unlike a mean, is hardly moved by a few large swings.
        std::nth_element(sample.begin(), sample.begin() + sample.size() / 2, sample.end());
        layout.median = sample[sample.size() / 2];
    }
    std::vector<double> minutes;
    for (const SampleRun& r : h.runs) {
        // Ten seconds of samples, despite the name: 2500 at 250 per second. At least 1, or the
        // loop below would not advance.
        const size_t perMinute = std::max<size_t>(1, static_cast<size_t>(r.sampleRate * 10));
        // A rest at the run's end counts only if it is longer than half a stretch, as a few
        // samples would give an unsteady mean.
        for (size_t start = 0; start + perMinute / 2 < r.samples.size(); start += perMinute) {
            size_t end = std::min(r.samples.size(), start + perMinute);
            double sum = 0;
            size_t n = 0;
            // Thinned by the same stride as the median: at 108, a stretch of 2500 samples is
            // judged by 24 of them.
            for (size_t i = start; i < end; i += every, ++n) sum += std::fabs(r.samples[i] - layout.median);
            if (n) minutes.push_back(sum / n);
        }
    }
    double quiet = 1;
    if (!minutes.empty()) {
        std::nth_element(minutes.begin(), minutes.begin() + minutes.size() / 2, minutes.end());
        // Never below one count, so a dead channel with no deviation does not divide by zero or
        // blow up its last digit.
        quiet = std::max(1.0, minutes[minutes.size() / 2]);
    }
    layout.pixelsPerCount = 0.18 * layout.lineSpacing / quiet;
    return layout;
}

QImage DrawHelicorder(const Helicorder& h, int width, int height) {
    const HelicorderLayout layout = LayoutHelicorder(h, width, height);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    DrawTitle(p, image.rect(), h.title);
    const QRect& area = layout.area;
    const SeedTime lineMicros = static_cast<SeedTime>(h.minutesPerLine) * 60 * 1000000;
    const int labelEvery = layout.lineSpacing >= 12 ? 1 : static_cast<int>(std::ceil(12 / layout.lineSpacing));

    p.setPen(Axis());
    for (int k = 0; k < layout.lines; k += labelEvery)
        p.drawText(QRectF(0, layout.Baseline(k) - 8, area.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(TimeOfDayText(h.dayStart + k * lineMicros, false)));
    const int minutesStep = h.minutesPerLine <= 15 ? 1 : h.minutesPerLine <= 30 ? 5 : 10;
    for (int m = 0; m <= h.minutesPerLine; m += minutesStep) {
        double x = area.left() + static_cast<double>(m) / h.minutesPerLine * (area.width() - 1);
        p.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
        p.drawText(QRectF(x - 20, area.bottom() + 5, 40, 14), Qt::AlignHCenter, QString::number(m));
    }
    p.drawText(QRect(area.left(), area.bottom() + 22, area.width(), 16), Qt::AlignHCenter,
               QString("minutes after the hour shown at the left (UTC)"));

    // One set of columns per line, shared by all runs, so a run that carries on in the next pixel
    // column is joined to the one before it.
    std::vector<Columns> lines(layout.lines, Columns(area.width()));
    for (const SampleRun& r : h.runs) {
        for (size_t i = 0; i < r.samples.size(); ++i) {
            SeedTime t = RunSampleTime(r, i) - h.dayStart;
            // A run may begin before midnight; its samples from the day before are passed over.
            if (t < 0) continue;
            int line = static_cast<int>(t / lineMicros);
            // Times rise within a run, so its remaining samples lie past the last line too.
            if (line >= layout.lines) break;
            int column = static_cast<int>(static_cast<double>(t - line * lineMicros) / lineMicros * area.width());
            if (column >= area.width()) column = area.width() - 1;
            lines[line].Add(column, static_cast<float>(r.samples[i]));
        }
    }
    for (int k = 0; k < layout.lines; ++k) {
        const double base = layout.Baseline(k), reach = layout.lineSpacing;
        p.setPen(QColor(HelicorderColour(k)));
        DrawColumns(p, lines[k], area.left(), [&](float v) {
            double offset = (v - layout.median) * layout.pixelsPerCount;
            // A loud trace may reach the neighbouring baselines but no further, so an event cannot
            // cover the whole page.
            return base - std::clamp(offset, -reach, reach);
        });
    }
    // Over the traces, which an event's own amplitude makes reach the mark.
    std::vector<double> labelEnd(layout.lines, -1e9);  // labels never overlap on a line
    QFontMetrics metrics(p.font());
    for (const EventMark& e : h.events) {
        for (SeedTime t = std::max(e.from, h.dayStart); t < e.to && t < h.dayStart + 1440LL * 60 * 1000000;) {
            int line = static_cast<int>((t - h.dayStart) / lineMicros);
            SeedTime lineStart = h.dayStart + line * lineMicros;
            SeedTime end = std::min(e.to, lineStart + lineMicros);
            double x0 = area.left() + double(t - lineStart) / lineMicros * (area.width() - 1);
            double x1 = area.left() + double(end - lineStart) / lineMicros * (area.width() - 1);
            double y = layout.Baseline(line) + 0.38 * layout.lineSpacing;
            // At least two pixels wide, or a short event would vanish on a day's scale.
            p.fillRect(QRectF(x0, y - 1, std::max(2.0, x1 - x0), 3), QColor(EventColour()));
            const QString label = QString::fromStdString(e.label);
            // A day of many events shows its marks alone, and lines closer
            // than a label is tall show none: labels of neighbouring lines
            // would run into each other.
            if (t == std::max(e.from, h.dayStart) && !label.isEmpty() && layout.lineSpacing >= metrics.height() + 2 &&
                h.events.size() <= 50 && x0 > labelEnd[line] + 4) {
                p.setPen(QColor(EventColour()));
                p.drawText(QPointF(x0, y - 3), label);
                // Later events on this line are tested against this end, so the event that comes
                // first in the list keeps its label.
                labelEnd[line] = x0 + metrics.horizontalAdvance(label);
            }
            t = end;
        }
    }

    return image;
}

QImage DrawEventPlot(const EventPlot& plot, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    DrawTitle(p, image.rect(), plot.title);
    QRect area(110, kMarginTop, std::max(10, width - 110 - kMarginRight), std::max(10, height - kMarginTop - kMarginBottom));
    // With no channels there is only the title; the band height below would divide by zero.
    if (plot.runs.empty()) return image;
    SeedTime from = std::numeric_limits<SeedTime>::max(), to = std::numeric_limits<SeedTime>::min();
    for (const SampleRun& r : plot.runs) {
        from = std::min(from, r.start);
        // The time one past the last sample, so that the last sample's own period belongs to the
        // window.
        to = std::max(to, RunSampleTime(r, r.samples.size()));
    }
    if (to <= from) to = from + 1;
    DrawTimeAxis(p, area, from, to, true);
    const double band = static_cast<double>(area.height()) / plot.runs.size();
    auto x = [&](SeedTime t) { return area.left() + static_cast<double>(t - from) / (to - from) * (area.width() - 1); };
    for (size_t k = 0; k < plot.runs.size(); ++k) {
        const SampleRun& r = plot.runs[k];
        const double top = area.top() + k * band, mid = top + band / 2;
        p.setPen(Axis());
        p.drawText(QRectF(0, mid - 8, area.left() - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(r.station + " " + r.component));
        if (k > 0) {
            p.setPen(Grid());
            p.drawLine(QPointF(area.left(), top), QPointF(area.right(), top));
        }
        // Each channel is scaled by its own range, so a weak one fills its band as well as a
        // strong one; heights cannot be compared between bands.
        double low = 0, high = 0;
        if (!r.samples.empty()) {
            auto [a, b] = std::minmax_element(r.samples.begin(), r.samples.end());
            low = *a, high = *b;
        }
        // A constant or empty channel gets a range of one count and, if it has samples, runs along
        // the middle of its band.
        if (high - low < 1) low -= 0.5, high += 0.5;
        // The trace takes 84 percent of the band, which leaves 8 percent free above and below it.
        const double scale = (band * 0.84) / (high - low), centre = (high + low) / 2;
        Columns columns(area.width());
        for (size_t i = 0; i < r.samples.size(); ++i) {
            int c = static_cast<int>(std::lround(x(RunSampleTime(r, i)))) - area.left();
            if (c >= 0 && c < area.width()) columns.Add(c, static_cast<float>(r.samples[i]));
        }
        p.setPen(Trace());
        DrawColumns(p, columns, area.left(), [&](float v) { return mid - (v - centre) * scale; });
        for (const PhasePick& pick : plot.picks) {
            // A pick without a component is drawn on every channel of its station, one with a
            // component only on that channel.
            if (pick.station != r.station || (!pick.component.empty() && pick.component != r.component)) continue;
            const double px = x(pick.time);
            p.setPen(QColor(EventColour()));
            p.drawLine(QPointF(px, top + 2), QPointF(px, top + band - 2));
            p.drawText(QPointF(px + 3, top + 12), QString::fromStdString(pick.phase));
        }
    }
    p.setPen(Axis());
    p.drawRect(area.adjusted(0, 0, -1, -1));
    return image;
}

}  // namespace tremora
