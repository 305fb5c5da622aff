/*
 * Does calendar arithmetic by turning a date into a running day number, shifting that number and
 * the seconds of the day, and turning both back into fields. AddSeconds and SubtractSeconds share
 * this path in floating point, while PlusSeconds and the SeedTime conversions go through whole
 * microseconds. The codec and the formatters take the fields as they stand, so a stamp that may be
 * damaged has to pass IsCalendarTime first. No state is kept between calls.
 */
#include "core/timestamp.h"

#include <cmath>
#include <cstdio>

#include "core/byteorder.h"
#include "platform/calendar.h"
#include "platform/clock.h"

namespace tremora {

int32_t DayNumber(const TimeStamp& t) {
    int32_t y = t.year, m = t.month, d = t.day;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (m == 1 || m == 2) {
        y -= 1;
        m += 12;
    }
    int32_t a = y / 100;
    int32_t b = a / 4;
    // 1970-01-01 enters as month 13 of 1969 and gives 2441696 + 428 + 1 + 4 - 19 - 1523 = 2440587,
    // the Julian date of that midnight without its half day.
    return static_cast<int32_t>(std::trunc(365.25 * (y + 4716))) -
           static_cast<int32_t>(std::trunc(-30.6001 * (m + 1))) + d + b - a - 1523;
}

// Inverse of DayNumber for Gregorian dates; the two must keep the same offset. For 2440587, alpha
// is 15, c 6685 and e 14, which lead back to day 1, month 1, 1970.
void FromDayNumber(int32_t n, uint16_t& day, uint16_t& month, uint16_t& year) {
    int32_t z = n + 1;
    int32_t alpha = static_cast<int32_t>(std::trunc((z - 1867216.25) * 2.7379070069885075e-5));
    int32_t b = z + 1525 + alpha - alpha / 4;
    int32_t c = static_cast<int32_t>(std::trunc((b - 122.1) * 0.0027378507871321013));
    int32_t dd = static_cast<int32_t>(std::trunc(365.25 * c));
    int32_t e = static_cast<int32_t>(std::trunc((b - dd) * 0.03267963176590926));
    int32_t d = b - dd - static_cast<int32_t>(std::trunc(30.6001 * e));
    int32_t m = e < 14 ? e - 1 : e - 13;
    int32_t y = m > 2 ? c - 4716 : c - 4715;
    day = static_cast<uint16_t>(d);
    month = static_cast<uint16_t>(m);
    year = static_cast<uint16_t>(y);
}

// Compares from the year down to the millisecond; dayOfWeek is left out, so stamps that differ
// only there are equal.
int CompareTime(const TimeStamp& a, const TimeStamp& b) {
    const uint16_t fa[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond};
    const uint16_t fb[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond};
    for (int i = 0; i < 7; ++i) {
        if (fa[i] < fb[i]) return -1;
        if (fa[i] > fb[i]) return 1;
    }
    return 0;
}

static double SecondsOfDay(const TimeStamp& t) {
    return static_cast<double>((t.hour * 60 + t.minute) * 60 + t.second) + t.millisecond * 0.001;
}

// The gap is never negative, whichever stamp is later: 23:59:59 against 00:00:01 of the next day
// gives 86400 + 1 - 86399 = 2. Callers needing the direction use CompareTime.
double TimeDiff(const TimeStamp& a, const TimeStamp& b) {
    int order = CompareTime(a, b);
    if (order == 0) return 0.0;
    int32_t days = DayNumber(a) - DayNumber(b);
    // Multiplied unsigned because signed overflow is undefined; the product is exact up to 24855
    // days.
    int32_t product = static_cast<int32_t>(static_cast<uint32_t>(days) * 86400u);
    double daySeconds = std::fabs(static_cast<double>(product));
    double sa = SecondsOfDay(a), sb = SecondsOfDay(b);
    if (order < 0) return daySeconds + sb - sa;
    return daySeconds + sa - sb;
}

// Shared by adding and subtracting: stores a day number and the seconds into that day as calendar fields.
static void StoreFromDayAndRest(TimeStamp& t, int32_t n, double rest) {
    uint16_t day, month, year;
    FromDayNumber(n, day, month, year);
    int32_t hour = static_cast<int32_t>(std::trunc(rest * 0.0002777777777777778));
    rest -= hour * 3600.0;  // in double: a damaged stamp shifted far can bring an hour beyond int range here
    int32_t minute = static_cast<int32_t>(std::trunc(rest * 0.016666666666666666));
    rest -= minute * 60.0;
    int32_t second = static_cast<int32_t>(std::trunc(rest));
    // The fraction is cut, not rounded, so a rest that lands just under a whole millisecond stores
    // the one below.
    int32_t millisecond = static_cast<int32_t>(std::trunc((rest - second) * 1000));
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    t.millisecond = static_cast<uint16_t>(millisecond);
    t.dayOfWeek = 0;
}

// About 179 years: a longer shift (a mistyped time correction such as 1e20)
// has no day count a stamp can carry, and its parts would not fit an integer.
static constexpr double kLongestShift = 65535.0 * 86400.0;

void AddSeconds(TimeStamp& t, double seconds) {
    // Written as negations so that NaN is refused too; zero, negative and overlong shifts leave
    // the stamp untouched.
    if (!(seconds > 0) || !(seconds < kLongestShift)) return;
    int32_t n = DayNumber(t);
    double total = static_cast<double>(t.hour * 3600 + t.minute * 60 + t.second) +
                   t.millisecond * 0.001 + seconds;
    // Whole days move into the day number and the rest stays below one day: 23:59:59 plus 2 s
    // totals 86401, so d is 1 and rest 1.
    int32_t d = static_cast<int32_t>(static_cast<int64_t>(std::trunc(total * 1.1574074074074073e-5)) % 65536);
    n += d;
    double rest = total - static_cast<double>(d) * 86400;
    StoreFromDayAndRest(t, n, rest);
}

void SubtractSeconds(TimeStamp& t, double seconds) {
    if (!(seconds > 0) || !(seconds < kLongestShift)) return;
    int32_t n = DayNumber(t);
    double cur = static_cast<double>(t.hour * 3600 + t.minute * 60 + t.second) + t.millisecond * 0.001;
    int32_t d = static_cast<int32_t>(static_cast<int64_t>(std::trunc(seconds * 1.1574074074074073e-5)) % 65536);
    double rest = seconds - static_cast<double>(d) * 86400;
    // Borrows a day when the time of day is too small: 00:00:01 less 2 s becomes 86401 - 2 =
    // 86399, or 23:59:59 of the day before.
    if (cur < rest) {
        n = n - d - 1;
        cur += 86400;
    } else {
        n -= d;
    }
    cur -= rest;
    StoreFromDayAndRest(t, n, cur);
}

TimeStamp PlusSeconds(const TimeStamp& t, int64_t seconds) {
    return MicrosToTimeStamp(TimeStampToMicros(t) + seconds * 1000000);
}

bool IsCalendarTime(const TimeStamp& t) {
    // The month is checked before DaysInMonth is asked about it. A leap second written as :60 does
    // not pass.
    if (t.year < 1900 || t.month < 1 || t.month > 12 || t.day < 1) return false;
    return t.day <= DaysInMonth(t.year, t.month) && t.hour < 24 && t.minute < 60 && t.second < 60 &&
           t.millisecond < 1000;
}

void NextSecond(TimeStamp& t) {
    // Within a minute only the second changes; from 59 on, AddSeconds carries into the larger
    // fields and clears dayOfWeek.
    if (t.second < 59) {
        ++t.second;
        return;
    }
    AddSeconds(t, 1.0);
}

int DayOfYear(const TimeStamp& t) {
    TimeStamp first{};
    first.year = t.year;
    first.month = 1;
    first.day = 1;
    return DayNumber(t) - DayNumber(first) + 1;
}

void FormatTimeOfDay(const TimeStamp& t, char* out) {
    // The remainders keep each field at its width, so even a damaged stamp fills exactly the 13
    // bytes out must have.
    std::snprintf(out, 13, "%02u:%02u:%02u.%03u", static_cast<unsigned>(t.hour) % 100u,
                  static_cast<unsigned>(t.minute) % 100u, static_cast<unsigned>(t.second) % 100u,
                  static_cast<unsigned>(t.millisecond) % 1000u);
}

std::string FormatTimeOfDay(const TimeStamp& t) {
    char text[16];
    FormatTimeOfDay(t, text);
    return text;
}

double RoundHalfAway(double x) {
    double a = std::fabs(x);
    double f = std::floor(a);
    // Testing the fraction avoids adding 0.5 first, which would lift 0.49999999999999994 to 1.
    // -2.5 gives -3.
    if (a - f >= 0.5) f += 1;
    return x < 0 ? -f : f;
}

void EncodeTimeStamp(const TimeStamp& t, uint8_t* out) {
    // dayOfWeek sits between month and day; DecodeTimeStamp reads the same order.
    const uint16_t f[] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.millisecond};
    for (int i = 0; i < 8; ++i) PutLE16(out + 2 * i, f[i]);
}

TimeStamp DecodeTimeStamp(const uint8_t* in) {
    TimeStamp t;
    t.year = GetLE16(in);
    t.month = GetLE16(in + 2);
    t.dayOfWeek = GetLE16(in + 4);
    t.day = GetLE16(in + 6);
    t.hour = GetLE16(in + 8);
    t.minute = GetLE16(in + 10);
    t.second = GetLE16(in + 12);
    t.millisecond = GetLE16(in + 14);
    return t;
}

TimeStamp MakeTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    TimeStamp t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    t.millisecond = static_cast<uint16_t>(millisecond);
    return t;
}

// The station's clock works in the same microseconds.
SeedTime SeedTimeFromStamp(const TimeStamp& t) { return TimeStampToMicros(t); }
TimeStamp StampFromSeedTime(SeedTime t) { return MicrosToTimeStamp(t); }

int64_t SeedTimeDay(SeedTime t) {
    constexpr int64_t kDayMicros = 86400LL * 1000000;
    // Division truncates toward zero, so a negative time with a remainder steps one day down: -1
    // microsecond is day -1, not 0.
    return t / kDayMicros - ((t % kDayMicros != 0) && t < 0);
}

std::string FormatSeedTime(SeedTime t) {
    TimeStamp s = StampFromSeedTime(t);
    // Taken from t because a stamp holds only milliseconds; the added million keeps it positive
    // before 1970, where -1 gives 999999.
    int64_t micros = (t % 1000000 + 1000000) % 1000000;
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%06lld", s.year, s.month, s.day, s.hour, s.minute,
                  s.second, static_cast<long long>(micros));
    return text;
}

}  // namespace tremora
