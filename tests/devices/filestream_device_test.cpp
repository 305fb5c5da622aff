// The file-stream device end to end: device thread, reader and a consumer
// subscribed to it, on a simulated clock running 20 times faster.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "core/files.h"
#include "core/health.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/registry.h"
#include "core/settings.h"
#include "devices/filestream/filestream_config.h"
#include "devices/framework/device_cli.h"
#include "devices/framework/device_table.h"
#include "devices/framework/sample_block.h"
#include "platform/clock.h"
#include "tests/devices/device_consumer.h"
#include "tests/devices/filestream_fixture.h"
#include "tests/support/station.h"

namespace tremora {
namespace {

using filestream_test::MakeTestFile;
using filestream_test::ScratchDir;
using filestream_test::TestHeader;
using filestream_test::TestSample;
using filestream_test::TestSamples;

// The simulated clock starts here, and file times are chosen around it: with the default maximum
// age of five minutes, a file has to end after about 9:55:30 to be kept.
constexpr const char* kClockStart = "2024-03-01T10:00:30.000Z";
TimeStamp At(int hour, int minute, int second = 0, int millisecond = 0) {
    return MakeTime(2024, 3, 1, hour, minute, second, millisecond);
}

using test::Consumer;
using test::Received;

// Channels and rate are stored in one byte each, so both must stay below 256.
FileStreamConfig Config(const std::string& incoming, int channels, int rate) {
    FileStreamConfig c;
    c.directory = incoming;
    c.channels = static_cast<uint8_t>(channels);
    c.rate = static_cast<uint8_t>(rate);
    return c;
}

// Writes the device's directory and device.cnf as an addition would and starts its thread.
ThreadId StartDevice(const FileStreamConfig& config) {
    std::string dir = DeviceDirectory(FileStreamDeviceName(config.directory));
    CreateDirectoryTree(dir);
    uint8_t record[kFileStreamConfigSize];
    EncodeFileStreamConfig(config, record);
    WriteWholeFile(JoinPath(dir, "device.cnf"), record, sizeof record);
    LoadDevices();
    uint8_t index;
    if (!FindDevice(FileStreamDeviceName(config.directory), index)) return 0;
    // The thread is created but does not acquire until it gets TM_START, which leaves the caller
    // time to attach a consumer.
    return CreateDeviceThread(index, false);
}

// The stop is answered before the quit is posted. Waiting for the thread to go keeps it from using
// a directory or a station that the test is about to remove.
void EndDevice(ThreadId device) {
    MessageRecord record;
    SyncRequest(device, TM_STOP, record);
    PostThreadMessage(device, TM_QUIT, 0, 0);
    WaitThreadGone(device, 10);
}

// The test thread owns a queue; each test is its own process.
struct DeviceTest : ::testing::Test {
    // Held by pointer because it must be built after the clock is switched and destroyed before
    // the thread's queue ends.
    std::unique_ptr<test::Station> station;
    ScratchDir incoming;
    Consumer consumer;
    ThreadId device = 0;

    void SetUp() override {
        test::UseSimulatedClock(20, kClockStart);
        station = std::make_unique<test::Station>();
        consumer.self = AdoptCurrentThread();
    }
    void TearDown() override {
        // The device thread uses the station's log and messages, so it ends first; the queue goes
        // last. A device still 0 means that Start was not used or failed.
        if (device) EndDevice(device);
        station.reset();
        EndCurrentThreadQueue();
    }
    void Start(const FileStreamConfig& config) {
        device = StartDevice(config);
        ASSERT_NE(device, 0u);
        // Attaching before TM_START makes sure that the first messages and blocks are not missed.
        consumer.Attach(device);
        MessageRecord record;
        ASSERT_EQ(SyncRequest(device, TM_START, record), 1u);
    }
    std::string Name() const { return FileStreamDeviceName(incoming.path()); }
    bool UntilEmpty() {
        // A finished file leaves neither InProcess.dat nor Tremora.sts behind, so an empty
        // directory means that all files have been used up.
        return consumer.Until([&] { return incoming.Names().empty(); });
    }
};

TEST_F(DeviceTest, FilesReachTheConsumerOldestFirstWithTheirSamplesTimeAndQuality) {
    const int channels = 3, rate = 50;
    FileStreamConfig config = Config(incoming.path(), channels, rate);
    config.timeCorrection = 0.5;
    // The file of 9:55:00 ends at 9:55:03, which is 5 minutes 27 seconds before the clock's start;
    // the default of 5 minutes would delete it.
    config.maxAge = 10;
    // The files are written out of time order, so the expected tags 3, 1, 2 show that the start
    // time decides, not the order of creation.
    MakeTestFile(incoming.path(), TestHeader(At(10, 0), channels, rate, 3), 1);
    MakeTestFile(incoming.path(), TestHeader(At(10, 5), channels, rate, 3), 2);
    MakeTestFile(incoming.path(), TestHeader(At(9, 55), channels, rate, 3, '0'), 3);
    Start(config);
    ASSERT_TRUE(consumer.UntilBlocks(9));
    ASSERT_TRUE(UntilEmpty());  // consumed files and their status file are gone
    consumer.For(3000);
    ASSERT_EQ(consumer.blocks.size(), 9u);  // each second once

    EXPECT_EQ(consumer.info->sampleRate, rate);
    EXPECT_EQ(consumer.info->channelCount, channels);
    const struct {
        int tag;
        TimeStamp start;
    } files[] = {{3, At(9, 55)}, {1, At(10, 0)}, {2, At(10, 5)}};
    // Nine blocks make three files of three seconds: block 7 is file 7 / 3 = 2, second 7 % 3 = 1,
    // so tag 2 at 10:05:01 plus the correction.
    for (int k = 0; k < 9; ++k) {
        const Received& r = consumer.blocks[k];
        const int tag = files[k / 3].tag, s = k % 3;
        for (int c = 0; c < channels; ++c) {
            const SampleBlock& h = r.headers[c];
            TimeStamp corrected = PlusSeconds(files[k / 3].start, s);
            corrected.millisecond = 500;
            EXPECT_EQ(CompareTime(h.time, corrected), 0) << k;
            EXPECT_EQ(h.timeQuality, tag == 3 ? kTimeQualityNoFix : kTimeQualitySynchronised) << k;
            EXPECT_EQ(h.gap, 0u);
            // The files do not continue each other: the first block of each later file says so.
            EXPECT_EQ(h.discontinuity, k == 3 || k == 6 ? 1u : 0u) << k;
            for (int i = 0; i < rate; ++i) ASSERT_EQ(r.samples[c][i], TestSample(tag, s, c, i)) << k << " " << c;
        }
    }
    EXPECT_EQ(consumer.Count(TM_DATA_LOST), 2u);
    EXPECT_EQ(consumer.Count(TM_COMM_OK), 1u);
}

// Seconds of the one-channel 60-second test file delivered, as indices into it.
std::vector<int> SecondIndices(const std::vector<Received>& blocks) {
    std::vector<int> indices;
    // The second is read back from the sample's ten-thousands, and the remainder by 100 drops what
    // lies above: 290000 / 10000 % 100 = 29.
    for (const Received& r : blocks) indices.push_back(r.samples[0][0] / 10000 % 100);
    return indices;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

TEST_F(DeviceTest, AStopAfterHalfAFileResumesWithTheNextSecond) {
    FileStreamConfig config = Config(incoming.path(), 1, 40);
    MakeTestFile(incoming.path(), TestHeader(At(10, 0), 1, 40, 60), 0);
    Start(config);
    ASSERT_TRUE(consumer.UntilBlocks(30));
    MessageRecord record;
    // The reader may already hold the next second, so the stop can leave 30 or 31 blocks, and the
    // count is taken after a wait.
    SyncRequest(device, TM_STOP, record);
    consumer.For(3000);  // a second read before the stop still arrives
    size_t before = consumer.blocks.size();
    EXPECT_LT(before, 32u);
    // The half-read file and the status file stay behind; together they carry the place to go on
    // from.
    EXPECT_TRUE(FileExists(incoming.path(), "InProcess.dat"));
    EXPECT_TRUE(FileExists(incoming.path(), "Tremora.sts"));

    ASSERT_EQ(SyncRequest(device, TM_START, record), 1u);
    ASSERT_TRUE(consumer.UntilBlocks(60));
    ASSERT_TRUE(UntilEmpty());
    consumer.For(2000);
    EXPECT_EQ(SecondIndices(consumer.blocks), Range(0, 59));
    EXPECT_EQ(CompareTime(consumer.blocks[before].headers[0].time, At(10, 0, static_cast<int>(before))), 0);
    EXPECT_EQ(consumer.Count(TM_DATA_LOST), 0u);
}

TEST(FileStreamDeviceCrash, AKilledStationResumesWithTheNextSecond) {
    // The fixture is not used here, since its station and threads would already exist when the
    // process forks.
    test::TempDir root;
    std::string incoming = root.Sub("Incoming");
    CreateDirectoryTree(incoming);
    MakeTestFile(incoming, TestHeader(At(10, 0), 1, 40, 60), 0);
    FileStreamConfig config = Config(incoming, 1, 40);
    // Both processes run a station in the same directory, one after the other.
    auto runStation = [&](Consumer& consumer, ThreadId& device) {
        // Sets up by hand what the fixture does: clock, settings, startup check and registry, then
        // this thread's queue and the device. The settings stay in the same root, so the second
        // run works on the directories that the first one left.
        test::UseSimulatedClock(20, kClockStart);
        std::string settings = test::MakeStationSettings(root.path());
        SetSettingsPath(settings);
        LoadDefaultSettings(Settings());
        std::vector<std::string> failures;
        RunStartupCheck(Settings(), settings, failures);
        StartThreadRegistry();
        consumer.self = AdoptCurrentThread();
        device = StartDevice(config);
        consumer.Attach(device);
        MessageRecord record;
        SyncRequest(device, TM_START, record);
    };

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // A fork copies just the calling thread, so it has to happen before any station thread is
    // started; each side then builds its own station.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        Consumer consumer;
        ThreadId device;
        runStation(consumer, device);
        // The condition is used for its side effect and stays false, so the wait ends by the kill
        // or the deadline. Each call that finds blocks passes on the first sample of the newest
        // one and empties the list.
        consumer.Until([&] {
            if (!consumer.blocks.empty()) {
                int32_t first = consumer.blocks.back().samples[0][0];
                if (::write(pipeFds[1], &first, sizeof first) != sizeof first) ::_exit(3);
                consumer.blocks.clear();
                // SIGKILL cannot be caught, so no stop, destructor or flush runs. The sample of
                // second 29 was written to the pipe beforehand, so the parent still receives it.
                if (first / 10000 % 100 == 29) ::kill(::getpid(), SIGKILL);
            }
            return false;
        });
        ::_exit(2);  // the deadline passed without 30 seconds
    }
    ::close(pipeFds[1]);
    // With the parent's own write end closed, read returns 0 once the child is dead, which ends
    // the loop below.
    std::vector<int> delivered;
    int32_t first;
    while (::read(pipeFds[0], &first, sizeof first) == sizeof first) delivered.push_back(first / 10000 % 100);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A death by signal tells the planned kill apart from the exit codes 2 for the deadline and 3
    // for a failed write.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(delivered, Range(0, 29));

    Consumer consumer;
    ThreadId device = 0;
    runStation(consumer, device);
    ASSERT_TRUE(consumer.UntilBlocks(30));
    consumer.For(2000);
    EXPECT_EQ(SecondIndices(consumer.blocks), Range(30, 59));
    EXPECT_EQ(CompareTime(consumer.blocks[0].headers[0].time, At(10, 0, 30)), 0);
    EndDevice(device);
    StopThreadRegistry();
    EndCurrentThreadQueue();
}

// The file is set aside under its own name with ".bad", so that the next
// start reads the files after it.
TEST_F(DeviceTest, AMismatchStopsAcquisitionAndSetsTheFileAside) {
    // Each file differs from the setup of 3 channels at 50 in one value, first in the channel
    // count, then in the rate.
    const struct {
        int channels, rate;
    } files[] = {{2, 50}, {3, 100}};
    for (const auto& f : files) {
        ScratchDir dir;
        std::string path = MakeTestFile(dir.path(), TestHeader(At(10, 0), f.channels, f.rate, 2), 1);
        ThreadId mismatched = StartDevice(Config(dir.path(), 3, 50));
        MessageRecord record;
        // The start itself succeeds; the mismatch is found later, when the reader comes to the
        // file.
        ASSERT_EQ(SyncRequest(mismatched, TM_START, record), 1u);
        std::string line = FileStreamDeviceName(dir.path()) +
                           ": NumberOfChannels and/or SampleRate mismatch detected between driver setup and TFS "
                           "file! Operation halted.";
        ASSERT_TRUE(station->log().WaitFor(line, 5));
        consumer.For(5000);  // a running reader would find the file again every pass
        EXPECT_EQ(station->log().Count(line), 1u);
        EXPECT_TRUE(station->log().Contains(line, kLogError));
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_TRUE(station->log().Contains(FileStreamDeviceName(dir.path()) + ": The TFS file '" + name + "' holds " +
                                                std::to_string(f.channels) + " channel(s) at " +
                                                std::to_string(f.rate) +
                                                " samples per second; the device is set up for 3 at 50. It has been "
                                                "set aside as '" + name + ".bad'.",
                                            kLogWarning));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{name + ".bad"});
        ComponentHealth health;
        // The state is polled because it may change a little after the log line. The device writes
        // its answer into health through the data pointer.
        ASSERT_TRUE(consumer.Until([&] {
            MessageRecord ask;
            ask.data = &health;
            SyncRequest(mismatched, TM_GET_HEALTH, ask);
            return health.state == HealthState::Halted;
        }));
        EXPECT_NE(health.reason.find("mismatch"), std::string::npos);
        EXPECT_NE(health.reason.find(path), std::string::npos);
        // The next start goes on with the next file.
        std::string next = MakeTestFile(dir.path(), TestHeader(At(10, 1), 3, 50, 1), 2);
        ASSERT_EQ(SyncRequest(mismatched, TM_START, record), 1u);
        EXPECT_TRUE(consumer.Until([&] { return !PathExists(next); }));
        EXPECT_EQ(station->log().Count(line), 1u);
        EndDevice(mismatched);
    }
}

TEST_F(DeviceTest, TroubleWithTheDirectoryIsLoggedAndNoSecondTakenIsLost) {
    const std::string prefix = FileStreamDeviceName(incoming.path()) + ": ";
    // The status file cannot be replaced or deleted: every second still arrives.
    ASSERT_TRUE(CreateDirectoryTree(incoming.Sub("Tremora.sts/blocked")));
    // The directory named Tremora.sts has an entry in it, so a file cannot take its place and it
    // cannot be deleted like a file.
    MakeTestFile(incoming.path(), TestHeader(At(10, 0), 1, 40, 3), 1);
    Start(Config(incoming.path(), 1, 40));
    ASSERT_TRUE(consumer.UntilBlocks(3));
    EXPECT_EQ(SecondIndices(consumer.blocks), Range(0, 2));
    EXPECT_TRUE(station->log().WaitFor(prefix + "Unable to delete the 'Tremora.sts' status file!", 5));
    // Three seconds give two failed writes, since after the last second the status file is to be
    // deleted instead.
    EXPECT_EQ(station->log().Count(prefix + "Unable to write to the 'Tremora.sts' status file!"), 2u);
    EXPECT_TRUE(station->log().Contains(prefix + "Unable to write to the 'Tremora.sts' status file!", kLogError));
    EXPECT_FALSE(FileExists(incoming.path(), "InProcess.dat"));

    // Nothing can be renamed to InProcess.dat: acquisition stops and the file stays.
    ASSERT_TRUE(CreateDirectoryTree(incoming.Sub("InProcess.dat")));
    // InProcess.dat must exist as a directory before this file appears, because the reader is
    // still running and could otherwise rename the file at once.
    std::string waiting = MakeTestFile(incoming.path(), TestHeader(At(10, 1), 1, 40, 3), 2);
    const std::string halted = prefix + "Unable to rename an TFS file in data directory! Operation halted.";
    ASSERT_TRUE(station->log().WaitFor(halted, 5));
    consumer.For(5000);
    EXPECT_EQ(station->log().Count(halted), 1u);
    EXPECT_TRUE(PathExists(waiting));
    EXPECT_EQ(consumer.blocks.size(), 3u);
}

TEST_F(DeviceTest, AChannelSecondWithoutDataIsAGapBlock) {
    FileStreamConfig config = Config(incoming.path(), 2, 40);
    TfsHeader h = TestHeader(At(10, 0), 2, 40, 2);
    std::vector<int32_t> samples = TestSamples(h, 1);
    // Samples lie by second, then channel: (1 * 2 + 1) * 40 = 120 is the first sample of that
    // second and channel. The mark in this one sample makes the whole 40-sample block a gap of
    // zeros.
    samples[(1 * 2 + 1) * 40] = kTfsNoData;  // second 1, channel 2
    std::string error;
    ASSERT_NE(WriteTfsFile(incoming.path(), h, samples, error), "") << error;
    Start(config);
    ASSERT_TRUE(consumer.UntilBlocks(2));
    const Received& r = consumer.blocks[1];
    EXPECT_EQ(r.headers[0].gap, 0u);
    EXPECT_EQ(r.samples[0][5], TestSample(1, 1, 0, 5));
    EXPECT_EQ(r.headers[1].gap, 1u);
    EXPECT_EQ(r.samples[1], std::vector<int32_t>(40, 0));
    EXPECT_EQ(consumer.blocks[0].headers[1].gap, 0u);
}

TEST_F(DeviceTest, OnlyAMissingSecondBetweenFilesIsLostData) {
    FileStreamConfig config = Config(incoming.path(), 1, 40);
    config.timeCorrection = 0.5;
    MakeTestFile(incoming.path(), TestHeader(At(10, 0, 0), 1, 40, 3), 1);
    MakeTestFile(incoming.path(), TestHeader(At(10, 0, 3), 1, 40, 3), 2);
    MakeTestFile(incoming.path(), TestHeader(At(10, 0, 7), 1, 40, 2), 3);  // 10:00:06 is missing
    Start(config);
    ASSERT_TRUE(consumer.UntilBlocks(8));
    consumer.For(2000);
    ASSERT_EQ(consumer.blocks.size(), 8u);
    EXPECT_EQ(consumer.Count(TM_DATA_LOST), 1u);
    // Reported with the first block after the hole.
    std::vector<uint32_t> data;
    // Other messages such as TM_COMM_OK are left out so that positions can be counted: six TM_DATA
    // at 0 to 5, then TM_DATA_LOST at 6 before the seventh block.
    for (uint32_t m : consumer.messages)
        if (m == TM_DATA || m == TM_DATA_LOST) data.push_back(m);
    EXPECT_EQ(data[6], TM_DATA_LOST);
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(consumer.blocks[k].headers[0].discontinuity, k == 6 ? 1u : 0u) << k;
    EXPECT_EQ(CompareTime(consumer.blocks[6].headers[0].time, At(10, 0, 7, 500)), 0);
    EXPECT_EQ(station->log().Count(Name() + ": Data have been lost!"), 1u);
}

TEST_F(DeviceTest, OldFilesAreDeletedAtStartAsLostData) {
    FileStreamConfig config = Config(incoming.path(), 1, 40);  // maximum age 5 minutes
    // Age counts from a file's end. The limit is 10:00:30 less 5 minutes, 9:55:30: the first file
    // ended at 9:54:30 and goes, the second starts before the limit but ends after it and stays.
    MakeTestFile(incoming.path(), TestHeader(At(9, 54), 1, 40, 30), 1);  // ended 9:54:30
    MakeTestFile(incoming.path(), TestHeader(At(9, 55), 1, 40, 60), 2);  // ends 9:56:00
    Start(config);
    ASSERT_TRUE(consumer.UntilBlocks(1));
    EXPECT_TRUE(station->log().Contains(
        Name() + ": 1 old TFS file(s) was deleted from '" + incoming.path() + "'. Data has been lost!", kLogWarning));
    // Deletion marks even the first block delivered as a discontinuity, although no file was read
    // before it.
    EXPECT_EQ(consumer.blocks[0].headers[0].discontinuity, 1u);
    EXPECT_EQ(CompareTime(consumer.blocks[0].headers[0].time, At(9, 55)), 0);
    EXPECT_EQ(consumer.Count(TM_DATA_LOST), 1u);
}

TEST_F(DeviceTest, SilenceLongerThanTheReadTimeoutIsOneCommLost) {
    FileStreamConfig config = Config(incoming.path(), 1, 40);  // read timeout 10 s
    MakeTestFile(incoming.path(), TestHeader(At(10, 0), 1, 40, 2), 1);
    Start(config);
    ASSERT_TRUE(consumer.UntilBlocks(2));
    ASSERT_TRUE(consumer.Until([&] { return consumer.Count(TM_COMM_LOST) > 0; }));
    consumer.For(30000);
    EXPECT_EQ(consumer.Count(TM_COMM_LOST), 1u);
    EXPECT_EQ(station->log().Count(Name() + ": Not receiving data."), 1u);
    MakeTestFile(incoming.path(), TestHeader(At(10, 1), 1, 40, 1), 2);
    ASSERT_TRUE(consumer.UntilBlocks(3));
    // The return of data is announced first; the hole between 10:00:02 and 10:01:00 is then
    // reported ahead of its block.
    EXPECT_EQ(consumer.messages, (std::vector<uint32_t>{TM_COMM_OK, TM_DATA, TM_DATA, TM_COMM_LOST, TM_COMM_OK,
                                                        TM_DATA_LOST, TM_DATA}));
}

TEST_F(DeviceTest, AddedThroughTheEditorFormWithItsInformation) {
    std::string directory = incoming.Sub("in");
    // The first argument is the device type, the rest go into the editor form; the trailing slash
    // is removed before the device is named and stored.
    ASSERT_EQ(ConfigAddDevice({"15", "directory=" + directory + "/", "channels=2", "rate=200", "correction=0.25"}), 0);
    EXPECT_TRUE(DirectoryExists(directory));
    uint8_t index;
    ASSERT_TRUE(FindDevice(FileStreamDeviceName(directory), index));
    EXPECT_EQ(Devices().entries[index].type, 15);
    EXPECT_EQ(Devices().entries[index].channels, 2);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(JoinPath(DeviceDirectory(FileStreamDeviceName(directory)), "device.cnf"), bytes));
    ASSERT_EQ(bytes.size(), kFileStreamConfigSize);
    FileStreamConfig stored = DecodeFileStreamConfig(bytes.data());
    EXPECT_EQ(stored.directory, directory);
    EXPECT_EQ(stored.rate, 200);
    EXPECT_EQ(stored.timeCorrection, 0.25);

    // Created with true, the thread is asked for its information without ever getting TM_START.
    ThreadId info = CreateDeviceThread(index, true);
    MessageRecord record;
    SyncRequest(info, TM_GET_DEVICE_INFO, record);
    const DeviceInfo* d = static_cast<const DeviceInfo*>(record.data);
    EXPECT_STREQ(d->manufacturer, "N/A");
    EXPECT_STREQ(d->model, "Tremora File Stream");
    EXPECT_EQ(d->sampleRate, 200);
    EXPECT_EQ(d->samplesPerBlock, 200);
    EXPECT_EQ(d->channelCount, 2);
    // 43 + 4 * 200 = 843 bytes: a fixed part of 43 and four bytes a sample.
    EXPECT_EQ(d->slotSize, 843);
    EXPECT_EQ(d->blockDuration, 1000);
    EXPECT_EQ(d->slotCount, 60);
    // There is one ring for each channel in use; with two channels the entry at index 2 stays
    // null.
    EXPECT_NE(d->rings[1], nullptr);
    EXPECT_EQ(d->rings[2], nullptr);
    SyncRequest(info, TM_GET_RESOURCES, record);
    EXPECT_STREQ(record.text, "None");
    // Sent as a synchronous request, so the lines are in the log when it returns and can be
    // checked without waiting.
    SyncRequest(info, TM_LOG_SETTINGS, record);
    std::string name = FileStreamDeviceName(directory);
    EXPECT_TRUE(station->log().Contains(name + ": Directory for incoming datafiles='" + directory + "'.", kLogInformation));
    EXPECT_TRUE(station->log().Contains(name + ": Time Correction=0.250", kLogInformation));
    PostThreadMessage(info, TM_QUIT, 0, 0);
    WaitThreadGone(info, 10);

    // Refused by the form: nothing is added and nothing is left behind.
    ASSERT_EQ(ConfigAddDevice({"15", "directory=/" + std::string(57, 'x')}), 1);
    LoadDevices();
    EXPECT_EQ(Devices().count, 1);
    EXPECT_FALSE(DirectoryExists(JoinPath(Settings().devicesDir, "New Device")));
}

}  // namespace
}  // namespace tremora
