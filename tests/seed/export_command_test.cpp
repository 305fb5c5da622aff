// `tremora export` and `tremora export-event` turn the station's own files
// into miniSEED that the independent reader takes back sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "channels/channel_config.h"
#include "channels/channel_types.h"
#include "core/byteorder.h"
#include "core/files.h"
#include "devices/framework/sample_block.h"
#include "ringbuffer/record_file.h"
#include "ringbuffer/ring_files.h"
#include "seed/export_command.h"
#include "trigger/event_files.h"
#include "tests/support/mseed_reader.h"
#include "tests/support/program_runner.h"
#include "tests/seed/seed_station.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

// At 50 samples per second one sample lasts 20000 microseconds, the divisor that turns a record's
// start time into a sample index below.
constexpr int kRate = 50;

// Gives values from -50000 to 50002. 100003 is prime, so no value comes twice within 100003
// consecutive indices, and a sample that is lost, repeated or shifted shows up as a wrong value.
// Value(0) is -50000 and Value(1) is -42081.
int32_t Value(int64_t i) { return static_cast<int32_t>((i * 7919) % 100003 - 50000); }

// firstIndex counts samples from 10:00:00, not from the start of the file, so a sample's expected
// value follows from its time alone.
void WriteRingFile(const std::string& ringDir, uint32_t number, const TimeStamp& start, int seconds, int64_t firstIndex) {
    test::WriteRingFile(ringDir, number, start, seconds, kRate, [](int64_t i) { return Value(i); }, firstIndex);
}

// A station on disk with one channel, on which the real program is run. The [SEED] line gives the
// channel a name that differs from the derived one (EHZ, not SHZ), so a test can tell which of the
// two was used.
struct ExportStation {
    test::TempDir dir;
    std::string settings;
    explicit ExportStation(const std::string& seedSettings = "[SEED]\nChannel01=XX.ABC..EHZ\n") {
        settings = test::MakeStationSettings(dir.path(), seedSettings);
        std::string channelDir = dir.Sub("Channels/Channel01"), ringDir = dir.Sub("Ringbuffers/Channel01");
        CreateDirectoryTree(channelDir);
        CreateDirectoryTree(ringDir);
        ChannelConfig c;
        c.station = "ABC";
        c.component = "S  Z";
        // EXPECT rather than ASSERT, because the fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(WriteChannelConfig(channelDir, c));
        // Two adjacent minute files from 10:00:00, a gap, then one from 10:05:00.
        WriteRingFile(ringDir, 1, MakeTime(2026, 12, 18, 10, 0, 0), 60, 0);
        // Index 3000 carries on from the first file's 0 to 2999, so the two files form one
        // unbroken run.
        WriteRingFile(ringDir, 2, MakeTime(2026, 12, 18, 10, 1, 0), 60, 60 * kRate);
        // Index 15000 is 300 seconds after 10:00:00. Indices 6000 to 14999 exist in no file.
        WriteRingFile(ringDir, 3, MakeTime(2026, 12, 18, 10, 5, 0), 60, 300 * kRate);
        std::ofstream(ringDir + "/R00004").put('\0');  // a fresh file
    }
    // The list is taken by value, so putting the settings option in front leaves the caller's list
    // as it was. The table of bad commands relies on this when it prints bad[1] and bad[2].
    test::ProgramResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--settings", settings});
        return test::RunProgram("tremora", args);
    }
};

// A decoding failure is recorded but does not stop the test, so a caller must check for an empty
// result before relying on the records.
std::vector<test::MseedRecord> Decode(const std::string& path) {
    std::vector<test::MseedRecord> records;
    std::string error;
    EXPECT_TRUE(test::DecodeMseedFile(path, records, error)) << error;
    return records;
}

const int64_t kTenOClock = SeedTimeFromStamp(MakeTime(2026, 12, 18, 10));

TEST(Export, AWindowOfTheRingsBecomesMiniSeedWithExactlyItsSamples) {
    ExportStation s;
    std::string out = s.dir.Sub("cut.mseed");
    // The two ends of the window are written in different notations, ISO and comma-separated, and
    // both must be taken.
    test::ProgramResult r = s.Run({"export", "1", "2026-12-18T10:00:30Z", "2026,12,18,10,05,10", "-o", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<test::MseedRecord> records = Decode(out);
    ASSERT_FALSE(records.empty());
    std::vector<int64_t> indices;
    for (const test::MseedRecord& m : records) {
        EXPECT_EQ(m.network + "." + m.station + "." + m.location + "." + m.channel, "XX.ABC..EHZ");
        EXPECT_DOUBLE_EQ(m.sampleRate, kRate);
        for (int i = 0; i < m.sampleCount; ++i) {
            // A record starting at 10:00:30 is 30000000 microseconds in, and divided by 20000 that
            // gives index 1500. The division drops any remainder, so a start that is off by less
            // than one sample is not noticed here.
            int64_t index = (m.startMicros - kTenOClock) / 20000 + i;
            EXPECT_EQ(m.samples[i], Value(index)) << index;
            indices.push_back(index);
        }
    }
    // 10:00:30 to 10:02:00, then 10:05:00 to 10:05:10, each sample once.
    std::vector<int64_t> expected;
    // The end of a window is exclusive: indices 1500 to 5999, then 15000 to 15499. Sample 15500,
    // at 10:05:10 exactly, must be absent.
    for (int64_t i = 30 * kRate; i < 120 * kRate; ++i) expected.push_back(i);
    for (int64_t i = 300 * kRate; i < 310 * kRate; ++i) expected.push_back(i);
    // Comparing the whole ordered list catches missing, doubled and misplaced samples, which the
    // value check in the loop cannot.
    EXPECT_EQ(indices, expected);
}

// Tells three exit codes apart: 1 when the request is well formed but there is nothing to export,
// 0 with a notice when part of the window is held, 2 when the command itself is wrong.
TEST(Export, WindowsTheRingsNoLongerHoldSaySo) {
    ExportStation s;
    test::ProgramResult r = s.Run({"export", "Channel01", "2026-12-18T09:00:00", "2026-12-18T09:30:00", "-o", s.dir.Sub("x")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no longer holds"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2026-12-18T10:00:00"), std::string::npos) << r.err;
    // The window begins a minute before the oldest file, so only its last second can be written.
    r = s.Run({"export", "1", "2026-12-18T09:59:00", "2026-12-18T10:00:01", "--format", "ascii", "-o", s.dir.Sub("a.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no longer holds the data before 2026-12-18T10:00:00"), std::string::npos) << r.err;
    std::string text = test::ReadTextFile(s.dir.Sub("a.txt"));
    EXPECT_EQ(text.substr(0, text.find('\n')), "2026-12-18T10:00:00.000000Z " + std::to_string(Value(0)));
    // One line per sample and no heading: 50 lines for one second, the sample at 10:00:01 being
    // left out.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kRate);
    // In turn: no end time, channel 0, an unreadable time, an end before the start, an unknown
    // format. The first entry spells out its type so that the type of the whole list can be
    // deduced.
    for (std::vector<std::string> bad : {std::vector<std::string>{"export", "1", "2026-12-18T10:00:00"},
                                         {"export", "0", "2026-12-18T10:00:00", "2026-12-18T10:01:00"},
                                         {"export", "1", "yesterday", "2026-12-18T10:01:00"},
                                         {"export", "1", "2026-12-18T10:01:00", "2026-12-18T10:00:00"},
                                         {"export", "1", "2026-12-18T10:00:00", "2026-12-18T10:01:00", "--format", "csv"}})
        EXPECT_EQ(s.Run(bad).status, 2) << bad[1] << " " << bad[2];
    // Channel 7 is a possible number but is not set up here, so this is a failure (1) and not a
    // usage error (2).
    EXPECT_EQ(s.Run({"export", "7", "2026-12-18T10:00:00", "2026-12-18T10:01:00"}).status, 1);
}

TEST(Export, WithoutASeedNameTextIsWrittenAndMiniSeedNamesTheSettingAndWritesNothing) {
    ExportStation s("");  // NetworkCode TEST, no SeedNetwork, no [SEED] line
    std::string text = s.dir.Sub("a.txt"), mseed = s.dir.Sub("a.mseed");
    // Text output does not depend on a valid SEED name, so the four-letter network code is no
    // obstacle to it.
    test::ProgramResult r = s.Run({"export", "1", "2026-12-18T10:00:00", "2026-12-18T10:00:01", "--format", "ascii", "-o", text});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Channel01: 50 samples of TEST.ABC..SHZ written to " + text + "\n");
    EXPECT_EQ(r.err, "");
    std::string lines = test::ReadTextFile(text);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "2026-12-18T10:00:00.000000Z " + std::to_string(Value(0)));
    r = s.Run({"export", "1", "2026-12-18T10:00:00", "2026-12-18T10:00:01", "-o", mseed});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("TEST.ABC..SHZ is not a valid SEED name"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written. Set SeedNetwork"), std::string::npos) << r.err;
    // The name has to be checked before the output is opened, or a refused export would leave an
    // empty file behind.
    EXPECT_FALSE(PathExists(mseed));
}

TEST(Export, AWindowTheRingsHoldWholeIsWrittenWithoutAWordWhileAFileIsInUse) {
    ExportStation s;
    // The newest file is still being written: its in-use name, and a main
    // header that does not yet carry the times.
    std::string ringDir = s.dir.Sub("Ringbuffers/Channel01");
    // Number 5, since R00004 is already taken by the fresh file. Index 18000 is 360 seconds after
    // 10:00:00, directly after the end of file 3.
    WriteRingFile(ringDir, 5, MakeTime(2026, 12, 18, 10, 6, 0), 60, 360 * kRate);
    std::string finished = JoinPath(ringDir, "R00005-2026-12-18-1006-00-000060-2-ABC__-S__Z");
    // Stops here if the spelled-out name no longer matches what the ring code produces, before the
    // rename depends on it.
    ASSERT_TRUE(PathExists(finished));
    std::string inUse = JoinPath(ringDir, std::string("R00005") + kRingFileInUseSuffix);
    ASSERT_EQ(std::rename(finished.c_str(), inUse.c_str()), 0);
    {
        // Opening for both reading and writing keeps the contents, where writing alone would
        // truncate the file. Only the 40 bytes from offset 34 are blanked. The inner scope closes
        // the stream, so the change is on disk before the program runs.
        std::fstream f(inUse, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4 + 30);
        f << std::string(40, ' ');
    }
    // 30 of the 90 seconds lie in the file in use, so a count of 4500 samples is reached only if
    // that file is read too.
    test::ProgramResult r = s.Run({"export", "1", "2026-12-18T10:05:00", "2026-12-18T10:06:30", "-o", s.dir.Sub("w.mseed")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Channel01: " + std::to_string(90 * kRate) + " samples of XX.ABC..EHZ written to " + s.dir.Sub("w.mseed") + "\n");
}

TEST(Export, AnEventFileBecomesMiniSeedChannelByChannel) {
    ExportStation s;
    // Two channels of 3 one-second blocks each in fake block memories.
    const uint16_t perBlock = 50;
    // The spans keep raw pointers into these buffers, so the buffers must stay in place until the
    // event file is written.
    std::vector<std::vector<uint8_t>> memories(2, std::vector<uint8_t>(3 * SampleBlockSize(perBlock)));
    std::vector<ChannelSpan> spans(2);
    TimeStamp start = MakeTime(2026, 12, 18, 10, 0, 4, 500);
    for (int c = 0; c < 2; ++c) {
        ChannelSpan& span = spans[c];
        span.station = c == 0 ? "ABC" : "DEF";
        span.component = "S  Z";
        span.firstTime = start;
        span.memoryInfo = MemoryInfo{memories[c].data(), 3, static_cast<uint16_t>(SampleBlockSize(perBlock)), 1000, perBlock, perBlock};
        span.count = 3;
        span.samples = 3 * perBlock;
        span.duration = 3;
        span.firstSlot = 0;
        span.lastSlot = 2;
        // ABC gets 1000 to 1149 and DEF 2000 to 2149. The ranges do not overlap, so samples under
        // the wrong channel would be noticed.
        for (uint32_t slot = 0; slot < 3; ++slot)
            for (int i = 0; i < perBlock; ++i)
                PutSample(ChannelSlot(span.memoryInfo, slot), i, (c + 1) * 1000 + static_cast<int32_t>(slot * perBlock + i));
    }
    std::string eventPath = s.dir.Sub("Events/2026-12-18-1000-04S.TEST__002");
    std::ofstream(eventPath, std::ios::binary).put('\0');
    RecordFile file;
    ASSERT_TRUE(file.Open(eventPath));
    ASSERT_TRUE(WriteEventWaveform(file, "Net", start, 3.0, {&spans[0], &spans[1]}));
    // Closed before the program, a separate process, reads the file.
    file.Close();
    std::string out = s.dir.Sub("event.mseed");
    test::ProgramResult r = s.Run({"export-event", eventPath, "-o", out});
    // Leaving out a channel that has no valid name is not a failure: the status stays 0 and DEF is
    // only mentioned on the error output.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<test::MseedRecord> records = Decode(out);
    std::map<std::string, std::vector<int32_t>> byStream;
    for (const test::MseedRecord& m : records) {
        // Holds only while a stream's 150 samples fit into one record, as a second record would
        // start later.
        EXPECT_EQ(m.startMicros, SeedTimeFromStamp(start));
        EXPECT_DOUBLE_EQ(m.sampleRate, perBlock);
        auto& v = byStream[m.network + "." + m.station + "." + m.location + "." + m.channel];
        v.insert(v.end(), m.samples.begin(), m.samples.end());
    }
    ASSERT_EQ(byStream.size(), 1u) << "DEF has no SEED name under NetworkCode TEST";
    EXPECT_NE(r.err.find("DEF"), std::string::npos);
    // ABC is named by its channel's [SEED] line.
    ASSERT_EQ(byStream["XX.ABC..EHZ"].size(), 150u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(byStream["XX.ABC..EHZ"][i], 1000 + i);
    EXPECT_EQ(s.Run({"export-event", s.dir.Sub("missing")}).status, 1);
}

}  // namespace
}  // namespace tremora
