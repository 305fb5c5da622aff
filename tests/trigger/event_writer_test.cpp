/*
 * Runs the event writer on fake channels and reads back the files it leaves. The fixture fills the
 * channels with known samples, Request turns them into an EventRequest, and Write starts the
 * writer thread and waits for its result. The tests compare the waveform records and S-file lines
 * with the expected text, then go through refusing channels, failing writes and the command run
 * after an event. Channels must be added before Request is called, since it lists those present at
 * that moment.
 */
#include "trigger/event_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "core/registry.h"
#include "platform/files.h"
#include "tests/support/program_runner.h"
#include "tests/support/station.h"
#include "tests/trigger/event_check.h"
#include "tests/trigger/fake_channel.h"
#include "tests/trigger/trigger_fixture.h"

namespace tremora {
namespace {

TimeStamp At(int minute, int second, int millisecond = 0) {
    return MakeTime(2003, 1, 15, 12, minute, second, millisecond);
}

class EventWriter : public TriggerStation {
protected:
    void SetUp() override {
        test::UseSimulatedClock(10, "2003-01-15T12:31:00.000Z");
        TriggerStation::SetUp();
        StartThreadRegistry();
    }
    // Undoes SetUp in reverse: the channels go first, while the registry and the station they were
    // made under still exist.
    void TearDown() override {
        channels.clear();
        StopThreadRegistry();
        TriggerStation::TearDown();
    }

    FakeChannel& AddChannel(uint8_t number, const std::string& station, const std::string& component,
                            bool refuseSlots = false) {
        FakeChannelSetup setup;
        setup.number = number;
        setup.station = station;
        setup.component = component;
        setup.refuseSlots = refuseSlots;
        channels.push_back(std::make_unique<FakeChannel>(setup));
        channels.back()->Fill(At(30, 0), 60);
        // The reference stays good when more channels are added, because the vector moves only the
        // pointers and not the channels.
        return *channels.back();
    }

    // A request for the span over the dump channels, each also a phase.
    EventRequest Request(const TimeStamp& start, const TimeStamp& end) {
        EventRequest r;
        r.setNumber = 3;
        r.eventDir = Settings().eventFileDir;
        r.sfileDir = Settings().sFileDir;
        r.dumpStart = start;
        r.dumpEnd = end;
        for (const auto& c : channels) {
            r.dumpThreads[r.dumpCount++] = c->id;
            r.phases[r.phaseCount++] = EventPhase{c->id, At(30, 12, 120), At(30, 31)};
        }
        return r;
    }

    // The writer gets the addresses of two locals. Joining before the return keeps them alive for
    // as long as the thread may use them, and the result is complete only then.
    static EventWriterResult Write(EventRequest request) {
        EventWriterResult result;
        JoinThread(StartEventWriter(&request, &result));
        return result;
    }

    std::vector<std::unique_ptr<FakeChannel>> channels;
};

TEST_F(EventWriter, WritesEveryChannelsBlocksOfTheSpanAndTheSFile) {
    AddChannel(1, "ABCDE", "BH Z");
    AddChannel(2, "XY", "S  N");
    EventWriterResult result = Write(Request(At(30, 10, 500), At(30, 20)));
    ASSERT_TRUE(result.dumped);
    EXPECT_EQ(log.Count("Tremora: Event dumped.", kLogInformation), 1);
    // The file starts with the block that holds the wanted start.
    EXPECT_EQ(result.eventPath, Settings().eventFileDir + "/2003-01-15-1230-10S.XYZ___002");
    // The name comes from the same block start, 2003-01-15 12:30:10: day 15, then 1230-10, with
    // year and month at the end as 200301.
    EXPECT_EQ(result.sfilePath, Settings().sFileDir + "/15-1230-10L.S200301");

    std::vector<std::string> records = ReadRecords(result.eventPath);
    // Twelve records of file header, then a header and a data record for each channel: 12 + 2 * 2
    // = 16.
    ASSERT_EQ(records.size(), 12u + 2 * 2);
    // Two channels, then the year counted from 1900 (2003 gives 103), the day of the year, and the
    // date and time of the first block. The last number is the length in seconds.
    EXPECT_EQ(records[0].substr(30, 39), " 2 103  15  1 15 12 30 10.000    10.000");
    // A station code has four places here, so the fifth letter of ABCDE follows behind the
    // component.
    EXPECT_EQ(records[2].substr(1, 52), "ABCDBH ZE   0.00    10.00 XY  S  N    0.00    10.00 ");
    const char* stations[] = {"ABCDEBH Z", "XY   S  N"};
    for (int c = 0; c < 2; ++c) {
        const std::string& header = records[12 + 2 * c];
        ASSERT_EQ(header.size(), 1040u);
        EXPECT_EQ(header.substr(0, 50), std::string(stations[c]) + "103  15  1 15 12 30 10.000   10.00    100");
        const std::string& data = records[13 + 2 * c];
        // Ten blocks of ten samples with four bytes each, 400 bytes. The blocks start at seconds
        // 10 to 19; the one that starts at the wanted end, second 20, is not included.
        ASSERT_EQ(data.size(), 10u * 10 * 4);
        for (int block = 0; block < 10; ++block)
            for (int i = 0; i < 10; ++i)
                ASSERT_EQ(SampleAt(data, block * 10 + i), FakeChannel::Sample(At(30, 10 + block), c + 1, i))
                    << "channel " << c + 1 << " block " << block << " sample " << i;
    }

    std::vector<std::string> lines = ReadSFile(result.sfilePath);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].substr(0, 23), " 2003  115 1230 10.0 L3");
    EXPECT_EQ(lines[1].substr(0, 30), " 2003-01-15-1230-10S.XYZ___002");
    EXPECT_EQ(lines[2].substr(57, 17), "ID:20030115123010");
    // The component is shortened to its first and last letter, BH Z to BZ. The phase lasts from
    // 12.120 to 31.000, which is 18.88 seconds, and appears as 18 without rounding up.
    EXPECT_EQ(lines[4].substr(0, 33), " ABCDEBZ IP       1230 12.12   18");
    EXPECT_EQ(lines[5].substr(0, 33), " XY   SN IP       1230 12.12   18");
}

TEST_F(EventWriter, AChannelThatRefusesIsLeftOutAndASecondEventGetsALetter) {
    AddChannel(1, "AAA", "S  Z", true);
    AddChannel(2, "BBB", "S  Z");
    EventRequest request = Request(At(30, 10), At(30, 15));
    EventWriterResult first = Write(request);
    // The same request leads to the same names. The letter A on both files of the second event
    // keeps the first event from being overwritten.
    EventWriterResult second = Write(request);
    ASSERT_TRUE(first.dumped);
    ASSERT_TRUE(second.dumped);
    EXPECT_EQ(first.eventPath, Settings().eventFileDir + "/2003-01-15-1230-10S.XYZ___001");
    EXPECT_EQ(second.eventPath, Settings().eventFileDir + "/2003-01-15-1230-10S.XYZ___001A");
    EXPECT_EQ(second.sfilePath, Settings().sFileDir + "/15-1230-10L.S200301A");
    std::vector<std::string> records = ReadRecords(first.eventPath);
    // Only the channel that delivered counts: 12 + 2 = 14 records, and the file name ends in 001
    // although two channels were requested.
    ASSERT_EQ(records.size(), 14u);
    EXPECT_EQ(records[0].substr(30, 3), " 1 ");
    EXPECT_EQ(records[2].substr(1, 8), "BBB S  Z");
    EXPECT_EQ(records[12].substr(0, 3), "BBB");
}

TEST_F(EventWriter, NothingIsWrittenWithoutAnAvailableChannel) {
    AddChannel(1, "AAA", "S  Z", true);
    EXPECT_FALSE(Write(Request(At(30, 10), At(30, 15))).dumped);
    AddChannel(2, "BBB", "S  Z");
    EXPECT_FALSE(Write(Request(At(20, 0), At(20, 10))).dumped);  // no block of the span is held
    EXPECT_TRUE(test::FileNamesIn(Settings().eventFileDir).empty());
    EXPECT_TRUE(test::FileNamesIn(Settings().sFileDir).empty());
    // Having nothing to dump is not treated as an error, so the log stays free of writer messages.
    EXPECT_EQ(log.CountPrefix("WriteEvent"), 0);
}

TEST_F(EventWriter, FailuresAreLoggedAndLeaveNoBrokenFile) {
    AddChannel(1, "AAA", "S  Z");
    EventRequest request = Request(At(30, 10), At(30, 15));

    // The fault hits this one event; the next request writes its event file normally.
    InjectWriteFaults(1);
    EXPECT_FALSE(Write(request).dumped);
    std::string path = Settings().eventFileDir + "/2003-01-15-1230-10S.XYZ___001";
    EXPECT_EQ(log.Count("WriteEvent: An error occured while writing the event file '" + path +
                            "'. Thread will terminate, event not dumped.",
                        kLogError),
              1);
    EXPECT_TRUE(test::FileNamesIn(Settings().eventFileDir).empty());

    request.sfileDir = root + "/NoSuchDir";
    EXPECT_FALSE(Write(request).dumped);
    EXPECT_EQ(log.Count("WriteEvent: Unable to create S-File '" + root +
                            "/NoSuchDir/15-1230-10L.S200301'. Thread will terminate, event not dumped.",
                        kLogError),
              1);
    // The event file is written before the S-file, so it remains when the S-file cannot be
    // created. That its name has no letter A shows that the failed first attempt left no file
    // behind.
    EXPECT_EQ(test::FileNamesIn(Settings().eventFileDir), std::vector<std::string>{"2003-01-15-1230-10S.XYZ___001"});

    // The S-file directory is still missing as well, but the event file comes first and is the one
    // reported.
    request.eventDir = root + "/NoSuchDir";
    EXPECT_FALSE(Write(request).dumped);
    EXPECT_EQ(log.Count("WriteEvent: Unable to create event file '" + root +
                            "/NoSuchDir/2003-01-15-1230-10S.XYZ___001'. Thread will terminate, event not dumped.",
                        kLogError),
              1);
    EXPECT_EQ(log.Count("Tremora: Event dumped."), 0);
}

TEST_F(EventWriter, TheCommandGetsBothPathsEvenWithBlanks) {
    AddChannel(1, "AAA", "S  Z");
    std::string events = root + "/event files";
    std::filesystem::create_directories(events);
    std::string script = root + "/on event.sh";
    std::string out = root + "/arguments.txt";
    // The script writes under a temporary name and then renames, so the output file is complete as
    // soon as it exists. The wait below looks for nothing but its existence.
    test::WriteTextFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" > \"" + out + ".tmp\"\nmv \"" + out +
                                    ".tmp\" \"" + out + "\"\n");
    ::chmod(script.c_str(), 0755);
    EventRequest request = Request(At(30, 10), At(30, 15));
    request.eventDir = events;
    request.runCommand = 1;
    request.command = script;
    // Here %2 stands for the event file and %1 for the S-file. The event path contains a blank,
    // and the argument count of 2 shows that it was not split there.
    request.parameters = "%2 %1";
    EventWriterResult result = Write(request);
    ASSERT_TRUE(result.dumped);
    // The command may still be running when the writer has ended, so the test waits up to 500
    // times 10 ms, five seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) ::usleep(10000);
    EXPECT_EQ(test::ReadTextFile(out), "2\n" + result.eventPath + "\n" + result.sfilePath + "\n");

    if (!test::SpawnReportsExecFailure()) GTEST_SKIP() << "this system's posix_spawn does not report exec failures";
    request.command = root + "/missing program";
    // A command that cannot be started is logged, but the event still counts as dumped because its
    // files are already written.
    EXPECT_TRUE(Write(request).dumped);
    EXPECT_EQ(log.Count("WriteEvent: Execution of event command '" + request.command + "' failed!", kLogError), 1);
}

}  // namespace
}  // namespace tremora
