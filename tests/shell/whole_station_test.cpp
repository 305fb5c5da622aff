// The demonstration station run whole, in this process, on simulated time
// across the turn of the year: the wave generator with its events, four
// channels with detectors and ring buffers of 10-minute files, and the trigger
// set. A recorder on every channel keeps a copy of each block the channel
// published; the ring files, the event files and the S-files must hold
// exactly those blocks.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "channels/channel_types.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/sample_block.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "tests/shell/whole_station.h"
#include "tests/support/station.h"
#include "tests/trigger/event_check.h"

namespace tremora {
namespace {

struct RecordedBlock {
    TimeStamp time;
    uint8_t timeQuality = 0;
    std::vector<int32_t> samples;
};

RecordedBlock CopyBlock(const MemoryInfo& memory, uint32_t slot) {
    const uint8_t* s = ChannelSlot(memory, slot);
    SampleBlock header = DecodeSampleBlockHeader(s);
    RecordedBlock b{header.time, header.timeQuality, {}};
    for (uint16_t i = 0; i < memory.samplesPerBlock; ++i) b.samples.push_back(GetSample(s, i));
    return b;
}

// A consumer of one channel, registered as its dependent so that the channel
// keeps its memory until the recorder has copied the last block.
class ChannelRecorder {
public:
    explicit ChannelRecorder(ThreadId channel) : channel_(channel) {
        EventHandle ready = CreateAutoResetEvent();
        thread_ = StartThread([this, ready] { Run(ready); }, "Recorder");
        WaitEvent(ready);
        CloseEvent(ready);
    }
    ThreadId thread() const { return thread_; }
    // Once the system has stopped.
    const std::vector<RecordedBlock>& Blocks() {
        WaitThreadGone(thread_, 5);
        return blocks_;
    }

private:
    void Run(EventHandle ready) {
        ThreadId self = CurrentThreadId();
        RegisterThread("Recorder " + std::to_string(channel_), kThreadChannelMonitor, self);
        AddParent(self, channel_);
        MessageRecord r;
        r.data = &memory_;
        SyncRequest(channel_, TM_GET_MEMORY_INFO, r);
        Subscribe(TM_DATA, channel_, self, 0);
        SetEvent(ready);
        Message m;
        MessageRecord request, reply;
        bool quit = false;
        while (!quit && GetMessage(m)) {
            BeginRequest(m, request, reply);
            if (m.message == TM_DATA && BlockSender(m) == channel_) Copy(BlockSlot(m));
            quit = m.message == TM_QUIT;
            FinishRequest(m, reply);
        }
        UnregisterThread(self);
    }
    // The blocks published before the subscription still lie behind the first
    // one received.
    void Copy(uint32_t slot) {
        if (blocks_.empty()) {
            std::vector<RecordedBlock> earlier;
            TimeStamp later = DecodeSampleBlockHeader(ChannelSlot(memory_, slot)).time;
            for (uint32_t k = 1; k < memory_.slotCount; ++k) {
                uint32_t s = (slot + memory_.slotCount - k) % memory_.slotCount;
                RecordedBlock b = CopyBlock(memory_, s);
                if (b.time.year == 0 || CompareTime(b.time, later) >= 0) break;
                later = b.time;
                earlier.push_back(std::move(b));
            }
            blocks_.assign(earlier.rbegin(), earlier.rend());
        }
        blocks_.push_back(CopyBlock(memory_, slot));
    }

    ThreadId channel_;
    ThreadId thread_ = 0;
    MemoryInfo memory_;
    std::vector<RecordedBlock> blocks_;
};

size_t CountEntries(const char* dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

int32_t Clip16(int32_t v) { return std::max(-32768, std::min(32767, v)); }

bool IsEventBlock(const RecordedBlock& b) {
    for (int32_t v : b.samples)
        if (std::abs(v) > 10) return true;
    return false;
}

struct Episode {
    TimeStamp start, end;  // first block of the simulated event and the one after it
};

// Checks one channel's ring: files 1..lastFile finished, in order, holding
// exactly the recorded blocks; the rest fresh; one ring S-file per file.
void CheckRing(const std::string& stationDir, unsigned n, const std::vector<RecordedBlock>& blocks,
               const std::string& station, const std::string& component) {
    SCOPED_TRACE("channel " + std::to_string(n));
    std::string ringDir = test::ChannelRingDir(stationDir, n);
    RingBufferConfig config;
    ASSERT_TRUE(ReadRingBufferConfig(test::ChannelConfigDir(stationDir, n), config));
    EXPECT_EQ(config.fileMinutes, 10u);
    EXPECT_EQ(config.fileCount, 144u);
    RingBufferStatus status;
    ASSERT_TRUE(ReadRingBufferStatus(ringDir + "/RingBuffer.sts", status));
    EXPECT_EQ(status.bytesInFile, 0u);
    EXPECT_EQ(status.sampleRate, 120u);
    ASSERT_GE(status.lastFile, 3u) << "more than two file lengths were recorded";
    EXPECT_EQ(test::FileNamesIn(ringDir).size(), config.fileCount + 1);

    size_t at = 0;
    std::string sfileRoot = stationDir + "/Rea/" + [n] {
        char ch[8];
        std::snprintf(ch, sizeof ch, "Ch%03u", n);
        return std::string(ch);
    }();
    for (uint32_t f = 1; f <= config.fileCount; ++f) {
        std::string name;
        ASSERT_TRUE(FindRingFile(ringDir, f, name)) << f;
        if (f > status.lastFile) {
            EXPECT_EQ(name, RingFileBaseName(f)) << "never written";
            continue;
        }
        SCOPED_TRACE(name);
        test::RingFileData d = test::ReadRingData(ringDir + "/" + name, config.bytesPerSample);
        ASSERT_TRUE(d.framed);
        ASSERT_LT(at, blocks.size());
        const uint32_t blockCount = static_cast<uint32_t>(d.samples.size() / 120);
        ASSERT_EQ(d.samples.size(), blockCount * 120u);
        ASSERT_GT(blockCount, 0u);
        ASSERT_LE(blockCount, config.blocksPerFile);
        if (f < status.lastFile) {
            EXPECT_EQ(blockCount, config.blocksPerFile) << "only the last file may end early";
        }
        EXPECT_EQ(d.headerSamples, d.samples.size());
        EXPECT_EQ(CompareTime(d.start, blocks[at].time), 0)
            << FormatTimeOfDay(d.start) << " against " << FormatTimeOfDay(blocks[at].time);
        RingFileInfo info;
        info.number = f;
        info.start = blocks[at].time;
        info.duration = blockCount;
        info.timeQuality = blocks[at].timeQuality;
        std::snprintf(info.station, sizeof info.station, "%s", station.c_str());
        std::snprintf(info.component, sizeof info.component, "%s", component.c_str());
        EXPECT_EQ(name, RingFileFinalName(info));
        for (uint32_t b = 0; b < blockCount; ++b, ++at) {
            ASSERT_LT(at, blocks.size()) << "the file holds more blocks than the channel published";
            for (int i = 0; i < 120; ++i) {
                int32_t expected = config.bytesPerSample == 2 ? Clip16(blocks[at].samples[i]) : blocks[at].samples[i];
                ASSERT_EQ(d.samples[b * 120 + i], expected) << "block " << b << " sample " << i;
            }
        }
        // Its S-file, in the year and month of the file's start.
        char sfile[64];
        std::snprintf(sfile, sizeof sfile, "/%04u/%02u/%02u-%02u%02u-%02uL.S%04u%02u", info.start.year,
                      info.start.month, info.start.day, info.start.hour, info.start.minute, info.start.second,
                      info.start.year, info.start.month);
        std::vector<std::string> lines = ReadSFile(sfileRoot + sfile);
        ASSERT_EQ(lines.size(), 4u) << sfileRoot + sfile;
        // The type-6 line leads to this file: its full path, or its name within the ring directory.
        std::string named = lines[1].substr(1, 78);
        named.erase(named.find_last_not_of(' ') + 1);
        EXPECT_EQ(named[0] == '/' ? named : ringDir + "/" + named, ringDir + "/" + name);
        EXPECT_EQ(lines[1][79], '6');
    }
    EXPECT_EQ(at, blocks.size()) << "every block the channel published reached a finished file";
    EXPECT_EQ(test::FilesBelow(sfileRoot).size(), status.lastFile);
}

TEST(WholeStation, DemonstrationStationRecordsTriggersAndStopsCleanly) {
    test::Station station("CreateRngBufSFiles=1\nCreateSFileSubDirs=1\n");
    const std::string dir = station.dir();
    test::ConfigureDemoStation(dir + "/tremora.conf");
    // 21 station minutes from 23:49:30 cross two file ends and midnight of the new year.
    // Slow enough that on a loaded machine the channels' blocks still reach the
    // network trigger within its delay (10 station seconds).
    test::UseSimulatedClock(25, "2026-12-31T23:49:30.000Z");
    const int64_t runMicros = 21 * 60 * int64_t(1000000);
    const size_t threadsBefore = CountEntries("/proc/self/task");
    const size_t fdsBefore = CountEntries("/proc/self/fd");

    station.Start();
    ASSERT_TRUE(IsSystemRunning());
    ThreadId channels[4];
    std::vector<std::unique_ptr<ChannelRecorder>> recorders;
    for (unsigned n = 1; n <= 4; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "Channel%02u", n);
        channels[n - 1] = FindThread(name);
        ASSERT_NE(channels[n - 1], 0u) << name;
        recorders.push_back(std::make_unique<ChannelRecorder>(channels[n - 1]));
    }
    const int64_t end = ClockNowMicros() + runMicros;
    while (ClockNowMicros() < end) ClockSleep(1000);
    auto stopBegan = std::chrono::steady_clock::now();
    station.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopBegan, std::chrono::seconds(5));
    EXPECT_TRUE(station.log().Contains("Tremora: System stopped.", kLogInformation));
    EXPECT_FALSE(IsSystemRunning());
    EXPECT_EQ(ListChannels(nullptr), 0u);
    EXPECT_EQ(ListRingBuffers(nullptr), 0u);

    std::vector<std::vector<RecordedBlock>> blocks;
    for (auto& r : recorders) blocks.push_back(r->Blocks());
    // One block per station second, the four channels alike.
    for (unsigned n = 0; n < 4; ++n) {
        ASSERT_GT(blocks[n].size(), 20u * 60) << n + 1;
        ASSERT_EQ(blocks[n].size(), blocks[0].size());
        for (size_t b = 1; b < blocks[n].size(); ++b) {
            TimeStamp expected = blocks[n][b - 1].time;
            AddSeconds(expected, 1.0);
            ASSERT_EQ(CompareTime(blocks[n][b].time, expected), 0)
                << "channel " << n + 1 << " block " << b << " at " << FormatTimeOfDay(blocks[n][b].time);
        }
    }

    const char* stations[4] = {"WAVE", "WAVE", "WAVE", "WAVEB"};
    const char* components[4] = {"S  Z", "S  N", "S  E", "S  Z"};
    for (unsigned n = 1; n <= 4; ++n) CheckRing(dir, n, blocks[n - 1], stations[n - 1], components[n - 1]);

    // The simulated events, as the channel blocks show them.
    std::vector<Episode> episodes;
    const std::vector<RecordedBlock>& first = blocks[0];
    for (size_t b = 0; b < first.size(); ++b) {
        if (!IsEventBlock(first[b]) || (b > 0 && IsEventBlock(first[b - 1]))) continue;
        size_t e = b;
        while (e < first.size() && IsEventBlock(first[e])) ++e;
        if (e < first.size()) episodes.push_back({first[b].time, first[e].time});
    }
    ASSERT_GE(episodes.size(), 18u);

    // Every event file matches a simulated event; every simulated event that
    // lies after the detectors' warm-up and before the stop has exactly one.
    std::vector<std::string> events = test::FileNamesIn(Settings().eventFileDir);
    std::vector<std::string> sfiles = test::FilesBelow(Settings().sFileDir);
    // The event files lie in the same directory; the S-files below it.
    sfiles.erase(std::remove_if(sfiles.begin(), sfiles.end(),
                                [](const std::string& s) { return s.find('/') == std::string::npos; }),
                 sfiles.end());
    std::map<size_t, int> filesPerEpisode;
    for (const std::string& name : events) {
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 29u);
        EXPECT_EQ(name.substr(19), ".TEST__004");
        TimeStamp t = test::EventNameTime(name);
        size_t match = episodes.size();
        for (size_t k = 0; k < episodes.size(); ++k) {
            double lead = TimeDiff(t, episodes[k].start);
            if (lead >= 9 && lead <= 12) match = k;
        }
        ASSERT_LT(match, episodes.size()) << "an event file without a simulated event";
        ++filesPerEpisode[match];

        // The waveform: each channel's samples are the blocks it published.
        std::vector<std::string> records = ReadRecords(Settings().eventFileDir + "/" + name);
        ASSERT_EQ(records.size(), 12u + 2 * 4);
        for (unsigned c = 0; c < 4; ++c) {
            const std::string& header = records[12 + 2 * c];
            const std::string& data = records[13 + 2 * c];
            unsigned n = 0;
            for (unsigned k = 0; k < 4; ++k)
                if (header.substr(0, 9) == (std::string(stations[k]) + "     ").substr(0, 5) + components[k]) n = k;
            double seconds = std::stod(header.substr(29, 6));
            TimeStamp start = MakeTime(1900 + std::stoi(header.substr(9, 3)), std::stoi(header.substr(17, 2)),
                                       std::stoi(header.substr(20, 2)), std::stoi(header.substr(23, 2)),
                                       std::stoi(header.substr(26, 2)), static_cast<int>(seconds), 0);
            start.millisecond = static_cast<uint16_t>(std::lround((seconds - start.second) * 1000));
            const std::vector<RecordedBlock>& held = blocks[n];
            size_t b = 0;
            while (b < held.size() && CompareTime(held[b].time, start) != 0) ++b;
            ASSERT_LT(b, held.size()) << "no block of channel " << n + 1 << " at " << FormatTimeOfDay(start);
            ASSERT_EQ(data.size() % 480, 0u);
            for (size_t k = 0; k < data.size() / 4; ++k) {
                ASSERT_LT(b + k / 120, held.size());
                ASSERT_EQ(SampleAt(data, k), held[b + k / 120].samples[k % 120]) << "channel " << n + 1 << " " << k;
            }
        }

        // Its S-file, below the year and month of the event, names it.
        char sfile[64];
        std::snprintf(sfile, sizeof sfile, "%04u/%02u/%02u-%02u%02u-%02uL.S%04u%02u", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, t.year, t.month);
        ASSERT_NE(std::find(sfiles.begin(), sfiles.end(), sfile), sfiles.end()) << sfile;
        std::vector<std::string> lines = ReadSFile(Settings().sFileDir + "/" + sfile);
        bool named = false;
        for (const std::string& line : lines) named = named || (line[79] == '6' && line.find(name) != std::string::npos);
        EXPECT_TRUE(named);
    }
    EXPECT_EQ(sfiles.size(), events.size());
    const TimeStamp recordingStart = first.front().time, recordingEnd = first.back().time;
    size_t expected = 0;
    for (size_t k = 0; k < episodes.size(); ++k) {
        // The detectors need their LTA of 60 s; an event's files follow 10 s
        // after its end and the writer waits for the last blocks.
        if (TimeDiff(recordingStart, episodes[k].start) < 70 || TimeDiff(episodes[k].end, recordingEnd) < 40) continue;
        ++expected;
        EXPECT_EQ(filesPerEpisode[k], 1) << "simulated event at " << FormatTimeOfDay(episodes[k].start);
    }
    EXPECT_GE(expected, 18u);
    for (auto& [k, count] : filesPerEpisode) EXPECT_EQ(count, 1) << FormatTimeOfDay(episodes[k].start);
    EXPECT_EQ(station.log().Count("Tremora: Event dumped."), events.size());
    // The turn of the year is in the event tree too.
    EXPECT_TRUE(std::any_of(sfiles.begin(), sfiles.end(), [](const std::string& s) { return s.rfind("2027/01/", 0) == 0; }));
    EXPECT_TRUE(std::any_of(sfiles.begin(), sfiles.end(), [](const std::string& s) { return s.rfind("2026/12/", 0) == 0; }));

    for (const test::LoggedLine& line : station.log().Lines()) EXPECT_LT(line.level, kLogWarning) << line.text;

    // Nothing of the system is left running or open.
    recorders.clear();
    for (int i = 0; i < 200 && CountEntries("/proc/self/task") > threadsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CountEntries("/proc/self/task"), threadsBefore);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
}

}  // namespace
}  // namespace tremora
