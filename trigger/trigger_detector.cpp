/*
 * Keeps a ring table of one cell per trig channel and second and finds coincident triggers in it.
 * EnterBlock writes a block's detector marks into the columns of the seconds it covers;
 * DetectionTick advances the ring, counts the rows that trigger in the span and starts, follows or
 * ends an event. Both place seconds by the shared head and now, so blocks can be placed only after
 * a first tick. SizeDetector needs the rows filled in and must run before ResetDetector.
 * ClearEventRows has to run between two events, since a start does not reset the rows' ended
 * marks.
 */
#include "trigger/trigger_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace tremora {
namespace {

// The remainder takes the sign of the dividend, so ages below head need the correction: with W 35
// and head 1, age 0 gives -1 and lands in column 34.
int Column(const TriggerDetector& d, int age) {
    int c = (age - d.head) % d.W;
    return c < 0 ? c + d.W : c;
}

// Second-of-minute of the second of an age (now has no milliseconds).
int SecondOfMinute(const TriggerDetector& d, int age) {
    // At second 5, age 20 gives 5 + 10 - 20 = -5, which becomes second 55 of the minute before.
    int s = (d.now.second + 10 - age) % 60;
    return s < 0 ? s + 60 : s;
}

bool PlausibleTime(const TimeStamp& t) {
    return t.year >= 1900 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 59 && t.millisecond <= 999;
}

bool RowTriggersInSpan(const TriggerDetector& d, int row) {
    for (int a = d.newest; a <= d.oldest; ++a)
        if (CellTriggered(DetectorCell(d, row, a))) return true;
    return false;
}

// The first age of the span (oldest first) at which the row triggers becomes
// the age it is followed at; its onset is the start of the trigger run that
// reaches there, however far back that run goes.
void DetermineOnset(TriggerDetector& d, int row) {
    TrigChannel& r = d.rows[row];
    int track = d.oldest;
    while (track > d.newest && !CellTriggered(DetectorCell(d, row, track))) --track;
    // The walk back may leave the span, as the preEvent columns behind it are still kept; it stops
    // at age W - 1.
    int a0 = track;
    while (a0 + 1 <= d.W - 1 && CellTriggered(DetectorCell(d, row, a0 + 1))) ++a0;
    r.trackAge = static_cast<uint16_t>(track);
    r.onset = SecondOfAge(d, a0);
    r.onset.millisecond = DetectorCell(d, row, a0);
    r.triggered = 1;
}

// With an event at 12:00:00, an eventSeconds of 5 and 10 s before and after, the dump runs from
// 11:59:50 to 12:00:15. eventSeconds must have its final value by now.
void SetDumpSpan(TriggerDetector& d) {
    d.dumpEnd = d.eventTime;
    AddSeconds(d.dumpEnd, static_cast<double>(d.eventSeconds) + d.set.postEvent);
    d.dumpStart = d.eventTime;
    SubtractSeconds(d.dumpStart, d.set.preEvent);
}

}  // namespace

bool SizeDetector(TriggerDetector& d) {
    d.maxBlockSeconds = 0;
    for (const TrigChannel& r : d.rows) d.maxBlockSeconds = std::max<int>(d.maxBlockSeconds, r.blockSeconds);
    // With window 2, maxDelay 10, blocks of 1 s and preEvent 10, W is 35 and the span is ages 23
    // to 24; ages 25 to 34 hold the preEvent seconds. The span begins at age maxDelay +
    // maxBlockSeconds + 12, one past the greatest starting age EnterBlock accepts, so its cells no
    // longer change once they are examined.
    d.W = d.set.window + d.set.maxDelay + d.maxBlockSeconds + d.set.preEvent + 12;
    d.newest = d.W - d.set.preEvent - d.set.window;
    d.oldest = d.W - 1 - d.set.preEvent;
    try {
        d.matrix.assign(d.rows.size() * static_cast<size_t>(d.W), kCellNoData);
    } catch (const std::bad_alloc&) {
        d.matrix.clear();
        return false;
    }
    return true;
}

void ResetDetector(TriggerDetector& d) {
    std::fill(d.matrix.begin(), d.matrix.end(), kCellNoData);
    d.firstTick = true;
    d.head = 0;
    d.inEvent = false;
    d.dumpPending = false;
    d.eventSeconds = 0;
    ClearEventRows(d);
}

uint16_t& DetectorCell(TriggerDetector& d, int row, int age) {
    return d.matrix[static_cast<size_t>(row) * d.W + Column(d, age)];
}

uint16_t DetectorCell(const TriggerDetector& d, int row, int age) {
    return d.matrix[static_cast<size_t>(row) * d.W + Column(d, age)];
}

TimeStamp SecondOfAge(const TriggerDetector& d, int age) {
    TimeStamp t = d.now;
    if (age < 10) AddSeconds(t, 10 - age);
    else if (age > 10) SubtractSeconds(t, age - 10);
    return t;
}

bool EnterBlock(TriggerDetector& d, int row, const SampleBlock& block) {
    if (!PlausibleTime(block.time)) return false;
    int age = 10;
    int order = CompareTime(block.time, d.now);
    if (order != 0) {
        // Stamps days apart are refused before their difference could leave
        // the range of the time arithmetic.
        if (std::abs(DayNumber(block.time) - DayNumber(d.now)) > 2) return false;
        double diff = TimeDiff(block.time, d.now);
        int dSeconds = static_cast<int>(std::trunc(diff)) + (block.time.millisecond != 0 ? 1 : 0);
        if (order > 0) {
            if (dSeconds > 10) return false;
            age = 10 - dSeconds;
        } else {
            if (dSeconds > d.set.maxDelay + d.maxBlockSeconds + 1) return false;
            // With diff at 2.3, dSeconds is 2 + 1 = 3 and the block starts at age 13: for a tick
            // at second 10, a stamp of 7.700 belongs to second 7.
            age = 10 + dSeconds;
        }
    }
    int blockDuration = d.rows[row].memoryInfo.blockDuration;
    // Rounds up to whole seconds touched: 1000 ms starting at millisecond 500 give 2499 / 1000 =
    // 2.
    int n = (blockDuration + block.time.millisecond + 999) / 1000;
    if (age + n > d.W) n = d.W - age;

    // Seconds that would lie before age 0 (a block far ahead of the clock) are
    // left out rather than wrapped into the oldest columns.
    if (!block.triggerFlag) {
        for (int i = 0; i < n && age - i >= 0; ++i) {
            uint16_t& cell = DetectorCell(d, row, age - i);
            // Two blocks may share a second, so a trigger mark that an earlier one left there is
            // kept.
            if (cell == kCellNoData) cell = kCellQuiet;
        }
        return true;
    }
    // The offset counts from the block's start: at 58.700 with an offset of 1500, onTotal is 2200,
    // so the detector switched on at second 0, millisecond 200.
    int onTotal = block.time.millisecond + block.triggerOffset;
    int onSecond = (block.time.second + onTotal / 1000) % 60;
    uint16_t onMillisecond = static_cast<uint16_t>(onTotal % 1000);
    bool reached = false;
    for (int i = 0; i < n && age - i >= 0; ++i) {
        int a = age - i;
        uint16_t& cell = DetectorCell(d, row, a);
        if (reached) {
            cell = 0;
        } else if (SecondOfMinute(d, a) == onSecond) {
            reached = true;
            if (!CellTriggered(cell)) cell = onMillisecond;
        } else if (cell == kCellNoData) {
            cell = kCellQuiet;
        }
    }
    return true;
}

TickOutcome DetectionTick(TriggerDetector& d, const TimeStamp& now) {
    TickOutcome outcome;
    int rows = static_cast<int>(d.rows.size());
    if (d.firstTick) {
        d.firstTick = false;
    } else {
        // Each later call moves the ring by one second whatever now says, so ticks must come once
        // per second. The column that becomes age 0 held the oldest second and is cleared for
        // reuse.
        d.head = (d.head + 1) % d.W;
        for (int r = 0; r < rows; ++r) DetectorCell(d, r, 0) = kCellNoData;
    }
    d.now = now;
    d.now.millisecond = 0;
    d.lastColumnTime = d.now;
    SubtractSeconds(d.lastColumnTime, d.W - 11);

    int count = 0;
    for (int r = 0; r < rows; ++r) count += RowTriggersInSpan(d, r) ? 1 : 0;

    if (d.inEvent) {
        if (count == 0) {
            SetDumpSpan(d);
            d.inEvent = false;
            // A row followed at the span's oldest age ends in this very tick;
            // without its end it would be missing from the phases.
            for (TrigChannel& r : d.rows) {
                if (r.triggered && !r.ended) {
                    r.ended = 1;
                    r.end = SecondOfAge(d, r.trackAge);
                }
            }
            d.dumpPending = true;
            outcome.ended = true;
            return outcome;
        }
        ++d.eventSeconds;
        // trackAge stays fixed while the columns age, so at each tick it shows the row's next
        // second; the first one without a trigger is the row's end. An ended row is not followed
        // again in the same event.
        for (int r = 0; r < rows; ++r) {
            TrigChannel& row = d.rows[r];
            if (!row.triggered) {
                if (RowTriggersInSpan(d, r)) DetermineOnset(d, r);
            } else if (!row.ended && !CellTriggered(DetectorCell(d, r, row.trackAge))) {
                row.ended = 1;
                row.end = SecondOfAge(d, row.trackAge);
            }
        }
        if (d.eventSeconds >= d.set.maxDuration) {
            SetDumpSpan(d);
            d.inEvent = false;
            for (int r = 0; r < rows; ++r) {
                TrigChannel& row = d.rows[r];
                if (!row.triggered || row.ended) continue;
                int a = row.trackAge;
                while (a - 1 >= d.newest && CellTriggered(DetectorCell(d, r, a - 1))) --a;
                row.ended = 1;
                row.end = SecondOfAge(d, a);
            }
            d.dumpPending = true;
            outcome.maxLength = true;
            return outcome;
        }
        return outcome;
    }
    // The second test keeps a minChannels of 0 from starting an event without a single trigger.
    if (count >= d.set.minChannels && count > 0) {
        d.inEvent = true;
        d.eventSeconds = 1;
        for (int a = d.oldest; a >= d.newest; --a) {
            bool any = false;
            for (int r = 0; r < rows && !any; ++r) any = CellTriggered(DetectorCell(d, r, a));
            if (any) {
                d.eventTime = SecondOfAge(d, a);
                break;
            }
        }
        for (int r = 0; r < rows; ++r)
            if (RowTriggersInSpan(d, r)) DetermineOnset(d, r);
        outcome.started = true;
    }
    return outcome;
}

void ClearEventRows(TriggerDetector& d) {
    for (TrigChannel& r : d.rows) {
        r.onset = TimeStamp{};
        r.end = TimeStamp{};
        r.triggered = 0;
        r.ended = 0;
        r.trackAge = 0;
    }
}

std::vector<std::string> TraceLines(const TriggerDetector& d) {
    std::vector<std::string> lines;
    for (int r = 0; r < static_cast<int>(d.rows.size()); ++r) {
        std::string line;
        line.reserve(d.W + 2);
        for (int a = 0; a < d.W; ++a) {
            // The bars enclose the span; with preEvent 0, oldest + 1 equals W and the second bar
            // is not drawn.
            if (a == d.newest || a == d.oldest + 1) line += '|';
            uint16_t cell = DetectorCell(d, r, a);
            line += cell == kCellNoData ? '0' : cell == kCellQuiet ? '1' : '2';
        }
        if (r == 0) line += " LastColTime:" + FormatTimeOfDay(d.lastColumnTime);
        lines.push_back(line);
    }
    return lines;
}

}  // namespace tremora
