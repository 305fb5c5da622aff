/*
 * Drives the parallel port manager against simulated ports. The fixture maps LPT1 and LPT2 to the
 * simulation, a test starts the manager, and requests then go through ReservePin, SetPin, HookIrq
 * and ReleasePin while the SimulatedLpt functions show what arrived at the port. A reservation
 * belongs to the thread that made it, so several tests send the same request from a second thread
 * and expect a refusal. Other tests take the driver or a port away and count the log lines.
 */
#include "timesync/parallel_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

#include "core/messages.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"

namespace tremora {
namespace {

const std::string kNoDriver = "Parallel port manager: Unable to load the ppdev driver.";

// Runs fn on a message thread of its own and waits for it: a second requester.
void OnOtherThread(const std::function<void()>& fn) {
    // The join lets callers pass lambdas that capture locals by reference: the thread has ended,
    // and its result is written, before the caller reads on.
    ThreadId id = StartThread(fn, "other requester");
    JoinThread(id);
}

class ParallelPortManager : public ::testing::Test {
protected:
    // The ports must be in the settings before the manager starts, because the start already opens
    // them. Tests that want other devices change the entries before their own call to
    // StartParallelPortManager.
    void SetUp() override {
        AdoptCurrentThread();
        Settings().parallelPorts["LPT1"] = "simulated";
        Settings().parallelPorts["LPT2"] = "simulated";
    }
    // Runs even when an ASSERT has ended the test early, so no manager is left running for the
    // next test.
    void TearDown() override { StopParallelPortManager(); }
    test::LogCapture log;
};

TEST_F(ParallelPortManager, StartLeavesEveryOutputPinLowAndTheDriverClosed) {
    StartParallelPortManager();
    for (int pin : {1, 2, 5, 9, 14, 16, 17}) EXPECT_EQ(SimulatedLptPin(1, pin), 0) << "pin " << pin;
    EXPECT_FALSE(SimulatedLptIsOpen(1));
    // The start opened the port once to set the pins low and closed it again, hence a count of 1
    // with the driver closed.
    EXPECT_EQ(SimulatedLptOpenCount(1), 1);
    EXPECT_EQ(log.Count(kNoDriver), 0);
}

TEST_F(ParallelPortManager, APinReservedTwiceIsRefusedAlsoForItsOwner) {
    StartParallelPortManager();
    EXPECT_TRUE(ReservePin(1, 3));
    EXPECT_FALSE(ReservePin(1, 3));
    // Starts as true, so the check below also fails if the other thread never wrote its answer.
    bool other = true;
    OnOtherThread([&] { other = ReservePin(1, 3); });
    EXPECT_FALSE(other);
    EXPECT_TRUE(ReservePin(2, 3)) << "the same pin of the other port is a pin of its own";
    // Each pair breaks one limit: ports 0 and 3 lie on either side of 1 to 2, pins 0 and 18 on
    // either side of 1 to 17.
    for (auto [port, pin] : {std::pair{0, 3}, {3, 3}, {1, 0}, {1, 18}}) {
        EXPECT_FALSE(ReservePin(uint8_t(port), uint8_t(pin))) << port << "/" << pin;
    }
}

TEST_F(ParallelPortManager, OnlyTheOwnerDrivesAPinWithThePortsInversions) {
    StartParallelPortManager();
    // Pins 1, 14 and 17 are inverted in the control register, 16 is not.
    for (int pin : {1, 2, 9, 14, 16, 17}) {
        ASSERT_TRUE(ReservePin(1, uint8_t(pin)));
        EXPECT_EQ(SetPin(1, uint8_t(pin), 1), 1u);
        EXPECT_EQ(SimulatedLptPin(1, pin), 1) << "pin " << pin;
        EXPECT_EQ(SetPin(1, uint8_t(pin), 0), 1u);
        EXPECT_EQ(SimulatedLptPin(1, pin), 0) << "pin " << pin;
    }
    ASSERT_EQ(SetPin(1, 3, 1), 0u) << "pin 3 is not reserved";
    EXPECT_EQ(SimulatedLptPin(1, 3), 0);
    uint32_t byOther = 1;
    OnOtherThread([&] { byOther = SetPin(1, 2, 1); });
    EXPECT_EQ(byOther, 0u);
    EXPECT_EQ(SimulatedLptPin(1, 2), 0);
    uint32_t releaseByOther = 1;
    OnOtherThread([&] {
        ReleasePin(1, 2);
        releaseByOther = SetPin(1, 2, 1);
    });
    EXPECT_EQ(releaseByOther, 0u);
    // The refusal above would also come if the pin had become free. Only this call by the owner
    // proves that the reservation is still there.
    EXPECT_EQ(SetPin(1, 2, 1), 1u) << "a release by another thread changes nothing";
}

TEST_F(ParallelPortManager, ReleasingTheLastPinClosesTheDriverAndTheNextReservationOpensIt) {
    StartParallelPortManager();
    // Counted from here because the start has an open of its own. Pins 3 and 10 then share one
    // open, and the reservation after the last release makes the second.
    int opensAtStart = SimulatedLptOpenCount(1);
    ASSERT_TRUE(ReservePin(1, 3));
    ASSERT_TRUE(ReservePin(1, 10));
    EXPECT_TRUE(SimulatedLptIsOpen(1));
    ReleasePin(1, 3);
    EXPECT_TRUE(SimulatedLptIsOpen(1)) << "pin 10 is still reserved";
    OnOtherThread([] { ReleasePin(1, 10); });
    EXPECT_TRUE(SimulatedLptIsOpen(1)) << "only the owner releases";
    ReleasePin(1, 10);
    EXPECT_FALSE(SimulatedLptIsOpen(1));
    EXPECT_EQ(SimulatedLptOpenCount(1), opensAtStart + 1);
    ASSERT_TRUE(ReservePin(1, 3));
    EXPECT_TRUE(SimulatedLptIsOpen(1));
    EXPECT_EQ(SimulatedLptOpenCount(1), opensAtStart + 2);
}

// Atomic because the test polls them while the interrupt handler may be running on another thread.
// They are not reset between tests, so a further test that counts pulses has to start from the
// current value.
std::atomic<int> g_pulses{0};
std::atomic<uint32_t> g_argument{0};
void CountPulse(uint32_t argument) {
    // Stored before the count goes up, so whoever sees the new count also reads the argument that
    // belongs to it.
    g_argument = argument;
    ++g_pulses;
}

// Gives up after 2000 sleeps and returns without a sign of it, so the caller has to check the
// count itself.
void WaitForPulses(int n) {
    for (int i = 0; i < 2000 && g_pulses.load() < n; ++i) ClockSleep(1);
}

TEST_F(ParallelPortManager, TheInterruptNeedsPinTenOfItsOwnPort) {
    StartParallelPortManager();
    ASSERT_TRUE(ReservePin(1, 10));
    EXPECT_EQ(HookIrq(2, CountPulse), 0u) << "pin 10 of LPT1 does not give the interrupt of LPT2";
    EXPECT_EQ(UnhookIrq(2), 0u);
    EXPECT_FALSE(SimulatedLptInterruptEnabled(2));
    uint32_t byOther = 1;
    OnOtherThread([&] { byOther = HookIrq(1, CountPulse); });
    EXPECT_EQ(byOther, 0u);
    EXPECT_FALSE(SimulatedLptPulse(1)) << "no interrupt before the hook";

    ASSERT_EQ(HookIrq(1, CountPulse), 1u);
    EXPECT_TRUE(SimulatedLptInterruptEnabled(1));
    ASSERT_TRUE(SimulatedLptPulse(1));
    WaitForPulses(1);
    EXPECT_EQ(g_pulses.load(), 1);
    // The argument tells the ports apart: 7 after a pulse on LPT1, 5 after one on LPT2.
    EXPECT_EQ(g_argument.load(), 7u);

    ASSERT_TRUE(ReservePin(2, 10));
    ASSERT_EQ(HookIrq(2, CountPulse), 1u);
    ASSERT_TRUE(SimulatedLptPulse(2));
    WaitForPulses(2);
    EXPECT_EQ(g_argument.load(), 5u);

    EXPECT_EQ(UnhookIrq(1), 1u);
    EXPECT_FALSE(SimulatedLptPulse(1));
    EXPECT_FALSE(SimulatedLptInterruptEnabled(1));
    EXPECT_EQ(g_pulses.load(), 2);
    // Closing the driver with the interrupt of LPT2 still hooked ends its waiter too.
    ReleasePin(1, 10);
    ReleasePin(2, 10);
    EXPECT_FALSE(SimulatedLptIsOpen(2));
    EXPECT_FALSE(SimulatedLptPulse(2));
}

TEST_F(ParallelPortManager, WithoutADriverEveryReservationFailsWithOneLineAndTheThreadStaysUp) {
    // An array and not a pointer to a literal, since mkstemp writes the final name over the X
    // characters.
    char file[] = "/tmp/tremora-parport-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    // A device that does not exist, and a file that is not a parallel port.
    Settings().parallelPorts["LPT1"] = "/nonexistent/parport0";
    Settings().parallelPorts["LPT2"] = file;
    StartParallelPortManager();
    // Both ports fail, but the start logs a single line. The three refused reservations below add
    // one each, which gives 4.
    EXPECT_EQ(log.Count(kNoDriver, kLogError), 1);
    EXPECT_FALSE(ReservePin(1, 10));
    EXPECT_FALSE(ReservePin(2, 3));
    EXPECT_FALSE(ReservePin(1, 10));
    EXPECT_EQ(log.Count(kNoDriver, kLogError), 4);
    EXPECT_EQ(HookIrq(1, CountPulse), 0u);
    EXPECT_TRUE(ThreadExists(ParallelPortManagerThread()));
    ::close(fd);
    std::remove(file);
}

TEST_F(ParallelPortManager, APortNothingNeedsIsANoteUntilThePulseIsConfiguredOnIt) {
    // Without an entry in the settings LPT2 falls back to this device, and the test needs it to be
    // absent.
    if (::access("/dev/parport1", F_OK) == 0) GTEST_SKIP() << "this machine has /dev/parport1";
    // The settings are shared by the whole program, so the changes made here are undone at the end
    // of the test.
    ProgramSettings saved = Settings();
    Settings().parallelPorts.erase("LPT2");
    StartParallelPortManager();
    EXPECT_FALSE(ReservePin(2, 3));
    EXPECT_FALSE(ReservePin(2, 3));
    EXPECT_EQ(log.Count(kNoDriver, kLogError), 0);
    EXPECT_EQ(log.Count(kNoDriver + " Nothing configured needs LPT2 (/dev/parport1): no PPS on it and no "
                                    "[ParallelPorts] entry.",
                        kLogInformation),
              1);
    // The same failure becomes an error as soon as the pulse is configured on LPT2. The manager is
    // not restarted, so the settings are looked at when the request comes.
    Settings().gpsSynchronization = Settings().gpsUse1ppsSignal = 1;
    Settings().gpsParallelPort = "LPT2";
    EXPECT_FALSE(ReservePin(2, 10));
    EXPECT_EQ(log.Count(kNoDriver, kLogError), 1);
    Settings() = saved;
}

TEST_F(ParallelPortManager, AMissingPortRefusesItsPinsWhileTheOtherWorks) {
    SimulatedLptSetPresent(2, false);
    StartParallelPortManager();
    EXPECT_TRUE(ReservePin(1, 10));
    EXPECT_FALSE(ReservePin(2, 10));
    // The one line covers both the start and the refused reservation.
    EXPECT_EQ(log.Count(kNoDriver, kLogError), 1);
}

// Uses no fixture, so no manager is started. The calls must come back with a refusal instead of
// waiting for an answer.
TEST(ParallelPortRequests, WithoutAManagerAreRefusedAtOnce) {
    AdoptCurrentThread();
    EXPECT_FALSE(ReservePin(1, 10));
    EXPECT_EQ(SetPin(1, 10, 1), 0u);
    EXPECT_EQ(HookIrq(1, CountPulse), 0u);
}

}  // namespace
}  // namespace tremora
