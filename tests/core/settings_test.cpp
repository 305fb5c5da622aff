/*
 * Exercises the station's settings by writing a real tremora.conf into a temporary directory,
 * reading it into a ProgramSettings and comparing the struct, the notices or the text left on
 * disk. LoadDefaultSettings comes before ReadSettings or RunStartupCheck, because a value the file
 * lacks or spoils is expected to show its default afterwards. The write-back tests depend on order
 * as well: read, change the struct, perhaps edit the file behind the station's back, then write.
 * The last two tests cover the mapping of port names to device paths and the small binary file
 * that holds a window's placement.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/window_placement.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

TEST(Settings, WrongKindsAndOverlongTextsCountAsMissing) {
    test::TempDir dir;
    std::string path = test::MakeStationSettings(dir.path(),
                                                 "RngBufBackupInterval=300\nDebugLevel=two\nGPSSerialPort=COM123\n"
                                                 "AutoStart=1\nFutureValue=kept\nRngBufSyncSeconds=-1\nRngBufWritePasses=1\n"
                                                 "[Plugins]\nfoo=bar\n");
    ProgramSettings s;
    LoadDefaultSettings(s);
    // The result is 1 although several values are rejected: an optional value that cannot be taken
    // falls back to its default and does not fail the read.
    EXPECT_EQ(ReadSettings(s, path), 1);
    EXPECT_EQ(s.rngBufBackupInterval, 6);  // 300 does not fit its byte
    EXPECT_EQ(s.debugLevel, 0);
    EXPECT_EQ(s.gpsSerialPort, "COM1");
    EXPECT_EQ(s.autoStart, 1u);
    EXPECT_EQ(s.rngBufSyncSeconds, 10u);  // a negative interval keeps the default
    EXPECT_EQ(s.rngBufWritePasses, 1u);
    EXPECT_EQ(s.devicesDir, dir.Sub("Devices"));

    // Unknown names survive a write-back.
    ASSERT_TRUE(WriteSettings(s, path));
    std::string text = test::ReadTextFile(path);
    EXPECT_NE(text.find("FutureValue=kept"), std::string::npos);
    EXPECT_NE(text.find("[Plugins]\nfoo=bar"), std::string::npos);
    EXPECT_NE(text.find("RngBufBackupInterval=6\n"), std::string::npos);  // what could not be taken is corrected
    EXPECT_EQ(text.find("GPSMeanTimeBeforeGPRMC"), std::string::npos);      // a value the station did not change is not added
    // A second struct read from the rewritten file shows that the round trip is stable: accepted
    // values come back, and the rejected interval still gives 10.
    ProgramSettings again;
    LoadDefaultSettings(again);
    EXPECT_EQ(ReadSettings(again, path), 1);
    EXPECT_EQ(again.progDir, s.progDir);
    EXPECT_EQ(again.autoStart, 1u);
    EXPECT_EQ(again.rngBufSyncSeconds, 10u);
    EXPECT_EQ(again.rngBufWritePasses, 1u);
}

// The station writes back only what it changed, in place, and never a value
// that was edited in the file after it read it.
TEST(Settings, AWriteBackChangesOnlyTheStationsValuesAndKeepsEveryEditMadeMeanwhile) {
    test::TempDir dir;
    const std::string original = "# Station at the quarry\n[Tremora]\nProgDir=" + dir.path() +
                                 "\nRngBufDir=/r\nRngBufSFileDir=/s\n; backup off for now\nRngBufBackup=0\nEventFileDir=/e\nSFileDir=/e\nNetworkCode=QRY\n"
                                 "NetworkName=Quarry\nLater=unknown\nAutoStart=0\n\n[Plugins]\nfoo=bar\n";
    const std::string path = dir.Sub("tremora.conf");
    test::WriteTextFile(path, original);
    ProgramSettings s;
    LoadDefaultSettings(s);
    ASSERT_EQ(ReadSettings(s, path), 1);
    // Differs from the original in three places: an added comment line, a new NetworkName and a
    // DebugLevel line that was absent when the station read the file.
    const std::string edited = "# Station at the quarry\n# edited while it ran\n[Tremora]\nProgDir=" + dir.path() +
                               "\nRngBufDir=/r\nRngBufSFileDir=/s\n; backup off for now\nRngBufBackup=0\nEventFileDir=/e\nSFileDir=/e\nNetworkCode=QRY\n"
                               "NetworkName=Quarry North\nLater=unknown\nAutoStart=0\nDebugLevel=2\n\n[Plugins]\nfoo=bar\n";
    // Each case gives the station's change, whether the file is edited between read and write, and
    // the exact text expected afterwards, so comments, blank lines and the unknown name Later are
    // compared too.
    const struct {
        const char* what;
        std::function<void(ProgramSettings&)> change;
        bool editMeanwhile;
        std::string expected;
    } cases[] = {
        {"nothing changed", [](ProgramSettings&) {}, false, original},
        {"a value changed in place, a new one at the end of its section, a new section at the end",
         [](ProgramSettings& p) {
             // AutoStart already has a line and is changed there. TriggerDebug has none, so it
             // goes after the last entry of [Tremora], before the blank line that separates
             // [Plugins]. The file has no [SerialPorts], so that section is appended.
             p.autoStart = 1;
             p.triggerDebug = 1;
             p.serialPorts["COM3"] = "/dev/ttyUSB0";
         },
         false,
         "# Station at the quarry\n[Tremora]\nProgDir=" + dir.path() +
             "\nRngBufDir=/r\nRngBufSFileDir=/s\n; backup off for now\nRngBufBackup=0\nEventFileDir=/e\nSFileDir=/e\nNetworkCode=QRY\n"
             "NetworkName=Quarry\n"
             "Later=unknown\nAutoStart=1\nTriggerDebug=1\n\n[Plugins]\nfoo=bar\n\n[SerialPorts]\nCOM3=/dev/ttyUSB0\n"},
        {"an edit made meanwhile stays, also where the station changed the same value",
         [](ProgramSettings& p) {
             // Both values clash with the edit. NetworkName was read as Quarry and is now Quarry
             // North on disk, and DebugLevel went from absent to 2, so the station's text and its
             // 1 are both given up and the edited file stays as it is.
             p.networkName = "Changed by the station";
             p.debugLevel = 1;
         },
         true, edited},
        {"an edit made meanwhile and the station's own change side by side",
         [](ProgramSettings& p) { p.autoStart = 1; }, true,
         "# Station at the quarry\n# edited while it ran\n[Tremora]\nProgDir=" + dir.path() +
             "\nRngBufDir=/r\nRngBufSFileDir=/s\n; backup off for now\nRngBufBackup=0\nEventFileDir=/e\nSFileDir=/e\nNetworkCode=QRY\n"
             "NetworkName=Quarry North\nLater=unknown\nAutoStart=1\nDebugLevel=2\n\n[Plugins]\nfoo=bar\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left its own result on disk, so the original text is restored before
        // the read that sets the starting values.
        test::WriteTextFile(path, original);
        ProgramSettings read;
        LoadDefaultSettings(read);
        ASSERT_EQ(ReadSettings(read, path), 1);
        ProgramSettings station = read;
        c.change(station);
        // The edit has to fall between ReadSettings and WriteSettings. Made before the read, it
        // would simply be the value the station started from and nothing would clash.
        if (c.editMeanwhile) test::WriteTextFile(path, edited);
        // Capturing starts after the read, so just the two write-backs are counted. The count is 1
        // per edited file and not per value: the case with two clashing values expects 1, as does
        // the case where the edit and the station's change touch different names.
        test::LogCapture log;
        ASSERT_TRUE(WriteSettings(station, path));
        EXPECT_EQ(test::ReadTextFile(path), c.expected);
        EXPECT_EQ(log.CountContaining("was changed while the station was running"), c.editMeanwhile ? 1 : 0);
        // A second write-back finds nothing new: the file stays, nothing is logged again.
        ASSERT_TRUE(WriteSettings(station, path));
        EXPECT_EQ(test::ReadTextFile(path), c.expected);
        EXPECT_EQ(log.CountContaining("was changed while the station was running"), c.editMeanwhile ? 1 : 0);
    }
}

// The suggestion is taken when the distance is below length / 3 + 1, in whole numbers. For 13
// letters the bound is 5 and a distance of 4 passes; for 15 letters it is 6 and a distance of 6
// does not. The name of 5000 letters has a bound of 1667, far less than the thousands of letters
// it would have to lose.
TEST(Settings, AnUnknownNameIsGivenTheNearestSettingWithinAThirdOfItsLength) {
    const std::string none;
    const struct {
        std::string name, suggested;
    } cases[] = {
        {"AutoStrat", "AutoStart"},      // two letters swapped
        {"autostart", "AutoStart"},      // case does not count
        {"AutoStar", "AutoStart"},       // one letter fewer
        {"AutoStartABCD", "AutoStart"},  // four more, one below the bound of 13 / 3 + 1
        {"AutoStartABCDEF", none},       // six more, at the bound of 15 / 3 + 1
        {"Qzxw", none},
        {std::string(5000, 'A'), none},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        std::string path = test::MakeStationSettings(dir.path(), c.name + "=1\n");
        ProgramSettings s;
        LoadDefaultSettings(s);
        ReadSettings(s, path);
        std::vector<std::string> notices = SettingsNotices();
        // One notice per round also shows that notices from earlier reads do not pile up.
        ASSERT_EQ(notices.size(), 1u) << c.name;
        // Where no suggestion is due, the bare phrase is searched for, so a hint naming any
        // setting at all fails the case.
        const std::string hint = c.suggested.empty() ? "did you mean" : "(did you mean '" + c.suggested + "'?)";
        EXPECT_EQ(notices[0].find(hint) != std::string::npos, !c.suggested.empty()) << c.name << "\n" << notices[0];
    }
}

TEST(Settings, RequiredValuesDecide) {
    test::TempDir dir;
    std::string path = dir.Sub("tremora.conf");
    ProgramSettings s;
    LoadDefaultSettings(s);
    EXPECT_EQ(ReadSettings(s, path), 0);  // no file at all
    // EventFileDir, SFileDir and NetworkCode appear twice with different values, and the read
    // still succeeds. The name of 29 letters is the longest accepted; the next file has 30.
    test::WriteTextFile(path, "[Tremora]\nProgDir=/x\nRngBufDir=/x\nRngBufSFileDir=/x\nRngBufBackup=0\nEventFileDir=/e\nSFileDir=/e\nNetworkCode=QRY\n"
                              "EventFileDir=/x\nSFileDir=/x\nNetworkCode=ABC\nNetworkName=" +
                                  std::string(29, 'n') + "\n");
    EXPECT_EQ(ReadSettings(s, path), 1);
    test::WriteTextFile(path, "[Tremora]\nProgDir=/x\nRngBufDir=/x\nRngBufSFileDir=/x\nRngBufBackup=0\nEventFileDir=/e\nSFileDir=/e\nNetworkCode=QRY\n"
                              "EventFileDir=/x\nSFileDir=/x\nNetworkCode=ABC\nNetworkName=" +
                                  std::string(30, 'n') + "\n");
    EXPECT_EQ(ReadSettings(s, path), 0);  // a required text over its limit is missing
    test::WriteTextFile(path, "[Tremora]\nProgDir=/x\nRngBufDir=/x\nRngBufSFileDir=/x\n"
                              "EventFileDir=/x\nSFileDir=/x\nNetworkCode=ABC\nNetworkName=n\n");
    // The struct still holds values from the read that succeeded, so the result follows from what
    // the file contains and not from what is already filled in.
    EXPECT_EQ(ReadSettings(s, path), 0);  // RngBufBackup must exist
}

TEST(Settings, StartupCheck) {
    struct Case {
        const char* name;
        std::string networkCode;
        bool removeDevices, removeEvents;
        bool passes;
    } cases[] = {
        {"code of 2", "AB", false, false, false},
        {"code of 5", "ABCDE", false, false, true},
        {"missing Devices is created", "ABC", true, false, true},
        {"missing EventFileDir fails", "ABC", false, true, false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::string path = test::MakeStationSettings(dir.path(), "NetworkCode=" + c.networkCode + "\n");
        // Removal comes after MakeStationSettings, which has to leave an Events directory behind,
        // since the case with a code of 5 passes without creating one.
        if (c.removeDevices) std::filesystem::remove_all(dir.Sub("Devices"));
        if (c.removeEvents) std::filesystem::remove_all(dir.Sub("Events"));
        ProgramSettings s;
        LoadDefaultSettings(s);
        std::vector<std::string> failures;
        EXPECT_EQ(RunStartupCheck(s, path, failures), c.passes) << c.name;
        // The list of failures must agree with the result: empty on success, at least one entry on
        // failure.
        EXPECT_EQ(failures.empty(), c.passes) << c.name;
        if (c.removeDevices) {
            EXPECT_TRUE(DirectoryExists(dir.Sub("Devices"))) << c.name;
        }
        // A missing event directory is reported and not created, unlike Devices.
        if (c.removeEvents) {
            EXPECT_FALSE(DirectoryExists(dir.Sub("Events"))) << c.name;
        }
    }
}

TEST(Settings, ProgDirLosesOneTrailingSlash) {
    test::TempDir dir;
    std::string path = test::MakeStationSettings(dir.path(), "ProgDir=" + dir.path() + "/\n");
    ProgramSettings s;
    LoadDefaultSettings(s);
    std::vector<std::string> failures;
    EXPECT_TRUE(RunStartupCheck(s, path, failures));
    EXPECT_EQ(s.progDir, dir.path());
    // The root keeps its slash, as stripping it would leave an empty path, and joining to it must
    // not double the slash.
    EXPECT_EQ(StripTrailingSlash("/"), "/");
    EXPECT_EQ(JoinPath("/", "x"), "/x");
}

TEST(Settings, PortMapsAndDefaults) {
    // The entry goes into the shared settings that SerialDevicePath consults. A port without an
    // entry gets its number less one, so COM12 becomes ttyS11.
    Settings().serialPorts["COM3"] = "/dev/ttyUSB0";
    EXPECT_EQ(SerialDevicePath("COM3"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath("COM12"), "/dev/ttyS11");
    EXPECT_EQ(ParallelDevicePath("LPT1"), "/dev/parport0");
    EXPECT_EQ(ParallelDevicePath("LPT2"), "/dev/parport1");
}

TEST(WindowPlacement, ShortFilesAreIgnored) {
    test::TempDir dir;
    WindowPlacement p;
    p.showState = 3;
    p.left = -5;
    p.bottom = 480;
    ASSERT_TRUE(WriteWindowPlacement(dir.Sub("Tremora.wnd"), p));
    EXPECT_EQ(std::filesystem::file_size(dir.Sub("Tremora.wnd")), 44u);
    WindowPlacement back;
    ASSERT_TRUE(ReadWindowPlacement(dir.Sub("Tremora.wnd"), back));
    EXPECT_EQ(back.showState, 3u);
    EXPECT_EQ(back.left, -5);
    EXPECT_EQ(back.bottom, 480);
    // One byte short of the 44 that a full file holds. The read must fail and leave the struct as
    // constructed, with showState still 1.
    test::WriteTextFile(dir.Sub("EventLog.wnd"), std::string(43, '\1'));
    WindowPlacement untouched;
    EXPECT_FALSE(ReadWindowPlacement(dir.Sub("EventLog.wnd"), untouched));
    EXPECT_EQ(untouched.showState, 1u);
}

}  // namespace
}  // namespace tremora
