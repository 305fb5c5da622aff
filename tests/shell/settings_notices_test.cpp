// Settings that say what they did: at start every line the station cannot
// take as it stands is logged with its line number and what is used instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using test::RunProgram;

// Feeds a station settings it cannot take as they stand and checks both the notices it logs and
// the file it leaves behind. Unknown settings and lines without an equals sign are kept, while bad
// values are replaced by the ones used. The second test covers a relative directory given to the
// config command.
TEST(SettingsNotices, EachUnknownOrBadLineIsLoggedWithWhatIsUsed) {
    test::TempDir dir;
    // MakeStationSettings writes ten lines; these follow as lines 11 to 15.
    std::string path = test::MakeStationSettings(
        dir.path(), "AutoStrat=1\nAutoStart=yes\nRngBufBackupInterval=999\nGPSSerialPort=COM123\nno equals sign\n");
    const std::string prefix = "Tremora: Settings file " + path + ", line ";
    const std::string expected[] = {
        prefix + "11: unknown setting 'AutoStrat' (did you mean 'AutoStart'?); it is ignored and kept in the file.",
        prefix + "12: AutoStart=yes is not a whole number; the value 0 is used instead and will be written back.",
        prefix + "13: RngBufBackupInterval=999 is out of range (0 to 255); the value 6 is used instead and will be "
                 "written back.",
        prefix + "14: GPSSerialPort=COM123 is longer than 5 characters; the value COM1 is used instead and will be "
                 "written back.",
        prefix + "15: 'no equals sign' is not name=value; it is kept as it is.",
    };
    auto station = test::StartProgram("tremora", {"--headless", "--settings", path}, dir.Sub("err"));
    // The version line is logged after the notices, so once it appears they are all in the log;
    // the order is checked below.
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora for Linux version", 10));
    RunProgram("tremora-ctl", {"--settings", path, "exit"});
    EXPECT_EQ(test::WaitProgram(station, 10), 0);
    std::string log = test::ReadTextFile(dir.Sub("err"));
    for (const std::string& line : expected) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_LT(log.find(expected[0]), log.find("Tremora for Linux version"));
    std::string written = test::ReadTextFile(path);
    // Read after the station has exited: the bad "yes" and 999 have become 0 and 6, while the
    // misspelt name keeps its 1.
    EXPECT_NE(written.find("AutoStart=0\n"), std::string::npos);
    EXPECT_NE(written.find("AutoStrat=1\n"), std::string::npos);
    EXPECT_NE(written.find("RngBufBackupInterval=6\n"), std::string::npos);
}

// The path is resolved against the directory the command was run in, since a station started
// elsewhere would take a relative one differently. The command also reports the absolute path and
// creates the directory.
TEST(SettingsNotices, ARelativeDirectoryIsMadeAbsoluteAtOnce) {
    test::TempDir dir;
    std::string path = test::MakeStationSettings(dir.path());
    const std::filesystem::path here = std::filesystem::current_path();
    // The working directory belongs to the whole test process and is inherited by the child, so it
    // is put back before any check.
    std::filesystem::current_path(dir.path());
    auto added = RunProgram("tremora", {"--settings", path, "config", "add-device", "15", "directory=st/Incoming"});
    std::filesystem::current_path(here);
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("tremora config: directory=st/Incoming is taken as " + dir.Sub("st/Incoming")),
              std::string::npos)
        << added.out;
    EXPECT_TRUE(std::filesystem::is_directory(dir.Sub("st/Incoming")));
}

}  // namespace
}  // namespace tremora
