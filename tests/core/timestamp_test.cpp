/*
 * Checks the calendar time type: conversion to and from day numbers, comparison, differences,
 * shifting by seconds, formatting and the byte layout. Shifts work in place and drop fractions of
 * a millisecond instead of rounding. The day of the week plays no part in comparing, and a shift
 * that takes effect resets it to 0, so the tests look at it separately.
 */
#include "core/timestamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tremora {
namespace {

// Leaves out dayOfWeek, which callers check themselves where it matters.
void ExpectTime(const TimeStamp& t, int y, int mo, int d, int h, int mi, int s, int ms) {
    EXPECT_EQ(t.year, y);
    EXPECT_EQ(t.month, mo);
    EXPECT_EQ(t.day, d);
    EXPECT_EQ(t.hour, h);
    EXPECT_EQ(t.minute, mi);
    EXPECT_EQ(t.second, s);
    EXPECT_EQ(t.millisecond, ms);
}

TEST(TimeStamp, DayNumbersRoundTripFrom1900To2119) {
    // The number is the whole part of the Julian date at midnight. The two dates lie 30 * 365 + 7
    // leap days = 10957 days apart.
    EXPECT_EQ(DayNumber(MakeTime(2000, 1, 1)), 2451544);
    EXPECT_EQ(DayNumber(MakeTime(1970, 1, 1)), 2440587);
    // Starts after February 1900, which had no 29th. The range still crosses 2000, which was a
    // leap year, and 2100, which will not be one.
    int32_t first = DayNumber(MakeTime(1900, 3, 1));
    int32_t last = DayNumber(MakeTime(2119, 12, 31));
    for (int32_t n = first; n <= last; ++n) {
        uint16_t d, m, y;
        FromDayNumber(n, d, m, y);
        ASSERT_EQ(DayNumber(MakeTime(y, m, d)), n) << y << "-" << m << "-" << d;
    }
}

TEST(TimeStamp, CompareAndDiffIgnoreDayOfWeek) {
    TimeStamp a = MakeTime(2002, 3, 7, 14, 5, 9, 10), b = a;
    b.dayOfWeek = 4;
    EXPECT_EQ(CompareTime(a, b), 0);
    EXPECT_EQ(TimeDiff(a, b), 0.0);
    b.millisecond = 11;
    EXPECT_EQ(CompareTime(a, b), -1);
    EXPECT_EQ(CompareTime(b, a), 1);
}

TEST(TimeStamp, DiffAcrossTheYearInEitherOrder) {
    TimeStamp a = MakeTime(2001, 12, 31, 23, 59, 59, 500), b = MakeTime(2002, 1, 1, 0, 0, 0, 250);
    // Half a second to midnight and a quarter after it. The result has no sign, so swapping the
    // arguments changes nothing.
    EXPECT_NEAR(TimeDiff(a, b), 0.75, 1e-9);
    EXPECT_NEAR(TimeDiff(b, a), 0.75, 1e-9);
}

TEST(TimeStamp, AddSecondsLeavesStampAloneForZeroNegativeAndNaN) {
    TimeStamp t = MakeTime(2002, 3, 7, 14, 5, 9, 10);
    t.dayOfWeek = 4;
    // NaN fails every comparison, so it must be caught by asking whether the shift is positive,
    // not whether it is zero or less.
    for (double s : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        TimeStamp u = t;
        AddSeconds(u, s);
        SubtractSeconds(u, s);
        ExpectTime(u, 2002, 3, 7, 14, 5, 9, 10);
        EXPECT_EQ(u.dayOfWeek, 4);
    }
}

// A time correction is typed by the user and read back from device.cnf; a
// shift no stamp can hold must not turn the blocks' times into garbage.
TEST(TimeStamp, ShiftsLongerThanAStampCanHoldLeaveItAlone) {
    // 65535 days is the smallest shift refused here; the damaged stamp below is shifted by one day
    // less.
    for (double s : {1e20, 1e300, std::numeric_limits<double>::infinity(), 65535.0 * 86400}) {
        TimeStamp u = MakeTime(2002, 3, 7, 14, 5, 9, 10);
        AddSeconds(u, s);
        ExpectTime(u, 2002, 3, 7, 14, 5, 9, 10);
        SubtractSeconds(u, s);
        ExpectTime(u, 2002, 3, 7, 14, 5, 9, 10);
    }
    // A stamp with a damaged hour shifted by nearly the longest shift (only a
    // sanitizer sees the overflow this once had).
    TimeStamp damaged = MakeTime(2002, 3, 7, 65535, 0, 0, 0);
    AddSeconds(damaged, 65534.0 * 86400);
    TimeStamp u = MakeTime(2002, 3, 7, 14, 5, 9, 10);
    // 36500 days are 24 short of a hundred calendar years, because of the leap days from 2004 to
    // 2096. The shift ends on 11 February 2102, still in the expected year.
    AddSeconds(u, 100 * 365.0 * 86400);
    EXPECT_EQ(u.year, 2102);
    SubtractSeconds(u, 100 * 365.0 * 86400);
    ExpectTime(u, 2002, 3, 7, 14, 5, 9, 10);
}

TEST(TimeStamp, ArithmeticCarriesAcrossDaysWithTheTruncations) {
    // Truncation can cost a millisecond: taking 0.001 s from midnight leaves 86399.999 s, which in
    // binary lies just below that value and comes out as 998 ms.
    struct Case {
        TimeStamp start;
        double seconds;  // positive: add, negative: subtract
        int y, mo, d, h, mi, s, ms;
    } cases[] = {
        {MakeTime(2000, 2, 28, 23, 59, 59, 0), 1.0, 2000, 2, 29, 0, 0, 0, 0},
        {MakeTime(2001, 2, 28, 23, 59, 59, 0), 1.0, 2001, 3, 1, 0, 0, 0, 0},
        {MakeTime(2002, 1, 1, 0, 0, 0, 1), 1.0, 2002, 1, 1, 0, 0, 1, 0},  // binary fraction truncated
        {MakeTime(2002, 1, 1, 0, 0, 0, 0), -0.001, 2001, 12, 31, 23, 59, 59, 998},
        {MakeTime(2002, 1, 1, 12, 0, 0, 0), 3 * 86400.0 + 1.5, 2002, 1, 4, 12, 0, 1, 500},
        {MakeTime(2002, 3, 1, 0, 0, 0, 0), -2 * 86400.0, 2002, 2, 27, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TimeStamp t = c.start;
        // Set to a nonzero value so that the reset to 0 by a real shift can be seen.
        t.dayOfWeek = 3;
        if (c.seconds > 0) AddSeconds(t, c.seconds);
        else SubtractSeconds(t, -c.seconds);
        ExpectTime(t, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        EXPECT_EQ(t.dayOfWeek, 0);
    }
}

TEST(TimeStamp, NextSecondOnlyCarriesAtFiftyNine) {
    TimeStamp t = MakeTime(2001, 12, 31, 23, 59, 58, 123);
    t.dayOfWeek = 1;
    // From 58 only the second moves, and the day of the week stays. From 59 the carry runs through
    // to the year and clears it.
    NextSecond(t);
    ExpectTime(t, 2001, 12, 31, 23, 59, 59, 123);
    EXPECT_EQ(t.dayOfWeek, 1);
    NextSecond(t);
    // Checked field by field because the millisecond is left out here.
    EXPECT_EQ(t.year, 2002);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.dayOfWeek, 0);
}

TEST(TimeStamp, DayOfYearKnowsLeapYears) {
    EXPECT_EQ(DayOfYear(MakeTime(2000, 12, 31)), 366);
    EXPECT_EQ(DayOfYear(MakeTime(2004, 12, 31)), 366);
    // A century year is a leap year only if 400 divides it, so 1900 is not one and 2000 is.
    EXPECT_EQ(DayOfYear(MakeTime(1900, 12, 31)), 365);
    EXPECT_EQ(DayOfYear(MakeTime(2001, 12, 31)), 365);
    EXPECT_EQ(DayOfYear(MakeTime(2001, 1, 1)), 1);
}

TEST(TimeStamp, FormatAndRounding) {
    EXPECT_EQ(FormatTimeOfDay(MakeTime(2002, 1, 1, 9, 5, 7, 42)), "09:05:07.042");
    EXPECT_EQ(RoundHalfAway(2.5), 3);
    // Halves go away from zero on both sides; floor(x + 0.5) would give -2 here.
    EXPECT_EQ(RoundHalfAway(-2.5), -3);
    EXPECT_EQ(RoundHalfAway(2.4999), 2);
    EXPECT_EQ(RoundHalfAway(-0.2), 0);
}

TEST(TimeStamp, SixteenByteLittleEndianLayout) {
    TimeStamp t = MakeTime(2002, 3, 7, 14, 5, 9, 999);
    t.dayOfWeek = 4;
    uint8_t bytes[kTimeStampSize];
    EncodeTimeStamp(t, bytes);
    EXPECT_EQ(bytes[0], 0xD2);  // 2002 = 0x07D2
    EXPECT_EQ(bytes[1], 0x07);
    EXPECT_EQ(bytes[4], 4);     // day of week is the third field
    // The day of the month follows the day of the week, at two bytes a field.
    EXPECT_EQ(bytes[6], 7);
    TimeStamp back = DecodeTimeStamp(bytes);
    // CompareTime ignores the day of the week, so the next line checks it on its own.
    EXPECT_EQ(CompareTime(back, t), 0);
    EXPECT_EQ(back.dayOfWeek, 4);
}

}  // namespace
}  // namespace tremora
