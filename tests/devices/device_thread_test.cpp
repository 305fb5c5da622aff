// The device-thread skeleton with a small driver of the test's own: a
// digitizer with a GPS that can hold the time-source role and whose line can
// be made to fall silent.
#include "devices/framework/device_thread.h"

#include <gtest/gtest.h>

#include "tests/devices/device_fixture.h"
#include "timesync/time_sync_status.h"

namespace tremora::test {
namespace {

// Set by the test thread and read by the reader on each pass, hence atomic. While true, the reader
// makes no blocks and reports silence instead.
std::atomic<bool> g_silent{false};
// While true, GpsReader keeps looping even after it has been told to stop, which imitates a read
// that hangs. GpsInterrupt clears it.
std::atomic<bool> g_ignoreRunFlag{false};

// The status bar callback may run on a device thread while the test reads the lines, so both sides
// take this lock.
std::mutex g_statusBarMutex;
std::vector<std::string> g_statusBar;

void GpsReader(ReaderContext& context) {
    ReaderFrame frame;
    StartReaderFrame(frame, context);
    while (ReaderShouldRun(frame) || g_ignoreRunFlag) {
        if (g_silent) {
            // Called on each silent pass, about 20 times in the 1000 ms the silence test waits.
            // That test expects a single comm-lost from all of them.
            ReportSilence(frame);
            ClockSleep(50);
            continue;
        }
        // Each channel's sample is its own number, so a test can tell channels apart:
        // samples[1][0] is 2.
        for (uint32_t c = 1; c <= 2; ++c) PutSample(NextBlockSlot(frame, c), 0, static_cast<int32_t>(c));
        StoreBlock(frame, ClockNowUtc(), StationTimeQuality(*context.sync), false);
        ClockSleep(200);
    }
}

std::string GpsName(const DeviceThreadState& device) {
    // The name is the last part of the directory. Without a slash, rfind gives npos, npos + 1
    // wraps to 0, and the whole string is used.
    return "GPS digitizer " + device.directory.substr(device.directory.rfind('/') + 1);
}

uint16_t GpsInfo(const DeviceThreadState&, DeviceInfo& info) {
    SetDeviceInfoText(info.manufacturer, "Test");
    SetDeviceInfoText(info.model, "GPS digitizer");
    info.sampleRate = 1;
    info.samplesPerBlock = 1;
    info.channelCount = 2;
    // Sized for one sample, so it has to change together with samplesPerBlock.
    info.slotSize = static_cast<uint16_t>(SampleBlockSize(1));
    info.blockDuration = 1000;
    // The ring length. The fast-reader test needs it well below kFastBlocks, and the silence test
    // needs it above the number of blocks it receives.
    info.slotCount = 60;
    return 2;
}

void GpsDecide(DeviceThreadState& device) {
    // The texts begin with a colon because they follow the device name, as in "GPS digitizer A:
    // Synchronizing system clock."
    TryBecomeTimeSource(device, ": System clock already synchronized", ": Synchronizing system clock.", 2);
}

void GpsInterrupt(DeviceThreadState&) { g_ignoreRunFlag = false; }

DeviceDriver MakeGpsDriver() {
    // A type of the table lends its code and record size, nothing else.
    const DeviceDriver& type = *FindDeviceType(500);
    DeviceDriver d;
    d.code = type.code;
    d.listText = type.listText;
    d.recordSize = type.recordSize;
    d.deviceName = GpsName;
    d.fillInfo = GpsInfo;
    d.decideTimeSource = GpsDecide;
    d.reader = GpsReader;
    d.interruptReader = GpsInterrupt;
    d.servesSyncStatus = true;
    // Longer than the 200 ms the reader sleeps between blocks, so an ordinary stop ends in time
    // and only g_ignoreRunFlag makes the reader miss it.
    d.stopTimeoutMs = 500;
    return d;
}
const DeviceDriver kGpsDriver = MakeGpsDriver();

// A block a second, stamped from the station clock or, like a digitizer with
// a clock of its own, one second after the block before.
std::atomic<bool> g_ownClock{false};

void SecondsReader(ReaderContext& context) {
    ReaderFrame frame;
    StartReaderFrame(frame, context);
    // The station clock is read once. From then on the stamp grows by 1000000 microseconds a
    // block, so setting the station clock later does not move it.
    int64_t own = ClockNowMicros();
    while (ReaderShouldRun(frame)) {
        ReaderPause(frame, 1000);
        // The stop can arrive during the pause; without this second check one more block would be
        // stored after it.
        if (!ReaderShouldRun(frame)) break;
        own += 1000000;
        for (uint32_t c = 1; c <= 2; ++c) PutSample(NextBlockSlot(frame, c), 0, static_cast<int32_t>(c));
        StoreBlock(frame, g_ownClock ? MicrosToTimeStamp(own) : ClockNowUtc(), StationTimeQuality(*context.sync), false);
    }
}

// The test driver without the time-source role, reading with its own reader.
DeviceDriver PlainDriver(decltype(DeviceDriver::reader) reader) {
    // Everything not changed below is kept, including the name, the block layout and GpsInterrupt,
    // which only clears a flag these readers never look at.
    DeviceDriver d = MakeGpsDriver();
    d.reader = reader;
    d.decideTimeSource = nullptr;
    d.servesSyncStatus = false;
    return d;
}
const DeviceDriver kSecondsDriver = PlainDriver(SecondsReader);

// Returns once the new thread has signalled that it is ready, so devices started one after another
// come up in that order. The time-source test depends on A being up before B.
ThreadId StartTestDevice(const std::string& name, const DeviceDriver& driver) {
    DeviceStart start;
    start.directory = DeviceDirectory(name);
    CreateDirectoryTree(start.directory);
    start.ready = CreateAutoResetEvent();
    // The start data is copied into the thread because the local ends with this function. The
    // driver is held by reference and must outlive the thread, which is why the drivers are
    // namespace-scope constants.
    ThreadId id = StartThread([start, &driver]() { RunDeviceThread(start, driver); });
    WaitEvent(start.ready);
    CloseEvent(start.ready);
    return id;
}
ThreadId StartGpsDevice(const std::string& name) { return StartTestDevice(name, kGpsDriver); }

class DeviceThreadTest : public DeviceTest {
protected:
    // Set in the constructor so that the clock is in place before SetUp creates the station. It
    // starts 30 seconds before midnight, so a longer run crosses into the next day.
    DeviceThreadTest() { UseSimulatedClock(20, "2024-06-30T23:59:30.000Z"); }
    void SetUp() override {
        station = std::make_unique<Station>();
        SetTimeSyncStatusBar([](const std::string& line) {
            std::lock_guard<std::mutex> lock(g_statusBarMutex);
            g_statusBar.push_back(line);
        });
        g_silent = false;
        g_ignoreRunFlag = false;
    }
    void TearDown() override {
        // Removed before the station goes, so lines announced during its shutdown are not
        // collected.
        SetTimeSyncStatusBar(nullptr);
        station.reset();
        DeviceTest::TearDown();
    }
    static std::vector<std::string> StatusBar() {
        // Hands out a copy made under the lock, so the caller can index it while other threads add
        // lines.
        std::lock_guard<std::mutex> lock(g_statusBarMutex);
        return g_statusBar;
    }
    static void Request(ThreadId thread, uint32_t message, MessageRecord& record) {
        // Records are reused between requests; clearing keeps an earlier status or code from
        // passing for the new answer.
        ClearRecord(record);
        SyncRequest(thread, message, record);
    }
    std::unique_ptr<Station> station;
};

TEST_F(DeviceThreadTest, FirstGpsDeviceTakesTheTimeSourceRoleAndTheSecondFollowsIt) {
    ThreadId first = StartGpsDevice("A");
    ThreadId second = StartGpsDevice("B");
    EXPECT_EQ(TimeSourceThread(), first);
    EXPECT_TRUE(station->log().Contains("GPS digitizer A: Synchronizing system clock.", kLogInformation));
    EXPECT_TRUE(station->log().Contains("GPS digitizer B: System clock already synchronized", kLogWarning));
    // Two devices have started but only one line was shown: the device that was refused the role
    // announces nothing.
    ASSERT_EQ(StatusBar().size(), 1u);
    EXPECT_EQ(StatusBar()[0], " Clock not synchronized: no data from GPS digitizer A  -  Status: Communication error");

    // Watching has to begin before the messages are posted, or the first status changes would be
    // missed.
    BlockConsumer sourceWatch(first);
    sourceWatch.Start();
    MessageRecord record;
    // The source's reader reports data and a fix: 2 -> 1 -> 0, each announced.
    PostThreadMessage(first, TM_COMM_OK, 0, 0);
    PostThreadMessage(first, TM_GPS_FIX_OK, 0, 0);
    // The request goes to the same thread as the two posted messages, so its answer is expected to
    // reflect both.
    Request(first, TM_GET_SYNC_STATUS, record);
    EXPECT_EQ(record.code, kSyncFixOk);

    BlockConsumer blocks(second);
    blocks.Start();
    Request(second, TM_START, record);
    ASSERT_EQ(record.status, 1u);
    ASSERT_TRUE(blocks.WaitForBlocks(2));
    EXPECT_EQ(blocks.Blocks()[0].header.timeQuality, 2) << "the source has a fix";
    EXPECT_EQ(blocks.Blocks()[0].samples[1][0], 2);

    PostThreadMessage(first, TM_GPS_FIX_LOST, 0, 0);
    Request(first, TM_GET_SYNC_STATUS, record);
    EXPECT_EQ(record.code, kSyncNoFix);
    PostThreadMessage(first, TM_COMM_LOST, 0, 0);
    Request(first, TM_GET_SYNC_STATUS, record);
    EXPECT_EQ(record.code, kSyncCommError);
    // The next block may already have been stamped with the old quality, so it is skipped. With 4
    // blocks received, seen is 5, the test waits for 6 and checks blocks[5], not blocks[4].
    size_t seen = blocks.Blocks().size() + 1;
    ASSERT_TRUE(blocks.WaitForBlocks(seen + 1));
    EXPECT_EQ(blocks.Blocks()[seen].header.timeQuality, 3) << "the source does not communicate";

    sourceWatch.Settle();
    // In order: data, fix, fix lost, data lost. The initial state came before the watch and is not
    // in the list.
    EXPECT_EQ(sourceWatch.syncStatus(), (std::vector<uint8_t>{1, 0, 1, 2}));
    EXPECT_TRUE(station->log().Contains("GPS digitizer A: Satellite fix lost.", kLogWarning));
    EXPECT_TRUE(station->log().Contains("GPS digitizer A: Not receiving data.", kLogWarning));
    // The line from the start plus one for each of the four changes, so index 2 is the line for
    // the fix.
    EXPECT_EQ(StatusBar().size(), 5u) << "every announcement is shown";
    EXPECT_EQ(StatusBar()[2], " Time synchronized by GPS digitizer A  -  Status: Satellite fix OK");
    EXPECT_EQ(StatusBar().back(), " Clock not synchronized: no data from GPS digitizer A  -  Status: Communication error");

    // The source ends: the role is free again.
    EndDevice(first);
    EXPECT_EQ(TimeSourceThread(), 0u);
    EXPECT_EQ(TimeSyncStatusText().find("GPS digitizer A"), std::string::npos) << "its line is gone";
    EndDevice(second);
    EXPECT_EQ(RegistryCount(), 0u);
}

// A clock set ahead and back moves the blocks stamped from it: the block after
// each jump is a discontinuity, and no loss is told. Blocks a digitizer
// stamped go on as before.
TEST_F(DeviceThreadTest, BlocksStampedFromAClockThatWasSetAreADiscontinuity) {
    for (bool ownClock : {false, true}) {
        SCOPED_TRACE(ownClock ? "the digitizer's clock" : "the station clock");
        g_ownClock = ownClock;
        ThreadId device = StartTestDevice(ownClock ? "own" : "station", kSecondsDriver);
        // Declared outside the inner scope so that the copied blocks remain after the consumer is
        // gone.
        std::vector<ReceivedBlock> blocks;
        {
            BlockConsumer consumer(device);
            consumer.Start();
            MessageRecord record;
            Request(device, TM_START, record);
            ASSERT_TRUE(consumer.WaitForBlocks(2));
            // A failed ASSERT inside the helper only leaves the helper; this wrapper ends the test
            // as well.
            ASSERT_NO_FATAL_FAILURE(SetClockAheadAndBack(consumer));
            EndDevice(device);
            blocks = consumer.Blocks();
        }
        // One jump ahead and one back make two for station stamps. Stamps counted by the reader
        // itself show none.
        EXPECT_EQ(JumpsBetweenBlocks(blocks).size(), ownClock ? 0u : 2u);
        EXPECT_FALSE(station->log().Contains("Data have been lost!"));
    }
}

TEST_F(DeviceThreadTest, SilenceGivesOneCommLostThenOneCommOkAndADiscontinuity) {
    ThreadId device = StartGpsDevice("A");
    BlockConsumer consumer(device);
    consumer.Start();
    MessageRecord record;
    Request(device, TM_START, record);
    ASSERT_TRUE(consumer.WaitForBlocks(3));
    Request(device, TM_CONFIGURE, record);
    EXPECT_EQ(record.status, 1u) << "no editor while acquiring, and no refusal either";

    g_silent = true;
    ClockSleep(1000);  // many time-outs of the reader
    consumer.Settle();
    // Taken after settling, so it is also the index of the first block after the silence: with 8
    // blocks received, blocks[8] carries the discontinuity and blocks[9] does not.
    size_t before = consumer.Blocks().size();
    g_silent = false;
    ASSERT_TRUE(consumer.WaitForBlocks(before + 2));
    consumer.Settle();
    EXPECT_EQ(consumer.commLost(), 1);
    EXPECT_EQ(consumer.commOk(), 2) << "the first block, and the first after the silence";
    std::vector<ReceivedBlock> blocks = consumer.Blocks();
    EXPECT_EQ(blocks[0].header.discontinuity, 1u);
    EXPECT_EQ(blocks[1].header.discontinuity, 0u);
    EXPECT_EQ(blocks[before].header.discontinuity, 1u);
    EXPECT_EQ(blocks[before + 1].header.discontinuity, 0u);
    // Silence uses up no slot, so the numbering runs on across the gap. Slot equals index only
    // while fewer than 61 blocks have arrived.
    for (size_t k = 0; k < blocks.size(); ++k) EXPECT_EQ(blocks[k].header.slot, k) << k;
    EXPECT_EQ(station->log().Count("GPS digitizer A: Not receiving data."), 1u);
    EXPECT_EQ(station->log().Count("GPS digitizer A: Receiving data."), 2u);

    // A TM_QUIT while acquiring is ignored: the controller always stops first.
    PostThreadMessage(device, TM_QUIT, 0, 0);
    // An answer here shows that the thread is still serving its queue after the TM_QUIT.
    Request(device, TM_GET_DEVICE_NAME, record);
    EXPECT_STREQ(record.text, "GPS digitizer A");
    EndDevice(device);
}

TEST_F(DeviceThreadTest, AReaderThatMissesTheStopTimeIsInterrupted) {
    ThreadId device = StartGpsDevice("A");
    BlockConsumer consumer(device);
    consumer.Start();
    MessageRecord record;
    Request(device, TM_START, record);
    ASSERT_TRUE(consumer.WaitForBlocks(1));
    // Set only after a block has arrived, so the reader is certainly in its loop when the stop
    // comes.
    g_ignoreRunFlag = true;
    Request(device, TM_STOP, record);
    EXPECT_FALSE(g_ignoreRunFlag) << "the driver was asked to cancel the read";
    EXPECT_FALSE(station->log().Contains("Reader did not stop"));
    // Stopped: a new start gives a fresh reader.
    Request(device, TM_START, record);
    EXPECT_EQ(record.status, 1u);
    EndDevice(device);
}

// A reader that makes its blocks as fast as it can, each carrying its number.
std::atomic<uint32_t> g_made{0};
// More than twice the 60 slots, so the ring wraps: block 60 reuses the slot of block 0, and block
// 120 uses it a third time.
constexpr uint32_t kFastBlocks = 150;

void FastReader(ReaderContext& context) {
    ReaderFrame frame;
    StartReaderFrame(frame, context);
    for (uint32_t n = 0; n < kFastBlocks && ReaderShouldRun(frame); ++n) {
        for (uint32_t c = 1; c <= 2; ++c) PutSample(NextBlockSlot(frame, c), 0, static_cast<int32_t>(n));
        // Counted once the samples are written and before the block is stored. A reader held back
        // while asking for slot 61 therefore leaves the count at 60.
        g_made = n + 1;
        StoreBlock(frame, ClockNowUtc(), 2, false);
    }
    while (ReaderShouldRun(frame)) ReaderPause(frame, 1000);
}

const DeviceDriver kFastDriver = PlainDriver(FastReader);

// A subscriber that cannot keep up holds the reader back: no slot is written
// again before its block was published, so every block arrives as it was made.
TEST_F(DeviceThreadTest, AReaderWaitsForItsOldestSlotInsteadOfOverwritingABlockNotYetPublished) {
    ThreadId device = StartTestDevice("A", kFastDriver);
    MessageRecord record;
    Request(device, TM_GET_DEVICE_INFO, record);
    // Copied because the record is cleared and reused by the next request.
    const DeviceInfo info = *static_cast<const DeviceInfo*>(record.data);

    // The test thread needs a thread id of its own to subscribe with; EndCurrentThreadQueue gives
    // it up at the end.
    ThreadId self = AdoptCurrentThread();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    std::vector<int32_t> numbers;
    SubscribeDirect(TM_DATA, device, self,
                    std::make_shared<const DirectReceiver>([&](const Message& m) {
                        std::unique_lock<std::mutex> lock(mutex);
                        // Waiting here blocks whichever thread delivers the block, which is what
                        // makes this subscriber slow. The mutex is released meanwhile, so the test
                        // can change held.
                        changed.wait(lock, [&] { return !held; });  // the first block waits for the test
                        // Read from the ring at delivery, not from a copy. If the reader had
                        // overwritten slot 0, the first number would be 60 instead of 0.
                        numbers.push_back(GetSample(BlockAddress(&info, 2, BlockSlot(m)), 0));
                        changed.notify_all();
                    }));
    g_made = 0;
    Request(device, TM_START, record);
    ASSERT_EQ(record.status, 1u);
    // Gives up after 30000 sleeps of 10 ms, so a stuck reader fails the check below instead of
    // hanging the test.
    for (int i = 0; i < 30000 && g_made < info.slotCount; ++i) ClockSleep(10);
    ClockSleep(500);  // time enough to overwrite the whole ring
    EXPECT_EQ(g_made.load(), info.slotCount) << "made while the first block was still being published";
    {
        std::unique_lock<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
        // The wait releases the mutex, so the receiver can append. The limit is in real seconds,
        // not station clock time.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(15), [&] { return numbers.size() == kFastBlocks; }));
    }
    for (uint32_t n = 0; n < kFastBlocks; ++n) ASSERT_EQ(numbers[n], static_cast<int32_t>(n)) << n;
    Request(device, TM_STOP, record);
    // The receiver refers to locals of this test, so the subscription has to end before they do.
    Unsubscribe(TM_DATA, device, self, 0);
    EndDevice(device);
    EndCurrentThreadQueue();
}

}  // namespace
}  // namespace tremora::test
