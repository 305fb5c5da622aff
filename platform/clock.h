#pragma once
// The process's one clock. Every component reads time and sleeps through it, so
// that a simulated clock (TREMORA_CLOCK_SPEED, TREMORA_CLOCK_START) can run a
// station for hours of its own time in minutes.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/calendar_time.h"

namespace tremora {

// Microseconds since 1970-01-01 UTC on the station's clock.
int64_t ClockNowMicros();
// The current UTC time with its day of week.
TimeStamp ClockNowUtc();
// Local time (the second ticker only).
TimeStamp ClockNowLocal();
// Milliseconds since the process started, on the station's clock; never set back.
uint64_t ClockTickCount();
// Station microseconds that have passed since the process started, however
// the clock is set meanwhile (by a GPS, a time daemon, the operator, or
// ClockSet on the simulated clock); a suspend of the computer counts as time
// passing. It tells a clock that was set from a process that was held up.
int64_t ClockMonotonicMicros();
// The station clock and the monotonic reading of one instant (read apart, a
// thread held up between the two would look like a clock that was set).
void ClockNowAndMonotonic(int64_t& nowMicros, int64_t& monotonicMicros);
// Sleep for the given number of station milliseconds.
void ClockSleep(uint32_t milliseconds);
// Convert a station duration to the real duration that the process waits for.
std::chrono::steady_clock::duration ClockToReal(int64_t stationMicros);
// Convert a real duration to station microseconds.
int64_t ClockFromReal(std::chrono::steady_clock::duration real);
// A real deadline that lies the given station milliseconds ahead.
std::chrono::steady_clock::time_point ClockDeadline(uint32_t milliseconds);
// Set the computer clock. On the simulated clock this moves the simulated
// time; otherwise it needs the right to set the system clock. Returns false
// when the setting was refused, with the system's reason in reason.
bool ClockSet(const TimeStamp& utc, std::string* reason = nullptr);
bool ClockSetMicros(int64_t microsSinceEpoch, std::string* reason = nullptr);
bool ClockIsSimulated();
double ClockSpeed();

// Conversions between calendar stamps and microseconds since the epoch.
int64_t TimeStampToMicros(const TimeStamp& t);
TimeStamp MicrosToTimeStamp(int64_t micros);  // fills dayOfWeek
// Parses YYYY-MM-DDTHH:MM:SS[.mmm][Z]; returns false on bad text.
bool ParseIsoTime(const std::string& text, int64_t& micros);

// Re-reads TREMORA_CLOCK_SPEED and TREMORA_CLOCK_START (tests call this after
// changing the environment; the process calls it implicitly on first use).
void ClockReinitialise();

}  // namespace tremora
