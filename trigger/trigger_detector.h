#pragma once
// The coincidence detector of a network trigger: a table of one cell per trig
// channel and second, filled from the channels' detector marks as their blocks
// arrive and examined once per tick a fixed number of seconds behind the
// clock, so that late blocks still count.
//
// Seconds are spoken of by age a (0 <= a < W) from the reference second
// now + 10 s: age 10 is the current second, age 0 lies ten seconds ahead,
// age W - 1 is the oldest second kept. The column of age a is (a - head) mod
// W; head moves on by one each tick, so a column keeps its second while its
// age grows.
#include <cstdint>
#include <string>
#include <vector>

#include "channels/channel_types.h"
#include "core/timestamp.h"
#include "platform/runtime.h"
#include "devices/framework/sample_block.h"
#include "trigger/triggerset.h"

namespace tremora {

constexpr uint16_t kCellNoData = 65535;  // no block has covered the second yet
constexpr uint16_t kCellQuiet = 65534;   // data, detector off
// Below kCellQuiet: the detector is on; the value is the millisecond at which
// it switched on (0 when it was on from the start of the second).
inline bool CellTriggered(uint16_t cell) { return cell < kCellQuiet; }

struct TrigChannel {
    uint8_t channelNumber = 0;
    ThreadId threadId = 0;
    MemoryInfo memoryInfo;
    uint16_t blockSeconds = 0;
    TimeStamp onset;
    TimeStamp end;
    uint32_t triggered = 0;
    uint32_t ended = 0;
    uint16_t trackAge = 0;
};

struct TriggerDetector {
    TriggerSet set;  // minChannels, window, preEvent, postEvent, maxDuration, maxDelay as corrected at start
    std::vector<TrigChannel> rows;
    std::vector<uint16_t> matrix;  // rows x W, row-major
    int W = 0;
    int maxBlockSeconds = 0;
    int head = 0;
    int newest = 0;  // the detection span, in ages
    int oldest = 0;
    TimeStamp now;  // the last tick, milliseconds 0
    TimeStamp lastColumnTime;
    bool firstTick = true;
    bool inEvent = false;
    bool dumpPending = false;
    uint16_t eventSeconds = 0;
    TimeStamp eventTime;
    TimeStamp dumpStart;
    TimeStamp dumpEnd;
};

// Sizes the table for the rows already in the detector; false when the
// memory cannot be had.
bool SizeDetector(TriggerDetector& detector);
// The state of TM_START: every cell without data, first tick pending, no event.
void ResetDetector(TriggerDetector& detector);

uint16_t& DetectorCell(TriggerDetector& detector, int row, int age);
uint16_t DetectorCell(const TriggerDetector& detector, int row, int age);
// The start of the second of an age.
TimeStamp SecondOfAge(const TriggerDetector& detector, int age);

// Enters one block of a row. False when the block's time lies too far ahead
// of or behind the last tick (or is no time at all): the block is ignored.
bool EnterBlock(TriggerDetector& detector, int row, const SampleBlock& block);

struct TickOutcome {
    bool started = false;
    bool ended = false;      // no trig channel triggers any more
    bool maxLength = false;  // ended by the maximum length
};
// One tick of the second ticker at system time now.
TickOutcome DetectionTick(TriggerDetector& detector, const TimeStamp& now);
// After an event was handed over: the rows forget it.
void ClearEventRows(TriggerDetector& detector);

// The trace lines of TriggerDebug, one per row, without the name prefix.
std::vector<std::string> TraceLines(const TriggerDetector& detector);

}  // namespace tremora
