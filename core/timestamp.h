#pragma once
// The one time stamp of the station: UTC, calendar fields, 16 bytes on disk.
#include <cstdint>
#include <string>

#include "platform/calendar_time.h"

namespace tremora {


int32_t DayNumber(const TimeStamp& t);
void FromDayNumber(int32_t n, uint16_t& day, uint16_t& month, uint16_t& year);
int CompareTime(const TimeStamp& a, const TimeStamp& b);
double TimeDiff(const TimeStamp& a, const TimeStamp& b);
void AddSeconds(TimeStamp& t, double seconds);
void SubtractSeconds(TimeStamp& t, double seconds);
void NextSecond(TimeStamp& t);
int DayOfYear(const TimeStamp& t);
// t moved by whole seconds, exact to the millisecond (AddSeconds works in
// floating point and can lose one over many steps).
TimeStamp PlusSeconds(const TimeStamp& t, int64_t seconds);
// A time that exists in the calendar, from the year 1900 on.
bool IsCalendarTime(const TimeStamp& t);
void FormatTimeOfDay(const TimeStamp& t, char* out);  // 12 characters and a NUL
std::string FormatTimeOfDay(const TimeStamp& t);
double RoundHalfAway(double x);

// Little-endian codec of the 16-byte layout used by every file and record.
void EncodeTimeStamp(const TimeStamp& t, uint8_t* out);
TimeStamp DecodeTimeStamp(const uint8_t* in);

// Microseconds since 1970-01-01 UTC: the time of miniSEED records, SeedLink
// and the station's file readers.
using SeedTime = int64_t;
SeedTime SeedTimeFromStamp(const TimeStamp& t);
TimeStamp StampFromSeedTime(SeedTime t);
// Whole days since 1970-01-01, rounded down.
int64_t SeedTimeDay(SeedTime t);
// "2026-12-18T20:00:00.000000"
std::string FormatSeedTime(SeedTime t);

// Convenience for tests and tools: build a stamp from its fields.
TimeStamp MakeTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                   int millisecond = 0);

}  // namespace tremora
