#pragma once
// The Gregorian calendar's leap years and month lengths, for the checks that
// refuse a date which does not exist (headers, sentences, names, arguments).

namespace tremora {

inline bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of a month 1 to 12 of the year.
inline int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace tremora
