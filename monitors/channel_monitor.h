#pragma once
// The channel monitor's state and drawing, apart from its thread: the drum-
// recorder trace of one channel, drawn block by block into an off-screen
// surface, and the window's picture (header, scale, surface) in an image
// that the window shows.
#include <QFont>
#include <QImage>
#include <QRect>
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"
#include "monitors/monitor_settings.h"
#include "platform/runtime.h"

namespace tremora {

constexpr int kLearningSamples = 500;
// The smallest client size: W0 at least 392, the height 137 (classic layout).
constexpr int kMinimumClientWidth = 392;
constexpr int kMinimumClientHeight = 137;

// Where the header texts, the scale and the surface sit in the window. The
// classic values suit the small terminal font the monitor was drawn with; a
// desktop font moves them so that no text runs into another, while the traces
// keep their geometry (rows 60 pixels apart, 40 pixels to the scale).
struct MonitorLayout {
    int headerBaseline = 13;
    int statX = 51, compX = 121, timeX = 185, barX = 272;
    int scaleRight = 46;  // the amplitude labels end here
    int axisX = 51;
    int surfaceLeft = 56, surfaceTop = 19;
    int labelOffset = 4;  // a label's baseline below its tick
    // The margins the classic sizes carry: blocks per row from width - 67, the
    // surface shown up to width - 41, rows from height - 40, at least 137 high.
    int RowWidthMargin() const { return surfaceLeft + 11; }
    int ShownWidthMargin() const { return surfaceLeft - 15; }
    int RowHeightMargin() const { return surfaceTop + 21; }
    int MinimumHeight() const { return surfaceTop + 118; }
};

// The layout for a font (its texts measured).
MonitorLayout LayoutForFont(const QFont& font);

struct ChannelMonitor {
    std::string name;  // "Channel03 Monitor"
    unsigned channelNumber = 0;
    std::string channelDir;
    ThreadId channelThread = 0;
    std::string station, component;

    // The channel's block memory and geometry, taken once at start.
    const uint8_t* blockMemory = nullptr;
    uint32_t slotCount = 0;
    uint16_t sampleRate = 0;
    uint16_t samplesPerBlock = 0;
    uint16_t slotSize = 0;

    MonitorSettings settings;

    int clientWidth = 0, clientHeight = 0;
    int initialWidth = 0;  // W0
    uint16_t displayPoints = 0;
    uint16_t blocksPerRow = 0;
    uint8_t rowCount = 0;
    uint8_t row = 0;
    uint16_t column = 0;

    int32_t shownScale = 0;
    double factor = 0;
    int32_t learnedScale = 0;
    bool learning = true;
    bool ready = false;
    uint16_t learnCount = 0;
    int32_t maximum = 0, minimum = 0;

    TimeStamp lastTime;
    double lastMean = 0;
    int lastY = 0;

    std::vector<int32_t> reduction;  // sampleRate values; empty: reduction impossible
    QImage surface;  // screen-sized
    QImage picture;  // the window's client area
    QFont font;
    MonitorLayout layout;
};

// The name "Channel" + "%02u" + " Monitor".
std::string ChannelMonitorName(unsigned channelNumber);

// Sample reduction: the number kept of n samples, and the copy of the kept
// ones. A percentage outside the nine of the editor keeps every sample.
int ReducedCount(int n, int percent);
int ReduceSamples(const int32_t* source, int32_t* destination, int n, int percent);
bool IsReductionPercent(int percent);
// The scale at the top of a row: v rounded up to a multiple of a fifth of
// its decade (0 for v <= 0).
int32_t RoundScale(int64_t v);
// The scale's label: decimal, above 999999 as "1.23E6".
std::string FormatScale(int32_t scale);

std::string MonitorTitle(const ChannelMonitor& m);

// Sets the geometry and settings up for drawing: the reduction buffer, the
// points per block, the surface (white), the font and its layout, W0. Before
// the window. Without a font the classic one and its layout are taken.
void PrepareChannelMonitor(ChannelMonitor& m, int surfaceWidth, int surfaceHeight, const QFont* font = nullptr);
// The window's first layout (message 1025) and the one after a size change.
void LayOutMonitor(ChannelMonitor& m, int clientWidth, int clientHeight);
void ResizeMonitor(ChannelMonitor& m, int clientWidth, int clientHeight);
// Takes new settings (the editor's Apply): scale, points per block, title,
// drawing position back to the start on a cleared surface.
void ApplyMonitorSettings(ChannelMonitor& m, const MonitorSettings& settings);

// A block from the channel (TM_DATA with its slot). Returns the parts of the
// window's picture that changed (none: nothing to show).
std::vector<QRect> MonitorBlock(ChannelMonitor& m, uint32_t slot);
// Draws the whole window picture at the client size (the paint message).
void PaintMonitor(ChannelMonitor& m);

}  // namespace tremora
