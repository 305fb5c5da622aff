// The hand-over to the time daemon without the daemon: its shared-memory
// segment read back by a reader written from the segment's C layout, and its
// tracking report played by programs of the test's own.
#include "timesync/chrony.h"

#include <gtest/gtest.h>

#include "tests/support/chrony_segment.h"
#include "tests/support/program_runner.h"
#include "tests/support/station.h"

namespace tremora {
namespace {

// Writes two samples into a segment and reads them back through the independent reader, checking
// both the values and the counter a reader uses to detect a write in progress.
TEST(ChronyShm, SamplesFollowTheSegmentLayoutAndTheCountProtocol) {
    // A unit of the test's own keeps it off a segment that a running daemon may use.
    const int unit = test::ChronySegmentReader::PrivateUnit();
    ChronyShm shm;
    std::string error;
    ASSERT_TRUE(OpenChronyShm(shm, unit, error)) << error;
    test::ChronySegmentReader reader(unit);
    ASSERT_TRUE(reader.Attach());

    const int64_t reference = 1777629600LL * 1000000 + 250000;  // 2026-05-01 10:00:00.250
    // 2.000123 s before the reference, so 09:59:58.249877. The odd microseconds show up as
    // 249877000 ns below, which a reader or writer that rounds to milliseconds would miss.
    const int64_t system = reference - 2000123;
    WriteChronyShm(shm, reference, system, true, -4);
    EXPECT_EQ(reader.Mode(), 1);
    EXPECT_EQ(reader.Valid(), 1);
    EXPECT_EQ(reader.Count() % 2, 0) << "an even count: no write in progress";
    // Taken after the first write, as the base for the count the second one must add.
    int before = reader.Count();
    EXPECT_EQ(reader.ClockMicros(), reference);
    EXPECT_EQ(reader.ReceiveMicros(), system);
    EXPECT_EQ(reader.ClockNanos(), 250000000u);
    EXPECT_EQ(reader.ReceiveNanos(), 249877000u);
    EXPECT_EQ(reader.Leap(), 0);
    EXPECT_EQ(reader.Precision(), -4);

    WriteChronyShm(shm, reference + 1000000, system + 1000000, false, -20);
    // One write raises the count twice, to odd at its start and back to even at its end.
    EXPECT_EQ(reader.Count(), before + 2);
    EXPECT_EQ(reader.Leap(), 3) << "no fix: not synchronised";
    // The times are written without a fix too; the leap value alone tells the daemon not to trust
    // them.
    EXPECT_EQ(reader.ClockMicros(), reference + 1000000);
    EXPECT_EQ(reader.Precision(), -20);
    CloseChronyShm(shm);
    EXPECT_FALSE(ChronyShmOpen(shm));
}

// Plays report lines through the parser. The name in the second field decides whether the receiver
// is followed, but a last field of "Not synchronised" overrides it: the fifth line names GPS and
// still gives Elsewhere. An error text or an empty report gives Unknown and an empty reference.
TEST(ChronyTracking, TheReportSaysWhetherTheClockFollowsTheReceiver) {
    struct Case {
        const char* line;
        ChronyView view;
        const char* reference;
    } cases[] = {
        {"47505300,GPS,1,1777629600.123,0.000001,0.000002,0.000003,-12.5,0.01,0.1,0.0,0.0001,16.0,Normal\n",
         ChronyView::FollowsReceiver, "GPS"},
        {"50505300,PPS,1,1777629600.123,0.000001,0.000002,0.000003,-12.5,0.01,0.1,0.0,0.0001,16.0,Normal\n",
         ChronyView::FollowsReceiver, "PPS"},
        {"C0A80101,192.168.1.1,3,1777629600.1,0.0001,0.0,0.0,1.0,0.0,0.1,0.02,0.001,64.0,Normal\n",
         ChronyView::Elsewhere, "192.168.1.1"},
        {"00000000,,0,0.000000000,0.0,0.0,0.0,0.0,0.0,0.0,1.0,1.0,0.0,Not synchronised\n", ChronyView::Elsewhere,
         "not synchronised"},
        {"47505300,GPS,1,1777629600.1,0.0,0.0,0.0,0.0,0.0,0.0,1.0,1.0,0.0,Not synchronised\n", ChronyView::Elsewhere,
         "not synchronised"},
        {"506 Cannot talk to daemon\n", ChronyView::Unknown, ""},
        {"", ChronyView::Unknown, ""},
    };
    for (const Case& c : cases) {
        // Names the failing line in the output, since the cases share the same two checks.
        SCOPED_TRACE(c.line);
        std::string reference;
        EXPECT_EQ(ParseChronyTracking(c.line, reference), c.view);
        EXPECT_EQ(reference, c.reference);
    }
}

// Runs real programs in place of chronyc: one that answers, one that doesn't exist, one that
// outlasts the time limit and one that answers with an error text. The last three must give
// Unknown and a message naming the program.
TEST(ChronyTracking, AMissingOrHangingChronycCostsOnlyTheReport) {
    test::UseSimulatedClock(10, "2026-05-01T10:00:00.000Z");
    // No newline at the end, because echo adds it.
    const std::string line = "47505300,GPS,1,1777629600.1,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,16.0,Normal";
    struct Case {
        std::vector<std::string> command;
        ChronyView view;
        const char* error;
    } cases[] = {
        {{"/bin/echo", line}, ChronyView::FollowsReceiver, ""},
        {{"/nonexistent/chronyc", "-c", "tracking"}, ChronyView::Unknown,
         "/nonexistent/chronyc: No such file or directory"},
        {{"/bin/sleep", "60"}, ChronyView::Unknown, "/bin/sleep: no answer within 3000 ms"},
        {{"/bin/echo", "506 Cannot talk to daemon"}, ChronyView::Unknown,
         "/bin/echo gave no tracking line: \"506 Cannot talk to daemon\""},
        // Words are arguments, never shell syntax.
        {{"/bin/echo", line + "; exit 1"}, ChronyView::FollowsReceiver, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        SetChronyTrackingCommand(c.command);
        std::string reference, error;
        // Checked for the missing program on all platforms: however the start fails, the view must
        // be Unknown.
        EXPECT_EQ(AskChrony(reference, error), c.view);
        // Where the spawn itself seems to succeed, the system's reason for the failure isn't
        // available, so the exact text can't be expected.
        if (c.command[0] == "/nonexistent/chronyc" && !test::SpawnReportsExecFailure()) continue;
        EXPECT_EQ(error, c.error);
    }
    // The command is shared by the whole process, so it is put back for the tests that follow.
    SetChronyTrackingCommand({"chronyc", "-c", "tracking"});
}

}  // namespace
}  // namespace tremora
