// tremora-digitizer as a user runs it: options, capture and replay.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/program_runner.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace tremora::test {
namespace {

// Runs the built program and judges it by exit status, output and the bytes on pseudo-terminals.
// The capture test uses two lines: one feeds the capture, the other receives the replay, and the
// file between them must carry the bytes unchanged. The programs get kFast as their last argument.
const std::vector<std::string> kFast = {"TREMORA_CLOCK_SPEED=20"};

TEST(DigitizerProgram, RefusesUnknownProtocolsAndOptionsAndListsItsProtocols) {
    ProgramResult r = RunProgram("tremora-digitizer", {"--protocol", "nope"}, kFast);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown protocol 'nope'"), std::string::npos) << r.err;
    r = RunProgram("tremora-digitizer", {"--rate"}, kFast);
    EXPECT_EQ(r.status, 2);
    r = RunProgram("tremora-digitizer", {"--help"}, kFast);
    EXPECT_EQ(r.status, 0);
    // The spaces around the name keep a longer word that merely contains it from passing.
    for (const char* protocol : {"gsbu", "edm006", "ps2400", "rd3", "hrd24"})
        EXPECT_NE(r.out.find(std::string("  ") + protocol + " "), std::string::npos) << protocol << "\n" << r.out;
}

TEST(DigitizerProgram, PlaysOnAPseudoTerminalWhosePathItPrints) {
    ProgramResult r = RunProgram("tremora-digitizer", {"--seconds", "1"}, kFast);
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind from position 0 can match only at the very start, so the path must be the first thing
    // printed.
    EXPECT_EQ(r.out.rfind("/dev/pts/", 0), 0u) << r.out;
}

TEST(DigitizerProgram, ACaptureReplaysTheSameBytes) {
    TempDir dir;
    const std::string capture = dir.Sub("line.cap"), errors = dir.Sub("capture.err");
    PtyLine digitizer, station;
    ASSERT_TRUE(OpenPtyLine(digitizer, ""));
    ASSERT_TRUE(OpenPtyLine(station, ""));
    RunningProgram capturing =
        StartProgram("tremora-digitizer", {"--capture", digitizer.slavePath, capture, "--seconds", "4"}, errors, kFast);
    // Nothing is sent before the program reports that it is capturing.
    ASSERT_TRUE(WaitForText(errors, "capturing", 10));
    std::string bytes;
    // Each byte value from 0 to 255 once, control characters included, which a terminal not in raw
    // mode would alter or swallow.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    ASSERT_TRUE(PtySend(digitizer, bytes.substr(0, 100)));
    PtyReceive(station, 1, 100);  // a pause between the two pieces
    ASSERT_TRUE(PtySend(digitizer, bytes.substr(100)));
    EXPECT_EQ(WaitProgram(capturing, 20), 0);
    // Both pieces count: 100 + 156 = 256.
    ASSERT_TRUE(WaitForText(errors, "captured 256 bytes", 1));

    ProgramResult r = RunProgram("tremora-digitizer", {"--replay", capture, "--device", station.slavePath}, kFast);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PtyReceive(station, 1000, 2000), bytes);

    std::ofstream(dir.Sub("other")) << "not a capture";
    r = RunProgram("tremora-digitizer", {"--replay", dir.Sub("other"), "--device", station.slavePath}, kFast);
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace tremora::test
