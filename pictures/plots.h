#pragma once
// Pictures of recorded data drawn with Qt's painter on an image, so that a
// station without a display can show them and the window can reuse them: a
// trace over a time window, a day as a helicorder, an event's channels
// stacked. Only the drawing is here; reading the files is the commands' part.
#include <QImage>
#include <QRect>
#include <string>
#include <vector>

#include "ringbuffer/ring_files.h"

namespace tremora {

// Where the trace of a window lands: the plot area and its two scales.
struct TraceLayout {
    QRect area;
    SeedTime from = 0, to = 0;
    double countsLow = 0, countsHigh = 0;  // the counts at the area's bottom and top
    double X(SeedTime t) const;
    double Y(double counts) const;
};

struct TracePlot {
    std::string title;
    SeedTime from = 0, to = 0;
    std::vector<SampleRun> runs;  // already cut to the window; a gap lies between two runs
};
TraceLayout LayoutTracePlot(const TracePlot& plot, int width, int height);
QImage DrawTracePlot(const TracePlot& plot, int width, int height);

struct EventMark {
    SeedTime from = 0, to = 0;
    std::string label;
};

struct Helicorder {
    std::string title;
    SeedTime dayStart = 0;  // 00:00 UTC of the day
    int minutesPerLine = 15;
    std::vector<SampleRun> runs;
    std::vector<EventMark> events;
};
int HelicorderLines(const Helicorder& h);
// Line k's baseline and the pixels one count takes (chosen from the day's quiet level).
struct HelicorderLayout {
    QRect area;
    int lines = 0;
    double lineSpacing = 0;
    double pixelsPerCount = 0;
    double median = 0;  // the day's offset, drawn on the baseline
    double Baseline(int line) const { return area.top() + (line + 0.5) * lineSpacing; }
};
HelicorderLayout LayoutHelicorder(const Helicorder& h, int width, int height);
QImage DrawHelicorder(const Helicorder& h, int width, int height);

struct PhasePick {
    std::string station, component, phase;
    SeedTime time = 0;
};

struct EventPlot {
    std::string title;
    std::vector<SampleRun> runs;  // one per channel of the event file
    std::vector<PhasePick> picks;
};
QImage DrawEventPlot(const EventPlot& plot, int width, int height);

// The colours the tests look for.
QRgb TraceColour();
QRgb HelicorderColour(int line);  // lines alternate
QRgb EventColour();

}  // namespace tremora
