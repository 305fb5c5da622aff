#pragma once
// The activity monitor's state and drawing, apart from its thread: one row
// per channel with its lamps (data in, ring buffer, detector, time quality,
// trigger sets) and its latest values, drawn into one picture whose top strip
// holds the column titles.
#include <QFont>
#include <QImage>
#include <QRect>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "channels/channel_types.h"
#include "core/timestamp.h"
#include "platform/runtime.h"

namespace tremora {

constexpr int kActivityMaxRows = 208;
constexpr int kActivityTriggerSets = 5;
constexpr int kActivityHeaderHeight = 16;
constexpr int kActivityHeaderWidth = 1278;
constexpr int kActivityDrawingWidth = 1210;
constexpr int kLampWidth = 19;
constexpr int kLampHeight = 15;
constexpr uint8_t kInCountTicks = 10;
constexpr uint8_t kDiskCountTicks = 2;

enum Lamp : uint8_t { kLampOff = 0, kLampOn = 1, kLampFault = 2, kLampUnused = 3 };

// The lamps' x positions in a row.
constexpr int kInLampX = 268;
constexpr int kDiskLampX = 287;
constexpr int kTrigLampX = 306;
constexpr int kSyncLampX = 325;
constexpr int SetLampX(int setNumber) { return 348 + 19 * (setNumber - 1); }

struct ChannelRow {
    ChannelInfo info;
    ChannelState state;
    MemoryInfo memory;
    TimeStamp lastTime;
    int32_t lastSample = 0;
    std::string fileName;
    uint8_t inLamp = 0, inCount = 0;
    uint8_t diskLamp = 0, diskCount = 0;
    uint8_t trigLamp = 0;
    uint8_t syncLamp = 2;
    ThreadId channelThread = 0, ringBufferThread = 0;
};

struct TriggerSetEntry {
    ThreadId thread = 0;
    bool inEvent = false;
    // By channel number - 1; room for every number a channel can have, as the
    // trigger writes where its channels' numbers say.
    std::array<uint32_t, 256> trigChannels{};
};

// The columns of the picture. The classic values suit the 15-pixel face the
// monitor was drawn with; a desktop font measures every column by its title
// and its widest value, so that nothing overlaps.
struct ActivityLayout {
    int headerHeight = kActivityHeaderHeight;
    int width = kActivityHeaderWidth;
    int headerBaseline = 12;  // the titles; "Network Trig." 6 above, the set numbers 3 below
    int netTitleBaseline = 6, setNumberBaseline = 15;
    int chX = 2, stationX = 23, compX = 66, timeX = 101;
    int inLampX = kInLampX, diskLampX = kDiskLampX, trigLampX = kTrigLampX, syncLampX = kSyncLampX;
    int firstSetLampX = 348, setPitch = 19;
    int sampleX = 447, staRight = 600, ltaRight = 678, meanRight = 761;
    int fileX = 769, lowRight = 859, highRight = 908, deviceX = 921;
    int staTitleX = 560, meanTitleX = 690, filterTitleX = 826;
    int valuesEnd = 762;  // where the newest values' stretch ends and the file's begins
    int SetLampX(int setNumber) const { return firstSetLampX + setPitch * (setNumber - 1); }
};

struct ActivityMonitor {
    std::vector<ThreadId> devices;
    std::vector<ChannelRow> rows;
    std::array<TriggerSetEntry, kActivityTriggerSets + 1> sets{};  // 1 to 5
    // Drives pin 3 of LPT1 while the first channel's data lamp is green; empty: no pin.
    std::function<void(bool high)> setPin;

    QFont font;
    QFont headerFont;
    ActivityLayout layout;
    int rowHeight = 16;
    QImage picture;
    std::array<QImage, 4> lamps;  // by Lamp
    int lampWidth = kLampWidth, lampHeight = kLampHeight;  // a larger font, larger lamps
    std::vector<uint8_t> dirty;   // per row, the parts (ActivityPart) to redraw
};

// The parts of a row that an update redraws.
enum ActivityPart : uint8_t {
    kPartText = 1,     // the values that change seldom: names, file, filter, device
    kPartValues = 64,  // the newest block's time and sample, STA, LTA, offset
    kPartInLamp = 2,
    kPartDiskLamp = 4,
    kPartTrigLamp = 8,
    kPartSyncLamp = 16,
    kPartSetLamps = 32,
    kPartAll = 127,
};

// The font, the row height, the picture with the header and every row.
// Without a font the classic face and columns are taken.
void PrepareActivityMonitor(ActivityMonitor& a, const QFont* font = nullptr);
ActivityLayout ActivityLayoutForFont(const QFont& font, int lampWidth = kLampWidth);
int ActivityRowTop(const ActivityMonitor& a, int row);
// The rows' index of a channel, ring-buffer or trigger thread; -1 when unknown.
int RowOfChannel(const ActivityMonitor& a, ThreadId channel);

// The updates of the published messages; each marks the rows it changed.
void ActivityData(ActivityMonitor& a, ThreadId channel, uint32_t slot, const ChannelState* state);
void ActivityCommLost(ActivityMonitor& a, ThreadId device);
void ActivityDataWritten(ActivityMonitor& a, ThreadId ringBuffer);
void ActivityNewFile(ActivityMonitor& a, ThreadId ringBuffer, uint32_t fileNumber);
void ActivityHalted(ActivityMonitor& a, ThreadId ringBuffer);
void ActivityChannelTrigger(ActivityMonitor& a, ThreadId channel, bool on);
void ActivityTrigger(ActivityMonitor& a, ThreadId trigger, bool on);
void ActivityTick(ActivityMonitor& a);

// Draws the marked parts of the rows first to last (the rows in view) into
// the picture; returns their rectangles. Rows outside keep their marks.
std::vector<QRect> DrawChangedRows(ActivityMonitor& a, int firstRow = 0, int lastRow = kActivityMaxRows);
void DrawActivityRow(ActivityMonitor& a, int row, uint8_t parts, std::vector<QRect>* changed = nullptr);

// The lamp a row shows in a column (for the picture and its tests).
Lamp InLampOf(const ChannelRow& r);
Lamp DiskLampOf(const ChannelRow& r);
Lamp TrigLampOf(const ChannelRow& r);
Lamp SyncLampOf(const ChannelRow& r);
Lamp SetLampOf(const ActivityMonitor& a, const ChannelRow& r, int setNumber);
QColor LampColour(Lamp lamp);

}  // namespace tremora
