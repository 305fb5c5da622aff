/*
 * Checks the station clock, which is either the real time or a simulated time chosen through two
 * environment variables. The tests that need a given clock set those variables and reinitialise
 * before they read anything, because the choice belongs to the process and outlasts a test.
 * Elapsed station time is checked from below against the simulated readings and from above against
 * the steady clock, which the simulation does not touch. That pair shows both that enough
 * simulated time went by and that it went by faster than real time. The calendar tests need no
 * particular clock, since they convert values they are given.
 */
#include "platform/clock.h"

#include "core/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/runtime.h"

namespace tremora {
namespace {

using Real = std::chrono::steady_clock;

// Asks the system directly, so the expected value does not come from the clock under test.
int64_t RealUtcMicros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A null argument removes the variable, while "" sets it to an empty value; the first test covers
// both. The variables take effect through ClockReinitialise, so it has to come last.
void UseClock(const char* speed, const char* start) {
    if (speed) setenv("TREMORA_CLOCK_SPEED", speed, 1);
    else unsetenv("TREMORA_CLOCK_SPEED");
    if (start) setenv("TREMORA_CLOCK_START", start, 1);
    else unsetenv("TREMORA_CLOCK_START");
    ClockReinitialise();
}

// A string that does not parse fails the test but does not stop it; the caller still gets a number
// back.
int64_t Micros(const char* iso) {
    int64_t micros = 0;
    EXPECT_TRUE(ParseIsoTime(iso, micros)) << iso;
    return micros;
}

TEST(Clock, EnvironmentSelectsTheSimulatedClock) {
    struct Case {
        const char* speed;
        const char* start;
        bool simulated;
        double expectedSpeed;
        const char* expectedStart;  // nullptr: the real time now
    };
    // One variable is enough to select the simulated clock, even with a value that cannot be used:
    // a bad speed falls back to 1 and a bad start to the present time. Unset and empty both mean
    // the real clock.
    const Case cases[] = {
        {nullptr, nullptr, false, 1, nullptr},
        {"", "", false, 1, nullptr},
        {"20", nullptr, true, 20, nullptr},
        {"1", nullptr, true, 1, nullptr},
        {"2.5", nullptr, true, 2.5, nullptr},
        {nullptr, "2024-01-15T12:30:45.123Z", true, 1, "2024-01-15T12:30:45.123Z"},
        {"60", "2003-01-15T00:00:00.000Z", true, 60, "2003-01-15T00:00:00.000Z"},
        {"0.5", nullptr, true, 1, nullptr},   // below 1: real speed, still the simulated clock
        {"fast", nullptr, true, 1, nullptr},
        {"20x", nullptr, true, 1, nullptr},
        {nullptr, "2024-02-30T00:00:00.000Z", true, 1, nullptr},  // no such day: start now
        {nullptr, "yesterday", true, 1, nullptr},
    };
    for (const Case& c : cases) {
        UseClock(c.speed, c.start);
        EXPECT_EQ(ClockIsSimulated(), c.simulated) << (c.speed ? c.speed : "-") << " " << (c.start ? c.start : "-");
        EXPECT_DOUBLE_EQ(ClockSpeed(), c.expectedSpeed) << (c.speed ? c.speed : "-");
        // Taken after UseClock, so some time has already passed on the clock under test. The
        // tolerance is 2 s of station time, which at speed 60 is about 33 ms of real time.
        // Present-day microseconds, near 1.7e15, are below 2^53, so the casts to double lose
        // nothing.
        int64_t expected = c.expectedStart ? Micros(c.expectedStart) : RealUtcMicros();
        EXPECT_NEAR(static_cast<double>(ClockNowMicros()), static_cast<double>(expected), 2e6)
            << (c.start ? c.start : "-");
    }
}

TEST(Clock, IsoTimesAndCalendarStamps) {
    int64_t micros = 0;
    // The closing Z may be left out, and a fraction is read by its place: .5 is 500 ms, not 5.
    ASSERT_TRUE(ParseIsoTime("2024-02-29T23:59:59.5", micros));
    TimeStamp t = MicrosToTimeStamp(micros);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.dayOfWeek, 4);  // a Thursday
    EXPECT_EQ(t.millisecond, 500);
    EXPECT_EQ(TimeStampToMicros(t), micros);
    // One rule is broken per string: no leap day in 2023, no 31 April, hour 24, a point without
    // digits, text after the Z, and a date without a time.
    for (const char* bad : {"2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-01-01T24:00:00Z",
                            "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Zx", "2024-01-01"})
        EXPECT_FALSE(ParseIsoTime(bad, micros)) << bad;
}

// Stamps read from a damaged status file are converted, not trusted: a day 0
// or a month past December counts on from its neighbours, and no field value
// takes the microseconds out of range.
TEST(Clock, StampsOutsideTheCalendarCountOnFromTheirMonth) {
    struct Case {
        TimeStamp odd, same;
    } cases[] = {
        {MakeTime(2000, 3, 0, 12, 0, 0, 0), MakeTime(2000, 2, 29, 12, 0, 0, 0)},
        {MakeTime(2400, 3, 0, 0, 0, 0, 0), MakeTime(2400, 2, 29, 0, 0, 0, 0)},
        {MakeTime(2001, 1, 0, 0, 0, 0, 0), MakeTime(2000, 12, 31, 0, 0, 0, 0)},
        {MakeTime(2026, 3, 32, 0, 0, 0, 0), MakeTime(2026, 4, 1, 0, 0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeStampToMicros(c.odd), TimeStampToMicros(c.same)) << c.odd.year << "-" << c.odd.month;
    // 65535 months are some 5461 years, so this lands near the year 71000, about 2.2e18
    // microseconds. That still fits in 64 signed bits; an overflow would show as a value below the
    // year 9999.
    TimeStamp largest = MakeTime(65535, 65535, 65535, 65535, 65535, 65535, 65535);
    EXPECT_GT(TimeStampToMicros(largest), TimeStampToMicros(MakeTime(9999, 12, 31, 23, 59, 59, 999)));
    EXPECT_GT(TimeStampToMicros(MakeTime(1970, 1, 1, 0, 0, 0, 0)), TimeStampToMicros(TimeStamp{}));
}

TEST(Clock, TheSimulatedClockRunsFasterAndCanBeSet) {
    // At speed 50 the 5000 ms sleep below takes about 100 ms of real time.
    UseClock("50", "2024-01-15T12:00:00.000Z");
    EXPECT_EQ(ClockNowUtc().dayOfWeek, 1);  // a Monday
    uint64_t ticks = ClockTickCount();
    int64_t monotonic = ClockMonotonicMicros();
    auto real = Real::now();
    ClockSleep(5000);
    EXPECT_GE(ClockTickCount() - ticks, 5000u);
    EXPECT_GE(ClockMonotonicMicros() - monotonic, 5000000);
    EXPECT_LT(Real::now() - real, std::chrono::milliseconds(2500));  // not the 5 s of real time
    EXPECT_GE(ClockNowMicros(), Micros("2024-01-15T12:00:05.000Z"));

    // Setting the clock moves the station's time, never the tick count or
    // the monotonic reading, which tell a step from time that passed.
    ticks = ClockTickCount();
    // Both readings are taken again just before the step. The clock then goes back more than three
    // years, so a step that leaked into either would break the comparisons below; the 60 s allowed
    // are 1.2 s of real time.
    monotonic = ClockMonotonicMicros();
    ASSERT_TRUE(ClockSet(MakeTime(2020, 6, 1, 8, 0, 0, 0)));
    EXPECT_GE(ClockMonotonicMicros(), monotonic);
    EXPECT_LT(ClockMonotonicMicros() - monotonic, 60000000);
    // Read together, the two keep their distance however late a thread reads
    // them: only setting the clock changes it.
    int64_t reading = 0, together = 0, later = 0, laterTogether = 0;
    ClockNowAndMonotonic(reading, together);
    EXPECT_GE(together, monotonic);
    ClockSleep(300);
    ClockNowAndMonotonic(later, laterTogether);
    // Compares the distance between the two clocks, not the readings, so the length of the sleep
    // does not matter. The 2 microseconds leave room for rounding.
    EXPECT_NEAR(double(later - laterTogether), double(reading - together), 2.0);
    TimeStamp now = ClockNowUtc();
    EXPECT_EQ(now.year, 2020);
    EXPECT_EQ(now.month, 6);
    EXPECT_EQ(now.hour, 8);
    EXPECT_GE(ClockTickCount(), ticks);
    ClockSleep(1000);
    EXPECT_GE(ClockNowMicros(), TimeStampToMicros(MakeTime(2020, 6, 1, 8, 0, 1, 0)));
}

TEST(Clock, WaitsAndTimersFollowTheSimulatedClock) {
    UseClock("50", nullptr);
    AdoptCurrentThread();
    EventHandle e = CreateAutoResetEvent();
    uint64_t ticks = ClockTickCount();
    auto real = Real::now();
    // Nothing sets the event or posts a message, so both waits run to their limit: 6000 ms of
    // station time together, about 120 ms of real time.
    EXPECT_FALSE(WaitEventFor(e, 3000));
    Message m;
    EXPECT_FALSE(WaitMessage(m, 3000));
    EXPECT_GE(ClockTickCount() - ticks, 6000u);
    EXPECT_LT(Real::now() - real, std::chrono::milliseconds(3000));

    ticks = ClockTickCount();
    real = Real::now();
    // A period is 20 ms of real time here, so five ticks take about 100 ms. The 10000 ms limit on
    // a wait is station time too, 200 ms of real time.
    uint32_t timer = SetThreadTimer(1000);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(WaitMessage(m, 10000));
        EXPECT_EQ(m.timerId, timer);
    }
    EXPECT_GE(ClockTickCount() - ticks, 5000u);
    EXPECT_LT(Real::now() - real, std::chrono::milliseconds(2500));
    KillThreadTimer(timer);
    CloseEvent(e);
    EndCurrentThreadQueue();
}

}  // namespace
}  // namespace tremora
