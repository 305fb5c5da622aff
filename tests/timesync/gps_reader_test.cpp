// The reader's logic on a clock of the test's own: each second the receiver's
// sentence for the true second arrives, and the test watches what the reader
// does to the station clock.
#include "timesync/gps_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "core/messages.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/nmea_encoder.h"

namespace tremora {
namespace {

// Microseconds, the unit of all clock values in the fixture.
const int64_t kSecond = 1000000;

// Holds two clocks, the receiver's and the station's, and stands in for everything the reader
// reaches through its hooks. A test shifts the station clock to create an error, feeds sentences,
// and then looks at Offset, clockSets, posts and the log.
struct ReaderFixture {
    GpsReader reader;
    GpsReaderSettings settings;
    GpsReaderHooks hooks;
    int64_t trueTime = TimeStampToMicros(MakeTime(2026, 5, 1, 10, 0, 0));  // the receiver's time
    int64_t station = trueTime;                                            // the station clock
    // Counts milliseconds and advances together with both clocks.
    uint32_t tick = 100000;
    int clockSets = 0;
    std::vector<uint32_t> posts;
    bool ppsHooked = false;
    bool ppsMissing = false;
    // Stays zero until the first call of Pulse, which is how a reader that has never seen a pulse
    // is tested.
    PpsStampValue pulse;
    // Bytes not yet delivered; between calls of Feed this is at most one byte.
    std::string pending;
    int64_t chunkMicros = 0;  // how long one chunk takes on the line
    bool clockRefused = false;  // the station may not set the clock
    test::LogCapture log;

    // The hooks capture this, so a fixture must stay where it was built: copying or moving it
    // would leave them pointing at the old object.
    ReaderFixture() {
        settings.gpsDebug = 1;
        hooks.now = [this] { return MicrosToTimeStamp(station); };
        hooks.setClock = [this](const TimeStamp& t) {
            // A refused set changes nothing and is not counted, so clockSets counts only the
            // changes that took effect.
            if (clockRefused) return false;
            station = TimeStampToMicros(t);
            ++clockSets;
            return true;
        };
        hooks.post = [this](uint32_t m) { posts.push_back(m); };
        hooks.ppsHooked = [this] { return ppsHooked; };
        hooks.ppsMissing = [this] { return ppsMissing; };
        hooks.ppsStamp = [this] { return pulse; };
    }

    // Both clocks move by the same amount, so the offset changes only when the reader sets the
    // clock or a test shifts it. The tick drops fractions of a millisecond: 1500 microseconds add
    // one tick. A negative step moves all three back, the tick by unsigned wrap-around.
    void Advance(int64_t micros) {
        trueTime += micros;
        station += micros;
        tick += static_cast<uint32_t>(micros / 1000);
    }
    // Positive when the station clock is ahead of the receiver, in seconds.
    double Offset() const { return static_cast<double>(station - trueTime) / kSecond; }

    // Hands the bytes over two at a time and keeps an odd last byte for the next call. A text that
    // ends in CR LF still has its CR delivered now, whatever byte was left over before: with an
    // even total the last chunk is CR and LF, with an odd total it ends in the CR and only the LF
    // waits.
    void Feed(const std::string& bytes) {
        pending += bytes;
        size_t i = 0;
        for (; i + 1 < pending.size(); i += 2) {
            // The time on the line passes before the chunk is handed over, so the stamp given to
            // the reader is the arrival of the chunk's end.
            Advance(chunkMicros);
            GpsReaderTake(reader, settings, hooks, reinterpret_cast<const uint8_t*>(pending.data() + i), 2,
                          MicrosToTimeStamp(station), tick);
        }
        pending.erase(0, i);
    }
    // A read that returned no bytes, as happens when the line is silent. The result is the
    // reader's own.
    bool ShortRead() {
        return GpsReaderTake(reader, settings, hooks, nullptr, 0, MicrosToTimeStamp(station), tick);
    }
    // The sentence for the current true second, sent mean-delay after it began.
    void NextSecond(const test::RmcOptions& options = {}) {
        // Goes strictly forward to the next whole second: from 10:00:00.5 to 10:00:01, and from
        // exactly 10:00:01 to 10:00:02.
        int64_t second = (trueTime / kSecond + 1) * kSecond;
        Advance(second - trueTime);
        TimeStamp named = MicrosToTimeStamp(trueTime);
        // The named time is taken before this step, so the sentence keeps its whole second while
        // arriving later. With a mean delay of -0.5 the step goes backwards and the sentence
        // arrives half a second before the second it names.
        Advance(static_cast<int64_t>(settings.meanTimeBeforeGprmc * kSecond));
        Feed(test::Gprmc(named, options));
    }
    // Moves to the next whole true second and stamps it with the station's reading. With the
    // station 2 s ahead, a pulse at 10:00:01 is stamped 10:00:03, and that difference is what the
    // reader has to remove.
    void Pulse() {
        int64_t second = (trueTime / kSecond + 1) * kSecond;
        Advance(second - trueTime);
        pulse.time = MicrosToTimeStamp(station);
        pulse.tick = tick;
        pulse.systemMicros = station;
    }
    int Count(uint32_t message) const {
        int n = 0;
        for (uint32_t m : posts) n += m == message;
        return n;
    }
};

// The table walks across both limits. An error of 0.51 s is stepped away at once, one of exactly
// 0.5 s is still slewed by 10 ms, and one of exactly 0.05 s is left as it is.
TEST(GpsReaderNonPps, StepsWhenFarOffSlewsWhenCloseAndLeavesTheLastFiftyMillisecondsAlone) {
    struct Case {
        double offset;  // station minus true, seconds
        double mean;
        int64_t chunkMicros;
        // The offset that should remain after a single sentence.
        double after;
        // A null line means that the clock must not be touched and no adjustment is expected.
        const char* line;
    };
    const std::vector<Case> cases = {
        {2.0, 0.5, 0, 0.0, "External GPS, Clock adjusted more then 10ms."},
        {-2.0, 0.5, 0, 0.0, "External GPS, Clock adjusted more then 10ms."},
        {0.51, 0.5, 0, 0.0, "External GPS, Clock adjusted more then 10ms."},
        {-0.3, 0.5, 0, -0.29, "External GPS: Clock adjusted +10ms"},
        {0.3, 0.5, 0, 0.29, "External GPS: Clock adjusted -10ms"},
        {-0.5, 0.5, 0, -0.49, "External GPS: Clock adjusted +10ms"},
        {0.04, 0.5, 0, 0.04, nullptr},
        {-0.05, 0.5, 0, -0.05, nullptr},
        // The sentence took 0.35 s on the line: the estimate is the CR's arrival.
        {0.0, 0.1, 10000, 0.0, nullptr},
        // A sentence that starts before its second.
        {0.0, -0.5, 0, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " mean " << c.mean);
        ReaderFixture f;
        f.settings.meanTimeBeforeGprmc = c.mean;
        f.chunkMicros = c.chunkMicros;
        // The shift comes before the sentence, so the reader meets the error on its very first
        // sentence.
        f.station += static_cast<int64_t>(c.offset * kSecond);
        f.NextSecond();
        // The tolerance leaves room for a millisecond lost to rounding, yet is far smaller than
        // one slew of 10 ms.
        EXPECT_NEAR(f.Offset(), c.after, 0.0015);
        EXPECT_EQ(f.clockSets, c.line ? 1 : 0);
        if (c.line) {
            EXPECT_EQ(f.log.Count(c.line, kLogInformation), 1);
        }
    }
}

TEST(GpsReaderNonPps, ALateClockIsSlewedTenMillisecondsASentenceUntilWithinFifty) {
    ReaderFixture f;
    f.station -= 300000;
    double worst = 0;
    // From 300 ms to the 50 ms limit takes 25 slews of 10 ms. Forty sentences therefore go well
    // past that point and show that the slewing stops.
    for (int i = 0; i < 40; ++i) {
        f.NextSecond();
        worst = std::max(worst, std::fabs(f.Offset()));
    }
    EXPECT_LE(std::fabs(f.Offset()), 0.05);
    EXPECT_GT(std::fabs(f.Offset()), 0.035) << "no more than needed";
    // The error must shrink from the start; a slew in the wrong direction would push it above the
    // initial 0.3 s.
    EXPECT_LE(worst, 0.3);
    EXPECT_EQ(f.log.Count("External GPS, Clock adjusted more then 10ms."), 0);
    int slews = f.log.Count("External GPS: Clock adjusted +10ms");
    // At least 25 slews are needed to cover 250 ms; the few extra ones allow for rounding that
    // makes a slew slightly short.
    EXPECT_GE(slews, 25);
    EXPECT_LE(slews, 28);
    EXPECT_EQ(f.clockSets, slews);
}

// With a pulse the correction is made in full at any size: 2 s, 300 ms, 40 ms and even 1 ms are
// each removed by one set, where sentences alone would slew or ignore the smaller ones.
TEST(GpsReaderPps, TheClockReadsTheSentenceTimeAtThePulse) {
    for (double offset : {2.0, -0.3, 0.04, 0.001}) {
        SCOPED_TRACE(offset);
        ReaderFixture f;
        f.ppsHooked = true;
        f.station += static_cast<int64_t>(offset * kSecond);
        f.Pulse();
        // The sentence must name the second of the pulse, so it is remembered before time moves
        // on.
        int64_t trueAtPulse = f.trueTime;
        f.Advance(500000);  // the sentence of the pulse's second starts 500 ms later
        f.Feed(test::Gprmc(MicrosToTimeStamp(trueAtPulse)));
        EXPECT_EQ(f.clockSets, 1);
        EXPECT_NEAR(f.Offset(), 0.0, 0.0015);
        // The line gives the size of the correction without its sign: -0.3 s appears as 300ms and
        // 0.001 s as 1ms.
        EXPECT_EQ(f.log.Count("External GPS: Clock adjusted " + std::to_string(std::lround(std::fabs(offset) * 1000)) +
                                  "ms.",
                              kLogInformation),
                  1);
        EXPECT_EQ(f.log.Count("External GPS: Delay time from PPS until GPS starts sending $GPRMC sentence: 500ms.", kLogInformation),
                  1);
        EXPECT_EQ(f.Count(TM_PPS_MISSING), 0);
    }
}

// A difference of zero needs no set, but the delay from pulse to sentence, here 200 ms, is still
// logged.
TEST(GpsReaderPps, ASentenceExactlyAtThePulseOnlyReportsTheDelay) {
    ReaderFixture f;
    f.ppsHooked = true;
    f.Pulse();
    TimeStamp named = MicrosToTimeStamp(f.trueTime);
    f.Advance(200000);
    f.Feed(test::Gprmc(named));
    EXPECT_EQ(f.clockSets, 0);
    EXPECT_EQ(f.log.Count("External GPS: Delay time from PPS until GPS starts sending $GPRMC sentence: 200ms.", kLogInformation), 1);
    EXPECT_EQ(f.log.CountPrefix("External GPS: Clock adjusted"), 0);
}

TEST(GpsReaderPps, NoPulseForTenSecondsReportsItMissingAndThenTheNonPpsAlgorithmRuns) {
    ReaderFixture f;
    f.ppsHooked = true;
    // Before the first pulse the stamp is zero: the first sentence reports it.
    f.NextSecond();
    EXPECT_EQ(f.Count(TM_PPS_MISSING), 1);
    // Pulses stop: the sentence that names a time ten seconds after the last pulse reports it.
    f.posts.clear();
    f.Pulse();
    // After a pulse at second T these sentences name T+1 to T+9, which is still within the allowed
    // gap. The next one names T+10 and triggers the report.
    for (int i = 0; i < 9; ++i) f.NextSecond();
    EXPECT_EQ(f.Count(TM_PPS_MISSING), 0);
    f.NextSecond();
    EXPECT_EQ(f.Count(TM_PPS_MISSING), 1);
    EXPECT_EQ(f.clockSets, 0);
    // Once the thread has set PpsMissing, the sentence steers the clock.
    f.posts.clear();
    f.station += 2 * kSecond;
    // The reader only posts the message; the flag belongs to its owner and reaches the reader
    // through the ppsMissing hook. Until it is set, the reader goes on expecting pulses.
    f.ppsMissing = true;
    f.NextSecond();
    EXPECT_EQ(f.Count(TM_PPS_MISSING), 0);
    // The error of 2 s is above half a second, so the sentence algorithm removes it in one step.
    EXPECT_EQ(f.clockSets, 1);
    EXPECT_NEAR(f.Offset(), 0.0, 0.0015);
}

TEST(GpsReaderForms, EveryRmcTalkerAndTimeFormSetsTheClock) {
    struct Form {
        const char* talker;
        int fractionDigits;
    };
    for (const Form& form : {Form{"GP", 0}, Form{"GP", 3}, Form{"GN", 0}, Form{"GN", 2}, Form{"GL", 0},
                             Form{"GA", 1}, Form{"GB", 3}, Form{"BD", 0}}) {
        SCOPED_TRACE(::testing::Message() << form.talker << " " << form.fractionDigits);
        ReaderFixture f;
        test::RmcOptions o;
        o.talker = form.talker;
        o.fractionDigits = form.fractionDigits;
        f.station += 2 * kSecond;
        f.NextSecond(o);
        EXPECT_EQ(f.clockSets, 1);
        EXPECT_NEAR(f.Offset(), 0.0, 0.0015);
        // The order is part of the check: communication is reported first, then the fix.
        EXPECT_EQ(f.posts, (std::vector<uint32_t>{TM_COMM_OK, TM_GPS_FIX_OK}));
        // The second round, with 0.3 s of error, shows that the same sentence form also drives the
        // slewing and not only the step.
        f.station -= 300000;
        f.NextSecond(o);
        EXPECT_EQ(f.clockSets, 2);
        EXPECT_NEAR(f.Offset(), -0.29, 0.0015) << "slewed";
    }
}

// Sentences at every fifth of a second, each naming its own instant, 50 ms after it.
void FiveASecond(ReaderFixture& f, int seconds, bool pulses) {
    test::RmcOptions o;
    o.talker = "GN";
    o.fractionDigits = 3;
    for (int s = 0; s < seconds; ++s) {
        // Pulse itself moves on to the next whole second, so the other branch makes the same move
        // without leaving a stamp.
        if (pulses) f.Pulse();
        else f.Advance((f.trueTime / kSecond + 1) * kSecond - f.trueTime);
        int64_t second = f.trueTime;
        for (int k = 0; k < 5; ++k) {
            // The target is counted from the start of the second, not from the previous sentence,
            // so time spent feeding does not add up. The five sentences begin 50, 250, 450, 650
            // and 850 ms into the second.
            f.Advance(second + k * 200000 + 50000 - f.trueTime);
            f.Feed(test::Gprmc(MicrosToTimeStamp(second + k * 200000), o));
        }
    }
}

TEST(GpsReaderForms, FiveSentencesASecondDisciplineFromTheOneOnTheWholeSecond) {
    ReaderFixture f;
    f.settings.meanTimeBeforeGprmc = 0.05;
    f.station -= 300000;
    FiveASecond(f, 10, false);
    // Ten slews of 10 ms bring the error from -0.3 s to -0.2 s. Acting on all fifty sentences
    // would have carried it much further.
    EXPECT_EQ(f.clockSets, 10) << "one slew a second, not one a sentence";
    EXPECT_NEAR(f.Offset(), -0.2, 0.006);  // a slew may lose a millisecond to rounding
    EXPECT_EQ(f.Count(TM_GPS_FIX_OK), 1);

    ReaderFixture pps;
    pps.ppsHooked = true;
    pps.station += 2 * kSecond;
    FiveASecond(pps, 3, true);
    // The first pulse removes the whole 2 s, so the two seconds after it find nothing left to
    // correct.
    EXPECT_EQ(pps.clockSets, 1);
    EXPECT_NEAR(pps.Offset(), 0.0, 0.0015);
    EXPECT_EQ(pps.log.CountPrefix("External GPS: Clock adjusted"), 1);
    // The delay is logged three times for three seconds, thus for the sentence of the pulse's own
    // second and not for the other four.
    EXPECT_EQ(pps.log.Count("External GPS: Delay time from PPS until GPS starts sending $GPRMC sentence: 50ms.", kLogInformation), 3);
    EXPECT_EQ(pps.Count(TM_PPS_MISSING), 0);
}

// Each case has a valid fix but a time the clock cannot be set from. Communication is reported,
// the fix is withheld, and one warning names the reason until a usable time has come in between.
TEST(GpsReaderForms, AFixWithoutAUsableTimeIsNeverReportedAndTheLogSaysWhyOnce) {
    const std::string tail = "). The clock is not synchronized.";
    struct Case {
        const char* what;
        // Receives the start of the current true second and returns the complete sentence; the
        // cases with fixed text ignore the argument.
        std::function<std::string(const TimeStamp&)> sentence;
        std::string line;
    };
    test::RmcOptions between;
    between.talker = "GN";
    between.fractionDigits = 3;
    const Case cases[] = {
        {"a short time field", [](const TimeStamp&) { return test::NmeaSentence("GNRMC,1235,A,,,,,,,230394,,"); },
         "External GPS: No usable time in $GNRMC sentences (time field \"1235\" is neither hhmmss nor "
         "hhmmss.sss" + tail},
        {"an empty time field", [](const TimeStamp&) { return test::NmeaSentence("GPRMC,,A,,,,,,,230394,,"); },
         "External GPS: No usable time in $GPRMC sentences (time field \"\" is neither hhmmss nor hhmmss.sss" +
             tail},
        {"a two-digit year and century", [](const TimeStamp&) { return test::NmeaSentence("GPRMC,123519,A,,,,,,,23031994,,"); },
         "External GPS: No usable time in $GPRMC sentences (date field \"23031994\" is not ddmmyy" + tail},
        {"half past every second",
         [&](const TimeStamp& t) {
             TimeStamp half = t;
             // The time is well formed but always lies at .500, so no sentence ever falls on a
             // whole second, and only a run of sentences can show that.
             AddSeconds(half, 0.5);
             return test::Gprmc(half, between);
         },
         "External GPS: No usable time in $GNRMC sentences (time field hhmmss.sss never falls on a whole second" +
             tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReaderFixture f;
        // The error is large enough that any sentence accepted as a time would step the clock and
        // show up in clockSets.
        f.station += 2 * kSecond;
        for (int i = 0; i < 8; ++i) {
            // Stops half a second into the next true second; the line below subtracts that half
            // again to name the second's start.
            f.Advance((f.trueTime / kSecond + 1) * kSecond - f.trueTime + 500000);
            f.Feed(c.sentence(MicrosToTimeStamp(f.trueTime - 500000)));
        }
        EXPECT_EQ(f.clockSets, 0);
        EXPECT_EQ(f.posts, std::vector<uint32_t>{TM_COMM_OK}) << "never a fix";
        EXPECT_EQ(f.log.Count(c.line, kLogWarning), 1);
        EXPECT_EQ(f.log.CountPrefix("External GPS: No usable time"), 1);

        // A usable time brings the fix; losing it again for good takes it back and says so again.
        f.NextSecond();
        EXPECT_EQ(f.posts.back(), TM_GPS_FIX_OK);
        EXPECT_NEAR(f.Offset(), 0.0, 0.0015);
        // Two sentences without a usable time are tolerated, and the third in a row, fed after
        // this loop, withdraws the fix.
        for (int i = 0; i < 2; ++i) {
            f.Advance((f.trueTime / kSecond + 1) * kSecond - f.trueTime + 500000);
            f.Feed(c.sentence(MicrosToTimeStamp(f.trueTime - 500000)));
        }
        EXPECT_EQ(f.posts.back(), TM_GPS_FIX_OK) << "a sentence or two without time is no loss";
        f.Advance((f.trueTime / kSecond + 1) * kSecond - f.trueTime + 500000);
        f.Feed(c.sentence(MicrosToTimeStamp(f.trueTime - 500000)));
        EXPECT_EQ(f.posts.back(), TM_GPS_FIX_LOST);
        // The usable time in between rearmed the warning, so the same line now stands in the log
        // twice.
        EXPECT_EQ(f.log.Count(c.line, kLogWarning), 2);
    }

    // Without a fix an unusable time is normal (a receiver warming up) and not worth a line.
    ReaderFixture f;
    for (int i = 0; i < 5; ++i) {
        f.Advance(kSecond);
        f.Feed(test::NmeaSentence("GPRMC,,V,,,,,,,,,"));
    }
    EXPECT_EQ(f.log.CountPrefix("External GPS: No usable time"), 0);
    EXPECT_EQ(f.posts, std::vector<uint32_t>{TM_COMM_OK});
}

// A fix is reported only when the time has reached the clock. While the set is refused neither the
// fix message nor an adjustment line may appear, with pulses or without.
TEST(GpsReaderForms, AClockThatCannotBeSetIsNeverCalledSynchronised) {
    for (bool pps : {false, true}) {
        SCOPED_TRACE(pps ? "pulses" : "sentences");
        ReaderFixture f;
        f.ppsHooked = pps;
        f.clockRefused = true;
        f.station += 2 * kSecond;
        // One second of either kind: a sentence alone, or a pulse followed half a second later by
        // the sentence that names it.
        auto second = [&] {
            if (!pps) return f.NextSecond();
            f.Pulse();
            TimeStamp named = MicrosToTimeStamp(f.trueTime);
            f.Advance(500000);
            f.Feed(test::Gprmc(named));
        };
        for (int i = 0; i < 3; ++i) second();
        EXPECT_EQ(f.posts, std::vector<uint32_t>{TM_COMM_OK});
        EXPECT_EQ(f.log.CountPrefix("External GPS: Clock adjusted") + f.log.CountContaining("more then 10ms"), 0);
        // A clock that is already right is confirmed without being set.
        f.station -= 2 * kSecond;
        second();
        EXPECT_EQ(f.posts.back(), TM_GPS_FIX_OK);
    }
}

// The arguments of one call of the reference hook, kept in the order in which the reader made
// them.
struct Sample {
    int64_t reference, system;
    bool fix, pulse;
};

// With toTimeDaemon set, the reader passes on pairs of receiver time and station time instead of
// correcting the clock, so the station's error stays unchanged throughout.
TEST(GpsReaderTimeDaemon, SentencesAndPulsesBecomeSamplesAndTheClockIsNeverSet) {
    for (bool withPulses : {false, true}) {
        SCOPED_TRACE(withPulses ? "with pulses" : "sentences only");
        ReaderFixture f;
        f.settings.toTimeDaemon = true;
        f.ppsHooked = withPulses;
        std::vector<Sample> samples;
        f.hooks.reference = [&](int64_t reference, int64_t system, bool fix, bool pulse) {
            samples.push_back({reference, system, fix, pulse});
        };
        // An error of 2.123 s would be corrected in either of the other modes, so clockSets
        // staying at zero means something here.
        f.station += 2 * kSecond + 123000;
        test::RmcOptions noFix;
        noFix.fix = false;
        for (int i = 0; i < 3; ++i) {
            if (withPulses) f.Pulse();
            // Pulse has already moved to the start of the second, so the current one is used;
            // without it the next second has to be chosen.
            int64_t second = (f.trueTime / kSecond + (withPulses ? 0 : 1)) * kSecond;
            f.Advance(second + 500000 - f.trueTime);
            // The third sentence has no fix. Its samples must still arrive, marked as such.
            f.Feed(test::Gprmc(MicrosToTimeStamp(second), i == 2 ? noFix : test::RmcOptions{}));
            // The station runs 2.123 s ahead, so this is what it shows at the start of that
            // second.
            int64_t stationAtPulse = second + 2 * kSecond + 123000;
            // With pulses a round gives two samples, first the sentence's and then the pulse's, so
            // round i holds entries 2i and 2i+1.
            ASSERT_EQ(samples.size(), withPulses ? 2u * (i + 1) : i + 1u);
            const Sample& sentence = samples[withPulses ? 2 * i : i];
            EXPECT_FALSE(sentence.pulse);
            EXPECT_EQ(sentence.reference - sentence.system, -(2 * kSecond + 123000)) << "receiver minus station";
            EXPECT_EQ(sentence.fix, i != 2);
            if (withPulses) {
                const Sample& pulse = samples[2 * i + 1];
                EXPECT_TRUE(pulse.pulse);
                EXPECT_EQ(pulse.reference, second);
                EXPECT_EQ(pulse.system, stationAtPulse);
                EXPECT_EQ(pulse.fix, i != 2);
            }
        }
        EXPECT_EQ(f.clockSets, 0);
        EXPECT_EQ(f.Count(TM_GPS_FIX_OK), 1) << "the time reached the daemon";
        EXPECT_EQ(f.Count(TM_PPS_MISSING), 0);
    }
}

TEST(GpsReaderReports, CommunicationAndFixAreReportedOncePerChange) {
    ReaderFixture f;
    f.NextSecond();
    EXPECT_EQ(f.posts, (std::vector<uint32_t>{TM_COMM_OK, TM_GPS_FIX_OK}));
    f.NextSecond();
    // An unchanged state posts nothing, so the second good sentence leaves the count at two.
    EXPECT_EQ(f.posts.size(), 2u);
    test::RmcOptions noFix;
    noFix.fix = false;
    f.NextSecond(noFix);
    EXPECT_EQ(f.posts.back(), TM_GPS_FIX_LOST);
    test::RmcOptions badFix;
    badFix.wrongChecksum = true;
    f.NextSecond(badFix);
    EXPECT_EQ(f.posts.size(), 3u) << "a bad sentence leaves the fix alone";
    EXPECT_EQ(f.log.Count("External GPS: Received a bad NMEA sentence from GPS.", kLogWarning), 1);

    // Half a sentence, then silence: the half is forgotten.
    f.posts.clear();
    // The first twenty characters leave an unfinished sentence in the reader before the line falls
    // silent.
    f.Feed(test::Gprmc(MakeTime(2026, 5, 1, 10, 0, 0)).substr(0, 20));
    EXPECT_TRUE(f.ShortRead());
    EXPECT_TRUE(f.ShortRead());
    // Two empty reads in a row give one message, since only the first is a change.
    EXPECT_EQ(f.posts, std::vector<uint32_t>{TM_COMM_LOST});
    // The remainder has no dollar sign to start from. It proves that bytes arrive again, but it
    // must not be joined to the forgotten half into a complete sentence.
    f.Feed(test::Gprmc(MakeTime(2026, 5, 1, 10, 0, 0)).substr(20));
    EXPECT_EQ(f.posts, (std::vector<uint32_t>{TM_COMM_LOST, TM_COMM_OK}));
    // Back without a fix: nothing to report; the next fix is reported anew.
    f.NextSecond(noFix);
    EXPECT_EQ(f.posts.size(), 2u);
    f.NextSecond();
    EXPECT_EQ(f.posts.back(), TM_GPS_FIX_OK);
}

TEST(GpsReaderReports, BadSentencesNeverMoveTheClock) {
    ReaderFixture f;
    f.station += 2 * kSecond;  // any usable sentence would step it
    // Raised from the fixture's 1, because the last two checks look for the sentences themselves
    // in the log.
    f.settings.gpsDebug = 2;
    test::RmcOptions wrong, fractional;
    wrong.wrongChecksum = true;
    fractional.fractionDigits = 3;
    f.NextSecond(wrong);
    // A time between two seconds is no time to set the clock from.
    TimeStamp between = MicrosToTimeStamp(f.trueTime);
    AddSeconds(between, 0.25);
    ASSERT_NE(between.millisecond, 0);
    f.Feed(test::Gprmc(between, fractional));
    // These 87 characters contain no CR and so exceed the permitted length, which is logged as one
    // error.
    f.Feed("$GPRMC," + std::string(80, '1'));
    f.Feed(test::NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
    // Counted before the noise is fed, since random bytes may produce more overlong sentences.
    EXPECT_EQ(f.log.Count("External GPS: Sentence longer than 82 bytes read, this is not a valid NMEA-0183 sentence.", kLogError),
              1);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise;
    for (int i = 0; i < 50000; ++i) noise += static_cast<char>(random() % 256);
    f.Feed(noise);
    EXPECT_EQ(f.clockSets, 0);
    EXPECT_EQ(f.Count(TM_GPS_FIX_OK), 0) << "a fix whose time never reached the clock is no synchronisation";
    EXPECT_GE(f.log.CountPrefix("External GPS: Received sentence: $GPGGA"), 1);
    EXPECT_GE(f.log.CountPrefix("External GPS: Received sentence: $GPRMC,"), 2) << "bad ones are logged too";
}

}  // namespace
}  // namespace tremora
