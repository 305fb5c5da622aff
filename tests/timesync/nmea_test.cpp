/*
 * Checks the two layers below the GPS reader: cutting NMEA sentences out of a byte stream, and
 * reading checksum, time, date and fix from a finished sentence. NmeaTakeChunk gathers chunks in
 * an NmeaAssembler and signals when a sentence is complete or too long; the field functions then
 * work on the plain string. Those functions are independent of one another, so a sentence with a
 * bad checksum still yields a time, and the caller has to combine the answers.
 */
#include "timesync/nmea.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/nmea_encoder.h"

namespace tremora {
namespace {

const std::string kExample = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";

// Removes the star and the two digits, the three characters before CR LF. The argument is a copy,
// so the example stays intact.
std::string WithoutChecksum(std::string s) { return s.erase(s.size() - 5, 3); }

// The time is compared only when hasTime is set; the fix and the checksum are checked in all
// cases.
struct RmcCase {
    const char* what;
    std::string sentence;
    NmeaChecksum checksum;
    bool hasTime;
    TimeStamp time;
    bool fix;
};

TEST(NmeaSentence, ChecksumTimeAndFixOfRmc) {
    TimeStamp example = MakeTime(1994, 3, 23, 12, 35, 19);
    test::RmcOptions noFix;
    noFix.fix = false;
    test::RmcOptions fractional;
    fractional.fractionDigits = 2;
    // Some rows fix limits of the format. Two-digit years up to 79 mean 20xx and from 80 on 19xx,
    // so 79 is 2079 and 80 is 1980. Digits beyond the millisecond are cut, so .123456 gives 123.
    // The fix depends on the status field alone: it is true even where the time cannot be used.
    const std::vector<RmcCase> cases = {
        {"the classic example", kExample, NmeaChecksum::Good, true, example, true},
        {"one checksum digit wrong", kExample.substr(0, kExample.size() - 3) + "B\r\n", NmeaChecksum::Bad, true,
         example, true},
        {"a checksum that is not hexadecimal", kExample.substr(0, kExample.size() - 3) + "G\r\n", NmeaChecksum::Bad,
         true, example, true},
        {"no star and digits", WithoutChecksum(kExample), NmeaChecksum::Unchecked, true, example, true},
        {"fractional seconds", test::Gprmc(example, fractional), NmeaChecksum::Good, true, example, true},
        {"a fraction gives the milliseconds", test::NmeaSentence("GNRMC,123519.25,A,,,,,,,230394,,"),
         NmeaChecksum::Good, true, MakeTime(1994, 3, 23, 12, 35, 19, 250), true},
        {"digits beyond the millisecond", test::NmeaSentence("GPRMC,123519.123456,A,,,,,,,230394,,"),
         NmeaChecksum::Good, true, MakeTime(1994, 3, 23, 12, 35, 19, 123), true},
        {"a point without digits", test::NmeaSentence("GPRMC,123519.,A,,,,,,,230394,,"), NmeaChecksum::Good,
         false, {}, true},
        {"a fraction after too few digits", test::NmeaSentence("GPRMC,12351.9,A,,,,,,,230394,,"),
         NmeaChecksum::Good, false, {}, true},
        {"letters in the fraction", test::NmeaSentence("GPRMC,123519.0x,A,,,,,,,230394,,"), NmeaChecksum::Good,
         false, {}, true},
        {"year 79", test::Gprmc(MakeTime(2079, 1, 2, 3, 4, 5)), NmeaChecksum::Good, true,
         MakeTime(2079, 1, 2, 3, 4, 5), true},
        {"year 80", test::Gprmc(MakeTime(1980, 12, 31, 23, 59, 59)), NmeaChecksum::Good, true,
         MakeTime(1980, 12, 31, 23, 59, 59), true},
        {"status V", test::Gprmc(example, noFix), NmeaChecksum::Good, true, example, false},
        {"status a", test::NmeaSentence("GPRMC,123519,a,,,,,,,230394,,"), NmeaChecksum::Good, true, example, true},
        {"status field missing", test::NmeaSentence("GPRMC,123519"), NmeaChecksum::Good, false, {}, false},
        {"letters in the time", test::NmeaSentence("GPRMC,12a519,A,,,,,,,230394,,"), NmeaChecksum::Good, false,
         {}, true},
        {"month 13", test::NmeaSentence("GPRMC,123519,A,,,,,,,231394,,"), NmeaChecksum::Good, false, {}, true},
        {"31 February", test::NmeaSentence("GPRMC,123519,A,,,,,,,310294,,"), NmeaChecksum::Good, false, {}, true},
        {"hour 24", test::NmeaSentence("GPRMC,240000,A,,,,,,,230394,,"), NmeaChecksum::Good, false, {}, true},
    };
    for (const RmcCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NmeaCheck(c.sentence), c.checksum);
        TimeStamp t{};
        ASSERT_EQ(RmcTime(c.sentence, t), c.hasTime);
        if (c.hasTime) {
            EXPECT_EQ(CompareTime(t, c.time), 0) << FormatTimeOfDay(t) << " " << t.day << "." << t.month << "." << t.year;
            EXPECT_EQ(t.millisecond, c.time.millisecond);
            // The sentence carries no weekday, and RmcTime leaves the field at zero.
            EXPECT_EQ(t.dayOfWeek, 0);
        }
        EXPECT_EQ(RmcFix(c.sentence), c.fix);
    }
}

TEST(NmeaSentence, TheRmcOfEveryConstellationIsRead) {
    for (const char* id : {"$GPRMC", "$GNRMC", "$GLRMC", "$GARMC", "$GBRMC", "$BDRMC"})
        EXPECT_TRUE(IsRmcSentence(std::string(id) + ",123519,A,,,,,,,230394,,\r\n")) << id;
    // Ending in RMC is not enough: $XXRMC and $PGRMC are refused because their first two letters
    // are not a known talker. Letter case and the dollar sign count as well.
    for (const char* id : {"$GPGGA", "$gprmc", "$GPRMB", "GPRMC,", "$GX", "$XXRMC", "$PGRMC"})
        EXPECT_FALSE(IsRmcSentence(std::string(id) + ",123519,A,,,,,,,230394,,\r\n")) << id;
}

// The problem text is meant for the log and the form describes the shape of the time field alone.
// A wrong date therefore still has the form hhmmss, and 253519 has the right shape although hour
// 25 makes it no real time.
TEST(NmeaSentence, TheProblemOfAnUnusableTimeNamesTheFieldsForm) {
    struct Case {
        std::string body;
        const char* problem;
        // The general pattern when the field fits one, otherwise the field itself in quotes.
        const char* form;
    } cases[] = {
        {"GNRMC,123519,A,,,,,,,230394,,", "", "hhmmss"},
        {"GNRMC,123519.250,A,,,,,,,230394,,", "", "hhmmss.sss"},
        {"GNRMC,,A,,,,,,,230394,,", "time field \"\" is neither hhmmss nor hhmmss.sss", "\"\""},
        {"GNRMC,1235,A,,,,,,,230394,,", "time field \"1235\" is neither hhmmss nor hhmmss.sss", "\"1235\""},
        {"GNRMC,123519,A,,,,,,,2303,,", "date field \"2303\" is not ddmmyy", "hhmmss"},
        {"GNRMC,253519,A,,,,,,,230394,,", "time field \"253519\" and date field \"230394\" name no real time",
         "hhmmss"},
        {"GNRMC,123519,A", "the sentence has no time and date fields", "hhmmss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string sentence = test::NmeaSentence(c.body);
        EXPECT_EQ(RmcTimeProblem(sentence), c.problem);
        EXPECT_EQ(RmcTimeForm(sentence), c.form);
    }
}

TEST(NmeaSentence, FieldsAreCountedFromTheCommaAfterTheId) {
    const std::string s = "$GPXXX,one,,three*69\r\n";
    std::string f;
    ASSERT_TRUE(NmeaField(s, 1, f));
    EXPECT_EQ(f, "one");
    ASSERT_TRUE(NmeaField(s, 2, f));
    EXPECT_EQ(f, "");
    ASSERT_TRUE(NmeaField(s, 3, f));
    EXPECT_EQ(f, "three*69") << "the star is not a separator; the last field ends at the CR";
    // Asking for a field past the last one fails, which differs from a field that is present but
    // has no characters.
    EXPECT_FALSE(NmeaField(s, 4, f));
    // Neither an id cut short nor a complete id without a comma has a first field.
    EXPECT_FALSE(NmeaField("$GPRM", 1, f));
    EXPECT_FALSE(NmeaField("$GPRMC\r\n", 1, f));
    // A comma inside the id does not count.
    ASSERT_TRUE(NmeaField("$GP,MCX,a\r\n", 1, f));
    // The id takes the first six characters, here $GP,MC. The search for a comma starts after
    // them, passes the X, and finds the field a.
    EXPECT_EQ(f, "a");
}

// What came out of a stream: the finished sentences, the transfer time of each at the same index,
// and the number of times the length limit was hit.
struct Fed {
    std::vector<std::string> sentences;
    std::vector<double> transferTimes;
    int tooLong = 0;
};

// Feeds bytes in 2-byte chunks, one millisecond apart.
Fed FeedInChunks(const std::string& bytes) {
    NmeaAssembler a;
    Fed fed;
    TimeStamp now = MakeTime(2026, 1, 1);
    // An odd last byte is never fed, which is why some streams in the tests end in padding.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        AddSeconds(now, 0.001);
        // The tick passed here is just the byte position; the transfer times are checked against
        // the time stamps.
        NmeaChunk r = NmeaTakeChunk(a, reinterpret_cast<const uint8_t*>(bytes.data() + i), 2, now, uint32_t(i));
        if (r == NmeaChunk::Complete) {
            // Copied at once, because the assembler is used again for the sentence that follows.
            fed.sentences.push_back(a.sentence);
            fed.transferTimes.push_back(a.transferTime);
        }
        if (r == NmeaChunk::TooLong) ++fed.tooLong;
    }
    return fed;
}

TEST(NmeaAssembly, SentencesAreCutOutOfTheStreamWhereverTheyStart) {
    const std::string even = test::NmeaSentence("GPXXX,ab");
    const std::string odd = test::NmeaSentence("GPXXX,abc");
    // One even and one odd length together make sentences begin on the first as well as on the
    // second byte of a chunk.
    ASSERT_EQ(even.size() % 2, 0u);
    ASSERT_EQ(odd.size() % 2, 1u);
    struct Case {
        const char* what;
        std::string stream;
        std::vector<std::string> expected;
    };
    // In the last row the CR is byte 8 and the next dollar sign byte 9, so both share a chunk. The
    // first sentence is completed with CR LF, and the second is lost because its start went with
    // that chunk.
    const std::vector<Case> cases = {
        {"one after the other", even + odd + odd + even + "xx", {even, odd, odd, even}},
        {"after garbage", "#!" + std::string("x") + odd + "zz", {odd}},
        {"a zero byte ends a chunk's text", std::string("\0$", 2) + even + "xx", {even}},
        {"a lost line feed", "$GPXXX,a\r$GPXXX,ab\r\nxx", {"$GPXXX,a\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FeedInChunks(c.stream).sentences, c.expected);
    }
}

TEST(NmeaAssembly, TransferTimeRunsFromTheDollarChunkToTheCrChunk) {
    Fed fed = FeedInChunks(kExample);  // 70 bytes: the CR is in the 35th chunk
    ASSERT_EQ(fed.sentences.size(), 1u);
    EXPECT_EQ(fed.sentences[0], kExample);
    // From the first chunk to the 35th there are 34 steps of one millisecond.
    EXPECT_NEAR(fed.transferTimes[0], 0.034, 1e-9);
}

TEST(NmeaAssembly, EightyThreeCharactersWithoutCrRestartTheHunt) {
    std::string longOne = "$GPRMC," + std::string(76, '1');  // 83 characters, no CR
    ASSERT_EQ(longOne.size(), 83u);
    // The additional digit makes 84 bytes, an even number, so the example after it starts on a
    // chunk boundary. It must be read in full, which shows that the overlong text leaves nothing
    // behind.
    Fed fed = FeedInChunks(longOne + "1" + kExample);
    EXPECT_EQ(fed.tooLong, 1);
    EXPECT_EQ(fed.sentences, std::vector<std::string>{kExample});
    // 82 characters are still a sentence.
    std::string longest = test::NmeaSentence("GPXXX," + std::string(70, 'a'));
    // One dollar sign, 76 characters of body, three of checksum and CR LF make exactly 82.
    ASSERT_EQ(longest.size(), 82u);
    fed = FeedInChunks(longest);
    EXPECT_EQ(fed.tooLong, 0);
    EXPECT_EQ(fed.sentences, std::vector<std::string>{longest});
}

TEST(NmeaAssembly, BinaryNoiseNeverYieldsAUsableTime) {
    std::mt19937 random(20260101);
    std::string noise;
    for (int i = 0; i < 200000; ++i) {
        int r = random() % 40;
        // Dollar signs, CRs and commas are made far more frequent than in even noise, so that many
        // pieces look like sentences and reach the checks below.
        noise += r == 0 ? '$' : r == 1 ? '\r' : r == 2 ? ',' : static_cast<char>(random() % 256);
    }
    Fed fed = FeedInChunks(noise);
    // Guards against an empty test: the noise must have produced at least one sentence or one
    // overlong run.
    EXPECT_GT(fed.sentences.size() + fed.tooLong, 0u);
    for (const std::string& s : fed.sentences) {
        EXPECT_LE(s.size(), kNmeaMaxSentence + 3) << "at most the chunk with the CR and an LF beyond";
        TimeStamp t;
        // A missing checksum does not count as bad, so such a sentence has to fail on its id or
        // its time. RmcTime runs only after the first two conditions hold.
        bool usable = NmeaCheck(s) != NmeaChecksum::Bad && IsRmcSentence(s) && RmcTime(s, t);
        EXPECT_FALSE(usable) << s;
    }
}

}  // namespace
}  // namespace tremora
