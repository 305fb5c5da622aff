// The External GPS thread end to end: a test receiver writes $GPRMC sentences
// into a pseudo-terminal on simulated time and the station clock is watched.
#include "timesync/external_gps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "timesync/time_source.h"
#include "platform/clock.h"
#include "tests/support/chrony_segment.h"
#include "tests/support/gps_receiver.h"
#include "tests/support/log_capture.h"
#include "tests/support/nmea_encoder.h"
#include "tests/support/pty.h"
#include "tests/support/station.h"
#include "timesync/chrony.h"
#include "timesync/kernel_pps.h"
#include "timesync/lpt_driver.h"
#include "timesync/parallel_port.h"
#include "timesync/time_sync_status.h"

namespace tremora {
namespace {

// These texts are compared with what the thread logs, so their spelling has to match it to the
// letter. The step has a comma after "GPS" where the slews have a colon; the prefix "External GPS:
// Clock adjusted" therefore doesn't cover a step, which is counted separately.
const std::string kStep = "External GPS, Clock adjusted more then 10ms.";
const std::string kSlewUp = "External GPS: Clock adjusted +10ms";
const std::string kSlewDown = "External GPS: Clock adjusted -10ms";
const std::string kStatus = "Time synchronized by External GPS  -  Status: ";

// Gives each test a pseudo-terminal under the name COM5, a log capture and a receiver that writes
// into the line. A test chooses its settings first, since the thread is started with them, then
// calls Start or builds the receiver itself, and waits for a number of sentences instead of a
// fixed time.
class ExternalGps : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test's own thread known to the messaging, which the tests use for
        // subscriptions and requests.
        AdoptCurrentThread();
        Settings().gpsSerialPort = "COM5";
        // Half a second between the true second and its sentence, matching how late the receiver
        // made by Start sends. Tests with a quicker receiver lower both together.
        Settings().gpsMeanTimeBeforeGPRMC = 0.5;
        Settings().gpsDebug = 1;
        Settings().parallelPorts["LPT1"] = "simulated";
        Settings().parallelPorts["LPT2"] = "simulated";
        // A fatal failure here makes the framework skip the test body.
        ASSERT_TRUE(test::OpenPtyLine(line, "COM5"));
    }
    void TearDown() override {
        // The thread goes first, while the line and the port it uses still exist; then the
        // receiver that writes to the line, then the port manager. Several tests have already
        // called StopGps by now.
        StopGps();
        receiver.reset();
        StopParallelPortManager();
    }
    // The station clock runs `speed` times real time, offset seconds ahead of the receiver.
    void Start(double speed, double offset) {
        // The clock is set before the receiver and the thread exist, so both start on the same
        // simulated time.
        UseSpeed(speed);
        receiver = std::make_unique<test::TestGpsReceiver>(line, offset);
        StartGps();
    }
    void UsePps(const std::string& lpt = "LPT1") {
        // The manager must run before the GPS thread starts, because the thread reserves its pin
        // then. Call this before Start.
        StartParallelPortManager();
        Settings().gpsUse1ppsSignal = 1;
        Settings().gpsParallelPort = lpt;
    }
    void UseSpeed(double speed) {
        // Remembered for LateAllowance. Tests that set the simulated clock directly leave it at 1
        // and so don't widen their tolerance.
        speed_ = speed;
        test::UseSimulatedClock(speed, "2026-05-01T10:00:00.000Z");
    }
    // A sentence or pulse that a loaded machine handles late makes the station
    // look ahead by that much, so it sets its clock behind the receiver by as
    // much, never ahead: allow 25 ms of real time for it, on the station's clock.
    double LateAllowance() const { return speed_ * 0.025; }
    // The range is wider on the side behind the receiver. At speed 4 the allowance is 0.1 s, so
    // the default accepts offsets between -0.16 and 0.06 s.
    void ExpectFollowsReceiver(double stationOffset, double within = 0.06) {
        EXPECT_LT(stationOffset, within) << "ahead of the receiver";
        EXPECT_GT(stationOffset, -within - LateAllowance()) << "behind the receiver";
    }
    // A failed ASSERT leaves this helper but not the calling test, which carries on with the
    // failure recorded.
    void WaitSentences(int n) { ASSERT_TRUE(receiver->WaitSentences(n, 20)); }

    test::LogCapture log;
    test::PtyLine line;
    // Declared after line, so it is destroyed before the line it writes to.
    std::unique_ptr<test::TestGpsReceiver> receiver;
    double speed_ = 1;
};

// A large error is corrected in one step. Eight sentences give the thread several chances to step
// again, which the count of 1 rules out.
TEST_F(ExternalGps, AClockTwoSecondsOffIsSteppedOnce) {
    Start(4, 2.0);
    WaitSentences(8);
    EXPECT_EQ(log.Count(kStep, kLogInformation), 1);
    ExpectFollowsReceiver(receiver->StationOffset());
    EXPECT_EQ(TimeSourceThread(), GpsThread());
}

TEST_F(ExternalGps, AClockThreeTenthsLateIsSlewedUntilWithinFiftyMilliseconds) {
    Start(4, -0.3);
    // The slews take 0.3 s down to 0.05 s, 25 sentences at 10 ms each; the other 11 show that the
    // corrections come to an end.
    WaitSentences(36);
    EXPECT_EQ(log.Count(kStep), 0);
    // Near the true time a sentence read late on a busy machine may ask for a step back.
    EXPECT_LE(log.Count(kSlewDown), 3);
    // 25 slews of 10 ms, fewer by what sentences read late make the clock look nearer.
    int slews = log.Count(kSlewUp, kLogInformation);
    // At speed 4 the allowance of 0.1 s lowers the bound from 25 slews to about 15.
    EXPECT_GE(slews, static_cast<int>((0.25 - LateAllowance()) / 0.01));
    EXPECT_LE(slews, 30);
    // Slewing stops once the clock is within 50 ms, so the remaining error may be nearly that
    // large.
    ExpectFollowsReceiver(receiver->StationOffset(), 0.07);
}

// Behind, not ahead: a sentence that leaves the receiver late (a slow or busy
// machine) then looks nearer the station's time instead of past 50 ms.
TEST_F(ExternalGps, AClockFourHundredthsOffIsLeftAlone) {
    Start(2, -0.04);
    WaitSentences(4);
    // The sum covers slews both ways and the step; neither may happen inside the 50 ms band.
    EXPECT_EQ(log.CountPrefix("External GPS: Clock adjusted") + log.Count(kStep), 0);
    EXPECT_NEAR(receiver->StationOffset(), -0.04, 0.01);
}

TEST_F(ExternalGps, WithPulsesTheClockReadsTheSentenceTimeAtThePulse) {
    // Before Start, so that the thread finds the port manager and the pulse settings.
    UsePps();
    Start(4, 2.0);
    receiver->SetPulses(1);
    WaitSentences(6);
    // The clock starts 2 s off, so the amount begins with a 2; the digits after it vary from run
    // to run and are left out.
    EXPECT_GE(log.CountPrefix("External GPS: Clock adjusted 2"), 1);
    EXPECT_GE(log.CountPrefix("External GPS: Delay time from PPS until GPS starts sending $GPRMC sentence: "), 1);
    EXPECT_GE(log.CountPrefix("External GPS: Interrupt call from LPT1, System time is "), 1);
    EXPECT_EQ(log.Count(kStep) + log.Count(kSlewUp) + log.Count(kSlewDown), 0) << "the pulse needs no estimate";
    EXPECT_EQ(log.CountContaining("Not receiving PPS signal"), 0);
    // The pulse's handler runs when a busy machine lets it: well within a
    // fifth of a second, far from the half second the sentence comes late.
    ExpectFollowsReceiver(receiver->StationOffset(), 0.2);
    EXPECT_EQ(TimeSyncStatusText(), kStatus + "Satellite fix OK, PPS signal OK.");
}

// Starts without pulses, so the thread first has to give up on them and steer by the sentence,
// then return to the pulse once it appears.
TEST_F(ExternalGps, NoPulseSwitchesToTheNonPpsAlgorithmAndTheFirstPulseBack) {
    UsePps();
    Start(4, 2.0);
    const std::string missing = "External GPS: Not receiving PPS signal from LPT1. Switching to Non-PPS algorithm.";
    // Waited for before counting sentences, so the three that follow fall after the switch.
    ASSERT_TRUE(log.WaitFor(missing, 10));
    WaitSentences(3);
    EXPECT_EQ(log.Count(missing, kLogWarning), 1);
    EXPECT_EQ(log.Count(kStep), 1) << "the sentence alone now steers the clock";
    ExpectFollowsReceiver(receiver->StationOffset());
    EXPECT_EQ(TimeSyncStatusText(), kStatus + "Satellite fix OK, PPS signal missing.");

    receiver->SetPulses(1);
    ASSERT_TRUE(log.WaitFor("External GPS: Receiving PPS signal from LPT1. Switching to PPS based algorithm.", 10));
    WaitSentences(2);
    EXPECT_EQ(TimeSyncStatusText(), kStatus + "Satellite fix OK, PPS signal OK.");
    EXPECT_GE(log.CountPrefix("External GPS: Delay time from PPS"), 1);
}

// Published TM_SYNC_STATUS values that reached the test thread so far.
std::vector<uintptr_t> PublishedStatus() {
    // Takes each waiting message off the thread's queue and drops those of other kinds. A second
    // call thus returns just what came in since the first.
    std::vector<uintptr_t> values;
    Message m;
    while (PeekMessage(m))
        if (m.message == TM_SYNC_STATUS) values.push_back(PublishedSyncStatus(m));
    return values;
}

TEST_F(ExternalGps, ASilentReceiverIsReportedOnceAndItsReturnOnce) {
    Start(10, 0.0);
    // Subscribed after the thread has started, so the first status may be missed; it is asked for
    // directly below.
    Subscribe(TM_SYNC_STATUS, GpsThread(), CurrentThreadId(), 0);
    ASSERT_TRUE(log.WaitFor("External GPS: Satellite fix OK.", 10));
    EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncFixOk);
    EXPECT_EQ(TimeSyncStatusText(), kStatus + "Satellite fix OK");

    receiver->SetSending(false);
    const std::string lost = "External GPS: Not receiving data from COM5.";
    ASSERT_TRUE(log.WaitFor(lost, 10));
    // Leaves the silence running, so that a repeated report would have time to show up.
    ClockSleep(4000);
    EXPECT_EQ(log.Count(lost, kLogError), 1);
    EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncCommError);
    EXPECT_EQ(TimeSyncStatusText(), "Clock not synchronized: no data from External GPS  -  Status: Communication error");
    std::vector<uintptr_t> published = PublishedStatus();
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), kSyncCommError);

    receiver->SetSending(true);
    // The 2 asks for the second such line; the first was logged before the silence.
    ASSERT_TRUE(log.WaitFor("External GPS: Satellite fix OK.", 10, 2));
    EXPECT_EQ(log.Count("External GPS: Receiving data from COM5.", kLogInformation), 2) << "once at the start, once back";
    EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncFixOk);
    // Back on the line it has no fix until a sentence says so.
    EXPECT_EQ(PublishedStatus(), (std::vector<uintptr_t>{kSyncNoFix, kSyncFixOk}));
}

TEST_F(ExternalGps, AReceiverPluggedOutAndInAgainIsReadAgain) {
    Start(10, 0.0);
    ASSERT_TRUE(log.WaitFor("External GPS: Satellite fix OK.", 10));
    // The adapter goes away with its device; it comes back under the same port name.
    receiver.reset();
    // Closed after the receiver is gone, as it was writing to this line.
    test::ClosePtyLine(line);
    ASSERT_TRUE(log.WaitFor("External GPS: Not receiving data from COM5.", 10));
    test::PtyLine again;
    // Maps COM5 to the new pair, which may have another device path, so the thread has to look the
    // name up again.
    ASSERT_TRUE(test::OpenPtyLine(again, "COM5"));
    // One second off this time, so the step below proves that sentences from the new line are
    // used.
    test::TestGpsReceiver back(again, 1.0);
    ASSERT_TRUE(log.WaitFor("External GPS: Satellite fix OK.", 10, 2));
    ASSERT_TRUE(log.WaitFor(kStep, 10));
    // Stepped from a second off to within what a busy machine's reading of the line allows.
    ExpectFollowsReceiver(back.StationOffset(), 0.2);
    EXPECT_EQ(log.Count("External GPS: Not receiving data from COM5."), 1);
    // Called here and not left to TearDown, because back and again are locals and disappear before
    // TearDown runs.
    StopGps();
}

// Sends four kinds of unusable input in turn: a wrong checksum, an overlong sentence, a time
// between two seconds and random bytes. The clock must keep its 2 s error throughout and be
// stepped as soon as proper sentences return.
TEST_F(ExternalGps, BadSentencesNeverMoveTheClockAndTheReaderCarriesOn) {
    Start(4, 2.0);
    // A fixed seed makes the noise the same in each run.
    std::mt19937 random(11);
    int n = 0;
    // The function refers to random and n by reference, so it must be taken out again before they
    // go out of scope.
    receiver->SetSentence([&](const TimeStamp& second) {
        test::RmcOptions o;
        switch (n++ % 4) {
        case 0: o.wrongChecksum = true; return test::Gprmc(second, o);
        // "$GPRMC," is 7 characters, and 76 more make 83, one above the limit of 82.
        case 1: return "$GPRMC," + std::string(76, '1');  // 83 characters, no CR
        case 2: {  // between two seconds
            TimeStamp between = second;
            AddSeconds(between, 0.5);
            // Three digits put the half second into the sentence as ".500"; without them the time
            // field would show a whole second. The checksum is right, so the time alone makes it
            // unusable.
            o.fractionDigits = 3;
            return test::Gprmc(between, o);
        }
        default: {
            std::string noise;
            for (int i = 0; i < 120; ++i) noise += static_cast<char>(random() % 256);
            return noise;
        }
        }
    });
    // Twelve sentences are three rounds of the four kinds. The counts below ask for two of three,
    // as the last may still be on its way through the thread.
    WaitSentences(12);
    EXPECT_EQ(log.CountPrefix("External GPS: Clock adjusted") + log.Count(kStep), 0);
    EXPECT_NEAR(receiver->StationOffset(), 2.0, 0.01);
    EXPECT_GE(log.Count("External GPS: Received a bad NMEA sentence from GPS.", kLogWarning), 2);
    EXPECT_GE(log.Count("External GPS: Sentence longer than 82 bytes read, this is not a valid NMEA-0183 sentence.", kLogError),
              2);
    // Returns the receiver to its normal sentences and drops the references to the locals.
    receiver->SetSentence(nullptr);
    ASSERT_TRUE(log.WaitFor(kStep, 10));
    ExpectFollowsReceiver(receiver->StationOffset());
}

// Runs the whole thread once per sentence form: two talkers, time fields with 0, 2 and 3 fraction
// digits, and one or five sentences a second.
TEST_F(ExternalGps, ReceiversOfEveryRmcFormSetTheClockAndTheStatusFollows) {
    struct Case {
        const char* talker;
        int fractionDigits;
        int perSecond;
    };
    // Equal to the delay of 0.1 s given to the receiver below.
    Settings().gpsMeanTimeBeforeGPRMC = 0.1;
    for (const Case& c : {Case{"GP", 3, 1}, Case{"GN", 0, 1}, Case{"GN", 2, 1}, Case{"GN", 3, 5}}) {
        SCOPED_TRACE(::testing::Message() << c.talker << " " << c.fractionDigits << " " << c.perSecond);
        // Sets the simulated clock back to its start for each form, so the receiver begins 2 s off
        // again and one step is due.
        UseSpeed(4);
        receiver = std::make_unique<test::TestGpsReceiver>(line, 2.0, 0.1);
        test::RmcOptions form;
        form.talker = c.talker;
        form.fractionDigits = c.fractionDigits;
        receiver->SetForm(form, c.perSecond);
        StartGps();
        // Four seconds' worth of sentences: 4 at one a second, 20 at five.
        WaitSentences(4 * c.perSecond);
        EXPECT_EQ(log.Count(kStep, kLogInformation), 1);
        ExpectFollowsReceiver(receiver->StationOffset());
        EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncFixOk);
        EXPECT_EQ(TimeSyncStatusText(), kStatus + "Satellite fix OK");
        // Thread, receiver and log are cleared in turn, because the next form expects exactly one
        // step in the log and a line with no other writer.
        StopGps();
        receiver.reset();
        log.Clear();
    }
}

// The correction must be tied to the second and not to the sentence, or a receiver that sends more
// often would move the clock faster.
TEST_F(ExternalGps, FiveSentencesASecondSlewTheClockOnceASecond) {
    Settings().gpsMeanTimeBeforeGPRMC = 0.05;
    test::UseSimulatedClock(10, "2026-05-01T10:00:00.000Z");
    receiver = std::make_unique<test::TestGpsReceiver>(line, -0.2, 0.05);
    test::RmcOptions form;
    form.talker = "GN";
    form.fractionDigits = 3;
    receiver->SetForm(form, 5);
    StartGps();
    // 25 sentences at five a second last about 5 s, so about 5 slews are due. A slew per sentence
    // would need 15 to go from 200 ms to 50 ms and break the upper bound.
    WaitSentences(25);
    EXPECT_EQ(log.Count(kStep) + log.Count(kSlewDown), 0);
    int slews = log.Count(kSlewUp, kLogInformation);
    EXPECT_GE(slews, 3);
    EXPECT_LE(slews, 7) << "not one a sentence";
    EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncFixOk);
}

TEST_F(ExternalGps, AReceiverWithAFixButNoUsableTimeIsNeverCalledSynchronised) {
    Start(10, 2.0);
    // The checksum is right and the status field reports a fix, so the four-digit time is the only
    // thing wrong with the sentence.
    receiver->SetSentence([](const TimeStamp&) { return test::NmeaSentence("GNRMC,1235,A,,,,,,,230394,,"); });
    Subscribe(TM_SYNC_STATUS, GpsThread(), CurrentThreadId(), 0);
    WaitSentences(6);
    const std::string why =
        "External GPS: No usable time in $GNRMC sentences (time field \"1235\" is neither hhmmss nor hhmmss.sss). "
        "The clock is not synchronized.";
    // Logged once, although six sentences had the same defect.
    EXPECT_EQ(log.Count(why, kLogWarning), 1);
    EXPECT_EQ(log.Count("External GPS: Satellite fix OK."), 0);
    EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncNoFix);
    EXPECT_EQ(TimeSyncStatusText(), kStatus + "No satellite fix");
    // Looks at the published values too, since a brief false status would be gone by the time
    // GetSyncStatus is asked.
    for (uintptr_t status : PublishedStatus()) EXPECT_NE(status, kSyncFixOk);
    EXPECT_NEAR(receiver->StationOffset(), 2.0, 0.01);
}

// The same receiver and pulses, through the parallel port or a kernel PPS device.
TEST_F(ExternalGps, PulsesOfEitherSourceSetTheClockAlike) {
    const std::string kernelDevice = "/dev/pps-test";
    // Set up before the thread starts, so the device is there when it opens its pulse source.
    SimulateKernelPps(kernelDevice);
    for (const std::string source : {"parallel", "/dev/pps-test"}) {
        SCOPED_TRACE(source);
        // Also starts the port manager in the round that uses the kernel device; the source
        // setting below decides which pulses the thread reads.
        UsePps();
        Settings().gpsPpsSource = source;
        Start(4, 2.0);
        if (source == "parallel") receiver->SetPulses(1);
        else receiver->SetKernelPulses(kernelDevice);
        WaitSentences(6);
        EXPECT_GE(log.CountPrefix("External GPS: Clock adjusted 2"), 1);
        // Half a second, as the receiver sends it, give or take a pulse or a sentence handled late.
        const std::string delay = "External GPS: Delay time from PPS until GPS starts sending $GPRMC sentence: ";
        int delays = 0;
        for (const auto& [text, level] : log.Lines()) {
            // The number follows directly after the prefix, and atoi stops at the first character
            // that isn't part of it. At speed 4 the allowance is 100 ms, so 400 to 600 passes.
            if (text.compare(0, delay.size(), delay) != 0) continue;
            ++delays;
            EXPECT_NEAR(std::atoi(text.c_str() + delay.size()), 500, LateAllowance() * 1000) << text;
        }
        // Without this, a log with no delay lines would pass the loop above unchecked.
        EXPECT_GE(delays, 1);
        EXPECT_EQ(log.Count(kStep) + log.Count(kSlewUp) + log.Count(kSlewDown), 0) << "the pulse needs no estimate";
        EXPECT_EQ(log.CountContaining("Not receiving PPS signal"), 0);
        ExpectFollowsReceiver(receiver->StationOffset(), 0.2);  // as with pulses on the port alone
        EXPECT_EQ(TimeSyncStatusText(), kStatus + "Satellite fix OK, PPS signal OK.");
        StopGps();
        receiver.reset();
        StopParallelPortManager();
        log.Clear();
    }
    EndSimulatedKernelPps(kernelDevice);
    // Settings() outlives the test, so the source is put back for those that follow.
    Settings().gpsPpsSource = "parallel";
}

TEST_F(ExternalGps, AMissingKernelPpsDeviceIsNamedAndTheSentenceSteersTheClock) {
    // Set by hand instead of through UsePps, as a kernel device needs no parallel-port manager.
    Settings().gpsUse1ppsSignal = 1;
    Settings().gpsPpsSource = "/nonexistent/pps0";
    Start(4, 2.0);
    const std::string missing =
        "External GPS: Not receiving PPS signal from /nonexistent/pps0. Switching to Non-PPS algorithm.";
    ASSERT_TRUE(log.WaitFor(missing, 10));
    WaitSentences(3);
    // The reason in brackets depends on the build: with kernel PPS support the system's error for
    // the missing path, without it a fixed text.
    EXPECT_EQ(log.Count(std::string("External GPS: Unable to open PPS device /nonexistent/pps0 (") +
                            (KernelPpsBuiltIn() ? "No such file or directory" :
                                                  "this build has no kernel PPS support (install pps-tools and build again)") +
                            ").",
                        kLogError),
              1);
    EXPECT_EQ(log.Count(missing, kLogWarning), 1);
    EXPECT_EQ(log.Count(kStep), 1);
    ExpectFollowsReceiver(receiver->StationOffset());
    EXPECT_EQ(TimeSyncStatusText(), kStatus + "Satellite fix OK, PPS signal missing.");
    Settings().gpsPpsSource = "parallel";
}

// Moves through three states of the daemon: not synchronised, following the receiver, and not
// answering. The thread hands over samples in each, and the clock must still be 2 s off at the
// end.
TEST_F(ExternalGps, WithChronyTheClockIsLeftToItAndTheStatusFollowsItsTracking) {
    const int unit = test::ChronySegmentReader::PrivateUnit();
    const std::string followsGps = "47505300,GPS,1,1777629600.1,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,16.0,Normal";
    const std::string unsynchronised = "00000000,,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,1.0,0.0,Not synchronised";
    Settings().gpsClockDiscipline = "chrony";
    Settings().gpsChronyShmUnit = static_cast<uint32_t>(unit);
    // Set before Start, so the thread's first question already gets this answer and not that of a
    // real chronyc.
    SetChronyTrackingCommand({"/bin/echo", unsynchronised});
    Start(10, 2.0);
    ASSERT_TRUE(log.WaitFor("External GPS: chrony does not keep the clock on the receiver's time (not synchronised).", 10));
    WaitSentences(3);
    EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncNoFix) << "a fix, but chrony does not follow it";
    EXPECT_EQ(TimeSyncStatusText(), kStatus + "No satellite fix");
    {
        test::ChronySegmentReader segment(unit);
        ASSERT_TRUE(segment.Attach());
        int count = segment.Count();
        WaitSentences(2);
        // A write adds 2 to the count, so a rise of at least 2 proves that a sample came in after
        // Attach.
        EXPECT_GE(segment.Count(), count + 2) << "every sentence a sample";
        EXPECT_EQ(segment.Count() % 2, 0);
        // The sample is the receiver's time less the station's, 2 s ahead.
        ExpectFollowsReceiver(segment.Offset() + 2.0);
        EXPECT_EQ(segment.Leap(), 0);

        // Changed while the thread runs; its next question gets the new answer, and the status
        // must follow without a restart.
        SetChronyTrackingCommand({"/bin/echo", followsGps});
        ASSERT_TRUE(log.WaitFor("External GPS: chrony keeps the clock on the receiver's time (GPS).", 10));
        EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncFixOk);
        EXPECT_EQ(TimeSyncStatusText(), kStatus + "Satellite fix OK");

        receiver->SetFix(false);
        WaitSentences(2);
        EXPECT_EQ(segment.Leap(), 3) << "no fix: the samples say so";

        // Without chronyc the receiver's word counts again; the thread never waits on it.
        SetChronyTrackingCommand({"/bin/sleep", "60"});
        ASSERT_TRUE(log.WaitFor("External GPS: Unable to ask chrony how it keeps the clock (/bin/sleep: no answer "
                                "within 3000 ms); the status follows the receiver.",
                                10));
        // The receiver still reports no fix here, so its own word gives the same status that
        // chrony's silence must not change.
        EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncNoFix);
        receiver->SetFix(true);
        ASSERT_TRUE(log.WaitFor("External GPS: Satellite fix OK.", 10, 2));
        EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncFixOk);
        EXPECT_EQ(log.Count(kStep) + log.CountPrefix("External GPS: Clock adjusted"), 0);
        EXPECT_NEAR(receiver->StationOffset(), 2.0, 0.01) << "the clock was never set";
        StopGps();
    }
    // Command and discipline are shared by the process and go back to their usual values here.
    SetChronyTrackingCommand({"chronyc", "-c", "tracking"});
    Settings().gpsClockDiscipline = "station";
}

// No receiver is started, since the test looks just at which simulated port the thread switches
// on.
TEST_F(ExternalGps, ThePulseComesFromPinTenOfTheNamedPort) {
    struct Case {
        const char* name;
        int port;
    };
    // Names are matched without regard to case, and a name that is neither of the two ports falls
    // back to port 1.
    for (const Case& c : {Case{"LPT2", 2}, Case{"lpt2", 2}, Case{"LPT3", 1}}) {
        SCOPED_TRACE(c.name);
        UsePps(c.name);
        test::UseSimulatedClock(10, "2026-05-01T10:00:00.000Z");
        StartGps();
        MessageRecord barrier;
        // The ping is answered once the thread serves messages, by which time it has reserved its
        // pin; checking straight after StartGps could be too early.
        SyncRequest(GpsThread(), TM_PING, barrier);
        EXPECT_TRUE(SimulatedLptInterruptEnabled(c.port));
        // With ports 1 and 2, 3 - port is the other one, which must be left alone.
        EXPECT_FALSE(SimulatedLptInterruptEnabled(3 - c.port));
        StopGps();
        EXPECT_FALSE(SimulatedLptIsOpen(c.port)) << "the pin is released when the thread ends";
        // UsePps starts the manager again in the next round.
        StopParallelPortManager();
    }
}

TEST_F(ExternalGps, WithoutPortsTheThreadStillServesAndTheRoleFollowsItsLife) {
    Settings().gpsSerialPort = "COM9";
    // COM9 is mapped to a path that doesn't exist, so opening it must fail.
    Settings().serialPorts["COM9"] = "/nonexistent/ttyGPS";
    Settings().gpsUse1ppsSignal = 1;  // and no parallel-port manager
    test::UseSimulatedClock(10, "2026-05-01T10:00:00.000Z");
    Settings().gpsSynchronization = 1;
    // With the setting on, this starts the thread; both failures are logged, yet the thread runs
    // and holds the time-source role.
    GpsAfterEditor();
    ASSERT_TRUE(GpsRunning());
    EXPECT_EQ(TimeSourceThread(), GpsThread());
    EXPECT_EQ(GetSyncStatus(GpsThread()), kSyncCommError);
    EXPECT_EQ(log.Count("External GPS: Unable to reserve pin 10 on LPT port.", kLogError), 1);
    EXPECT_EQ(log.Count("External GPS: Unable to open communication port COM9.", kLogError), 1);
    EXPECT_EQ(TimeSyncStatusText(), "Clock not synchronized: no data from External GPS  -  Status: Communication error");

    ThreadId first = GpsThread();
    GpsAtSystemStop();
    EXPECT_EQ(GpsThread(), first) << "Stop System leaves it while the setting is on";
    // Called again with the setting still on, it ends the old thread and starts another, which
    // shows as a new thread id.
    GpsAfterEditor();
    EXPECT_NE(GpsThread(), first) << "new settings take effect";
    EXPECT_EQ(TimeSourceThread(), GpsThread());

    Settings().gpsSynchronization = 0;
    // With the setting off the same call just ends the thread, and the role falls back to 0,
    // meaning no source.
    GpsAfterEditor();
    EXPECT_FALSE(GpsRunning());
    EXPECT_EQ(TimeSourceThread(), 0u);
    EXPECT_EQ(TimeSyncStatusText(), "System clock is NOT synchronized.");
    // Starting the system must respect the setting as well and leave the thread off.
    GpsAtSystemStart();
    EXPECT_FALSE(GpsRunning());
}

}  // namespace
}  // namespace tremora
