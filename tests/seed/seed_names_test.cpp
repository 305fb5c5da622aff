/*
 * Checks how a stream comes by its SEED name, from the channel code derived from rate and
 * component to the settings that supply or replace its parts. The settings test follows the order
 * a program start needs: the SEED settings are registered, defaults loaded, the file read, and
 * only then is a copy taken with CurrentSeedSettings. That copy does not follow later changes, so
 * it is taken anew after the file is read again. The registered values and Settings() are shared
 * by the whole process, not owned by the test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/settings.h"
#include "seed/seed_names.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

TEST(SeedNames, ChannelCodeFromRateAndComponent) {
    struct Case {
        double rate;
        const char* component;
        const char* channel;
    };
    // The component's first letter matters as well as the rate: at 100 samples per second "BH Z"
    // gives HHZ but "S  Z" gives EHZ. The last letter is carried over as the orientation.
    for (Case c : {Case{100, "BH Z", "HHZ"}, Case{100, "S  Z", "EHZ"}, Case{200, "A  N", "HHN"}, Case{50, "L  E", "BHE"},
                   Case{20, "SV Z", "SHZ"}, Case{500, "B  Z", "CHZ"}, Case{1000, "S  R", "GHR"}, Case{1, "L  Z", "LHZ"},
                   Case{5, "A  T", "MHT"}}) {
        SCOPED_TRACE(c.component);
        EXPECT_EQ(DeriveChannelCode(c.rate, c.component), c.channel);
    }
    // The network is trimmed and put in capitals, and the location stays empty, which leaves two
    // dots in a row.
    SeedStreamName n = DeriveStreamName("xy ", "abc", "BH Z", 100);
    EXPECT_EQ(StreamText(n), "XY.ABC..HHZ");
}

TEST(SeedNames, OnlyValidSeedNamesPass) {
    struct Case {
        const char* text;
        bool parses;
        bool valid;
    };
    // Parsing only asks for four parts between dots, while lengths and characters are judged
    // afterwards. "XXX.ABC.00.HHZ" therefore parses but is not valid, and "XX.ABC.HHZ" does not
    // even parse.
    for (Case c : {Case{"XX.ABC.00.HHZ", true, true}, Case{"XX.ABCDE..HHZ", true, true}, Case{"XXX.ABC.00.HHZ", true, false},
                   Case{"XX.ABCDEF.00.HHZ", true, false}, Case{"XX.ABC.000.HHZ", true, false}, Case{"XX.ABC.00.HZ", true, false},
                   Case{"XX.A-C.00.HHZ", true, false}, Case{".ABC.00.HHZ", true, false}, Case{"XX.ABC.HHZ", false, false},
                   Case{"XX.ABC.00.HHZ.1", false, false}}) {
        SCOPED_TRACE(c.text);
        SeedStreamName n;
        ASSERT_EQ(ParseStreamText(c.text, n), c.parses);
        std::string why;
        // Without a successful parse the name holds nothing worth judging.
        if (c.parses) {
            EXPECT_EQ(ValidSeedName(n, why), c.valid) << why;
        }
    }
}

// The data output's values are read with the station's own: a refused one is
// named with its line, as theirs are.
TEST(SeedNames, SettingsFromTheSettingsFile) {
    RegisterSeedSettings();
    test::TempDir dir;
    std::string path = dir.path() + "/tremora.conf";
    std::ofstream(path) << "[Tremora]\nNetworkCode=XX\nSdsArchive=1\nSdsDir=/data/sds\nSeedLinkServer=1\n"
                           "SeedLinkListen=127.0.0.1:0\nSeedLinkFlush=2\nSeedLinkBufferMB=bad\nSeedLinkMaxClients=0\n"
                           "DataLinkServer=a:1, b:2\nDataLinkServer=c:3\nSeedNetwork=XXX\nWebListen=nonsense\n"
                           "[SEED]\nChannel01=XX.ABC.00.HHZ\nChannel300=XX.ABC.00.HHN\n";
    ProgramSettings settings;
    LoadDefaultSettings(settings);
    ReadSettings(settings, path);
    SeedSettings s = CurrentSeedSettings();
    EXPECT_TRUE(s.sdsArchive);
    EXPECT_EQ(s.sdsDir, "/data/sds");
    EXPECT_TRUE(s.seedLinkServer);
    EXPECT_EQ(s.seedLinkListen, "127.0.0.1:0");
    EXPECT_EQ(s.seedLinkFlush, 2u);
    // This value and the next were refused, so both are back at their defaults.
    EXPECT_EQ(s.seedLinkBufferMB, 64u);
    EXPECT_EQ(s.seedLinkMaxClients, 100u);
    // A repeated DataLinkServer line adds to the list instead of replacing it, and each line may
    // itself hold several servers.
    EXPECT_EQ(s.dataLinkServers, (std::vector<std::string>{"a:1", "b:2", "c:3"}));
    // Channel300 is dropped, and none of the four notices speaks of it.
    ASSERT_EQ(s.channelNames.size(), 1u);
    EXPECT_EQ(s.channelNames[1], "XX.ABC.00.HHZ");
    std::vector<std::string> notices = SettingsNotices();
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_NE(notices[0].find("line 8: SeedLinkBufferMB=bad is not a whole number; the value 64 is used instead"),
              std::string::npos) << notices[0];
    EXPECT_NE(notices[1].find("line 9: SeedLinkMaxClients=0 is out of range (1 to 10000)"), std::string::npos)
        << notices[1];
    EXPECT_NE(notices[2].find("line 12: SeedNetwork=XXX is not a SEED network code"), std::string::npos) << notices[2];
    EXPECT_NE(notices[3].find("line 13: WebListen=nonsense is not HOST:PORT"), std::string::npos) << notices[3];
    EXPECT_EQ(s.network, "");
    EXPECT_EQ(s.webListen, "");
    // NetworkCode cannot be a SEED network; SeedNetwork names it.
    std::string why;
    SeedStreamName n;
    EXPECT_TRUE(ChannelStreamName(s, 1, "ABC", "S  Z", 100, n, why));
    EXPECT_EQ(StreamText(n), "XX.ABC.00.HHZ");
    // Channel 2 has no [SEED] line and SeedNetwork was refused, so the name falls back on
    // NetworkCode, whose four letters are too long.
    Settings().networkCode = "TEST";
    EXPECT_FALSE(ChannelStreamName(s, 2, "ABC", "S  Z", 100, n, why));
    EXPECT_NE(why.find("TEST.ABC..EHZ is not a valid SEED name"), std::string::npos) << why;
    // A second [Tremora] section continues the first, and its SeedNetwork takes the place of the
    // refused one.
    std::ofstream(path, std::ios::app) << "[Tremora]\nSeedNetwork=YY\n";
    ReadSettings(settings, path);
    EXPECT_TRUE(ChannelStreamName(CurrentSeedSettings(), 2, "ABC", "S  Z", 100, n, why));
    EXPECT_EQ(StreamText(n), "YY.ABC..EHZ");
    // config get shows what the station takes: a list joined, of a value given twice the last.
    std::string value;
    EXPECT_TRUE(GetSetting(settings, "SeedNetwork", value));
    EXPECT_EQ(value, "YY");
    EXPECT_TRUE(GetSetting(settings, "DataLinkServer", value));
    EXPECT_EQ(value, "a:1, b:2,c:3");
    // Reading a file without these settings must bring the defaults back, not keep the values read
    // before.
    std::ofstream(path, std::ios::trunc) << "[Tremora]\nNetworkCode=XX\n";
    ReadSettings(settings, path);
    SeedSettings defaults = CurrentSeedSettings();
    EXPECT_FALSE(defaults.sdsArchive);
    EXPECT_FALSE(defaults.seedLinkServer);
    EXPECT_EQ(defaults.seedLinkListen, "127.0.0.1:18000");
    EXPECT_EQ(defaults.seedLinkFlush, 5u);
    EXPECT_NE(defaults.sdsDir.find("Tremora/SDS"), std::string::npos);
}

}  // namespace
}  // namespace tremora
