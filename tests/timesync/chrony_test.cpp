// The hand-over to the time daemon without the daemon: its shared-memory
// segment read back by a reader written from the segment's C layout, and its
// tracking report played by programs of the test's own.
#include "timesync/chrony.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "tests/support/station.h"

namespace tremora {
namespace {

static_assert(sizeof(time_t) == 8, "the offsets below are those of a 64-bit time_t");

// The segment as the daemon reads it (LP64): mode, count, clock seconds,
// microseconds, receive seconds, microseconds, leap, precision, nsamples,
// valid, clock and receive nanoseconds, eight spare ints.
struct SegmentReader {
    int unit;
    int id = -1;
    const unsigned char* bytes = nullptr;

    explicit SegmentReader(int u) : unit(u) {}
    ~SegmentReader() {
        if (bytes) ::shmdt(bytes);
        if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
    }
    bool Attach() {
        id = ::shmget(static_cast<key_t>(0x4e545030 + unit), 0, 0);
        if (id < 0) return false;
        void* at = ::shmat(id, nullptr, SHM_RDONLY);
        if (at == reinterpret_cast<void*>(-1)) return false;
        bytes = static_cast<const unsigned char*>(at);
        shmid_ds info{};
        ::shmctl(id, IPC_STAT, &info);
        return info.shm_segsz >= 92;
    }
    int Int(size_t offset) const {
        int v;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
    int64_t Long(size_t offset) const {
        int64_t v;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
    int Mode() const { return Int(0); }
    int Count() const { return Int(4); }
    int64_t ClockMicros() const { return Long(8) * 1000000 + Int(16); }
    int64_t ReceiveMicros() const { return Long(24) * 1000000 + Int(32); }
    int Leap() const { return Int(36); }
    int Precision() const { return Int(40); }
    int Valid() const { return Int(48); }
    unsigned ClockNanos() const { return static_cast<unsigned>(Int(52)); }
    unsigned ReceiveNanos() const { return static_cast<unsigned>(Int(56)); }
};

// A unit no other test run on this machine uses at the same time.
int PrivateUnit() { return 0x4000 + static_cast<int>(::getpid() % 0x3000); }

TEST(ChronyShm, SamplesFollowTheSegmentLayoutAndTheCountProtocol) {
    const int unit = PrivateUnit();
    ChronyShm shm;
    std::string error;
    ASSERT_TRUE(OpenChronyShm(shm, unit, error)) << error;
    SegmentReader reader(unit);
    ASSERT_TRUE(reader.Attach());

    const int64_t reference = 1777629600LL * 1000000 + 250000;  // 2026-05-01 10:00:00.250
    const int64_t system = reference - 2000123;
    WriteChronyShm(shm, reference, system, true, -4);
    EXPECT_EQ(reader.Mode(), 1);
    EXPECT_EQ(reader.Valid(), 1);
    EXPECT_EQ(reader.Count() % 2, 0) << "an even count: no write in progress";
    int before = reader.Count();
    EXPECT_EQ(reader.ClockMicros(), reference);
    EXPECT_EQ(reader.ReceiveMicros(), system);
    EXPECT_EQ(reader.ClockNanos(), 250000000u);
    EXPECT_EQ(reader.ReceiveNanos(), 249877000u);
    EXPECT_EQ(reader.Leap(), 0);
    EXPECT_EQ(reader.Precision(), -4);

    WriteChronyShm(shm, reference + 1000000, system + 1000000, false, -20);
    EXPECT_EQ(reader.Count(), before + 2);
    EXPECT_EQ(reader.Leap(), 3) << "no fix: not synchronised";
    EXPECT_EQ(reader.ClockMicros(), reference + 1000000);
    EXPECT_EQ(reader.Precision(), -20);
    CloseChronyShm(shm);
    EXPECT_FALSE(ChronyShmOpen(shm));
}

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
        SCOPED_TRACE(c.line);
        std::string reference;
        EXPECT_EQ(ParseChronyTracking(c.line, reference), c.view);
        EXPECT_EQ(reference, c.reference);
    }
}

TEST(ChronyTracking, AMissingOrHangingChronycCostsOnlyTheReport) {
    test::UseSimulatedClock(10, "2026-05-01T10:00:00.000Z");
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
        EXPECT_EQ(AskChrony(reference, error), c.view);
        EXPECT_EQ(error, c.error);
    }
    SetChronyTrackingCommand({"chronyc", "-c", "tracking"});
}

}  // namespace
}  // namespace tremora
