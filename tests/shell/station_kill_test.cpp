// The demonstration station as the real program on a fast clock, killed with
// SIGKILL at three moments (late in a ring file just before it fills, early
// in the file after a restart, and the instant the trigger's event file is
// being created) and started again after each, then stopped cleanly. Every
// channel's ring files together hold each second at most once, every block
// is a block the wave generator makes, each run is recorded without a gap,
// and every second the ring had written before a kill survives it. Event
// files finished before a kill stay as they were.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <thread>

#include "core/files.h"
#include "devices/wavegen/wavegen.h"
#include "platform/clock.h"
#include "ringbuffer/ring_files.h"
#include "tests/shell/whole_station.h"
#include "tests/trigger/event_check.h"

namespace tremora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kChannels = 4;
constexpr uint32_t kBlockBytes = 2 * 120;  // one second of a channel: 120 samples of two bytes
constexpr uint32_t kFileBlocks = 120;      // two-minute files
constexpr int kSpeed = 30;
constexpr int64_t kMicros = 1000000;

std::string IsoTime(int64_t seconds) {
    TimeStamp t = MicrosToTimeStamp(seconds * kMicros);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.000Z", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

int64_t SecondOf(const TimeStamp& t) { return TimeStampToMicros(t) / kMicros; }

struct Station {
    std::string dir;
    uint32_t fileCount = 0;

    RingBufferStatus Status(unsigned n) const {
        RingBufferStatus s;
        ReadRingBufferStatus(test::ChannelRingDir(dir, n) + "/RingBuffer.sts", s);
        return s;
    }
    // The newest second the ring of channel n has written by its status (the
    // status follows the samples to the file), or -1 before any.
    int64_t Written(unsigned n) const {
        const std::string ringDir = test::ChannelRingDir(dir, n);
        for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            RingBufferStatus s = Status(n);
            if (s.bytesInFile > 0) {
                // A file finished meanwhile has lost its in-use name, and one
                // read while a block goes in may be torn (its record's two
                // length fields differ): read again.
                test::RingFileData d = test::ReadRingData(
                    ringDir + "/" + RingFileInUseName(NextRingFile(s.lastFile, fileCount)), 2);
                if (!d.framed) continue;
                return SecondOf(d.start) + s.bytesInFile / kBlockBytes - 1;
            }
            std::string name;
            if (s.lastFile == 0) return -1;
            if (!FindRingFile(ringDir, s.lastFile, name) || name.size() < 32 || name.substr(7, 4) == "0000") continue;
            return SecondOf(test::RingNameTime(name)) + std::stol(name.substr(26, 6)) - 1;
        }
        ADD_FAILURE() << "no steady status for channel " << n;
        return -1;
    }
    std::array<int64_t, kChannels> WrittenAll() const {
        std::array<int64_t, kChannels> w{};
        for (unsigned n = 1; n <= kChannels; ++n) w[n - 1] = Written(n);
        return w;
    }
    // Waits (real seconds) until every channel's status satisfies the test.
    template <typename Test>
    bool WaitForRings(double seconds, Test test) const {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            bool all = true;
            for (unsigned n = 1; n <= kChannels && all; ++n) all = test(Status(n));
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return false;
    }
};

// The published event and S-files (temporary files left by a kill aside).
std::map<std::string, std::string> EventFiles(const std::string& eventDir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : test::FilesBelow(eventDir))
        if (name.find("/.") == std::string::npos && name[0] != '.')
            files[name] = test::ReadTextFile(eventDir + "/" + name);
    return files;
}

// A station an assertion leaves running is killed with the test.
struct Programs {
    std::deque<test::RunningProgram> started;
    ~Programs() {
        for (test::RunningProgram& p : started)
            if (p.pid > 0) {
                ::kill(p.pid, SIGKILL);
                test::WaitProgram(p, 10);
            }
    }
};

struct StationRun {
    int64_t clockStart = 0;                  // station seconds
    std::array<int64_t, kChannels> written;  // the newest second known written before its end
};

TEST(StationKill, KillsLateEarlyAndInAnEventLoseAndRepeatNoWrittenSecond) {
    test::TempDir dir;
    const std::string settings = test::MakeStationSettings(dir.path(), "AutoStart=1\n");
    test::ConfigureDemoStation(settings);
    for (unsigned n = 1; n <= kChannels; ++n)
        ASSERT_EQ(test::RunProgram("tremora", {"--settings", settings, "config", "create-ring", std::to_string(n),
                                               "fileMinutes=2", "days=1"})
                      .status,
                  0);
    Station station{dir.path()};
    RingBufferConfig config;
    ASSERT_TRUE(ReadRingBufferConfig(test::ChannelConfigDir(dir.path(), 1), config));
    station.fileCount = config.fileCount;
    ASSERT_EQ(config.blocksPerFile, kFileBlocks);
    const std::string eventDir = dir.Sub("Events");

    std::vector<StationRun> runs;
    int64_t clockStart = 0;
    ASSERT_TRUE(ParseIsoTime("2027-03-01T10:00:00.000Z", clockStart));
    clockStart /= kMicros;
    Clock::time_point launched;
    Programs programs;
    auto start = [&](const std::string& err) -> test::RunningProgram& {
        runs.push_back(StationRun{clockStart, {}});
        launched = Clock::now();
        test::RunningProgram& program = programs.started.emplace_back();
        program = test::StartProgram("tremora", {"--headless", "--settings", settings}, err,
                                          {"TREMORA_CLOCK_SPEED=" + std::to_string(kSpeed),
                                           "TREMORA_CLOCK_START=" + IsoTime(clockStart)});
        EXPECT_TRUE(test::WaitForText(err, "Tremora: System started.", 30)) << test::ReadTextFile(err);
        return program;
    };
    // The next run's clock starts well after anything this one can have recorded.
    auto killRun = [&](test::RunningProgram& program, const std::array<int64_t, kChannels>& written) {
        ::kill(program.pid, SIGKILL);
        EXPECT_EQ(test::WaitProgram(program, 20), 128 + SIGKILL);
        runs.back().written = written;
        const double ranFor = std::chrono::duration<double>(Clock::now() - launched).count();
        clockStart += static_cast<int64_t>(ranFor * kSpeed) + 20;
    };

    // 1: after the first event's files are written, with the first ring file
    // a block or two before it fills (or just after, on a slow machine).
    auto& first = start(dir.Sub("err1"));
    ASSERT_TRUE(test::WaitForText(dir.Sub("err1"), "Tremora: Event dumped.", 60))
        << test::ReadTextFile(dir.Sub("err1"));
    ASSERT_TRUE(station.WaitForRings(60, [](const RingBufferStatus& s) {
        return s.lastFile >= 1 || s.bytesInFile >= (kFileBlocks - 2) * kBlockBytes;
    }));
    killRun(first, station.WrittenAll());

    // 2: two seconds into the file after the rescued one.
    auto& second = start(dir.Sub("err2"));
    ASSERT_TRUE(station.WaitForRings(60, [](const RingBufferStatus& s) {
        return s.lastFile >= 1 && s.bytesInFile >= 2 * kBlockBytes;
    }));
    killRun(second, station.WrittenAll());
    const std::map<std::string, std::string> eventsBefore = EventFiles(eventDir);
    ASSERT_EQ(eventsBefore.size(), 2u) << "the first run's event and S-file";

    // 3: the moment the event writer creates its file in the event directory.
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, eventDir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    auto& third = start(dir.Sub("err3"));
    std::array<int64_t, kChannels> written = station.WrittenAll();
    bool created = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(60); !created && Clock::now() < deadline;) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 2) > 0) {
            alignas(inotify_event) char buffer[4096];
            ssize_t got = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                created = created || !(e->mask & IN_ISDIR);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        if (!created) written = station.WrittenAll();
    }
    ::close(watch);
    ASSERT_TRUE(created) << test::ReadTextFile(dir.Sub("err3"));
    killRun(third, written);

    // The last start takes up what the event's kill left, records on, and stops cleanly.
    auto& last = start(dir.Sub("err4"));
    const int64_t lastStart = clockStart;
    for (auto deadline = Clock::now() + std::chrono::seconds(60);;
         std::this_thread::sleep_for(std::chrono::milliseconds(3))) {
        runs.back().written = station.WrittenAll();
        if (*std::min_element(runs.back().written.begin(), runs.back().written.end()) >= lastStart + 3) break;
        ASSERT_LT(Clock::now(), deadline) << test::ReadTextFile(dir.Sub("err4"));
    }
    ::kill(last.pid, SIGTERM);
    EXPECT_EQ(test::WaitProgram(last, 20), 0);
    const std::string log = test::ReadTextFile(dir.Sub("err4"));
    EXPECT_NE(log.find("Tremora: System stopped."), std::string::npos) << log;
    // After each kill the rings only rescued their interrupted files.
    for (int r = 2; r <= 4; ++r) {
        const std::string err = test::ReadTextFile(dir.Sub("err" + std::to_string(r)));
        EXPECT_EQ(err.find("Tremora: Unable"), std::string::npos) << err;
        for (size_t at = err.find("ringbuffer: "); at != std::string::npos; at = err.find("ringbuffer: ", at + 1)) {
            const std::string line = err.substr(at, err.find('\n', at) - at);
            EXPECT_NE(line.find("' have been rescued."), std::string::npos) << line;
        }
    }

    // The event files finished before the kills are untouched and whole; one
    // the kill caught may be missing or left under a temporary name.
    std::map<std::string, std::string> eventsAfter = EventFiles(eventDir);
    for (const auto& [name, bytes] : eventsBefore) {
        ASSERT_TRUE(eventsAfter.count(name)) << name;
        EXPECT_TRUE(eventsAfter.at(name) == bytes) << name;
    }
    for (const auto& [name, bytes] : eventsAfter) {
        if (name.find('/') != std::string::npos) continue;  // an S-file
        EXPECT_EQ(ReadRecords(eventDir + "/" + name).size(), 20u) << name;
    }

    WaveGenSignal signal;
    StartWaveGenSignal(DefaultWaveGenConfig(), signal);
    for (unsigned n = 1; n <= kChannels; ++n) {
        SCOPED_TRACE("channel " + std::to_string(n));
        int32_t base[kWaveGenSamplesPerBlock], event[kWaveGenSamplesPerBlock];
        signal.event[n - 1] = false;
        WaveGenBlockSamples(signal, static_cast<int>(n - 1), base);
        signal.event[n - 1] = true;
        WaveGenBlockSamples(signal, static_cast<int>(n - 1), event);

        // Every block of every file, by its second.
        const std::string ringDir = test::ChannelRingDir(dir.path(), n);
        std::map<int64_t, int> seconds;  // second -> count
        for (const RingFileEntry& f : ListRingFiles(ringDir, station.fileCount)) {
            ASSERT_NE(f.state, RingFileState::InUse) << f.name;
            if (f.state != RingFileState::Finished) continue;
            test::RingFileData d = test::ReadRingData(ringDir + "/" + f.name, 2);
            ASSERT_TRUE(d.framed) << f.name;
            ASSERT_EQ(d.headerSamples % kWaveGenSamplesPerBlock, 0u) << f.name;
            ASSERT_GE(d.samples.size(), d.headerSamples) << f.name;
            for (uint32_t b = 0; b < d.headerSamples / kWaveGenSamplesPerBlock; ++b) {
                const int32_t* s = d.samples.data() + b * kWaveGenSamplesPerBlock;
                EXPECT_TRUE(std::equal(s, s + kWaveGenSamplesPerBlock, base) ||
                            std::equal(s, s + kWaveGenSamplesPerBlock, event))
                    << f.name << " block " << b;
                ++seconds[SecondOf(d.start) + b];
            }
        }
        for (const auto& [second, count] : seconds)
            EXPECT_EQ(count, 1) << "second " << FormatTimeOfDay(MicrosToTimeStamp(second * kMicros));

        // Each run without a gap, up to at least what its ring had written.
        for (size_t r = 0; r < runs.size(); ++r) {
            SCOPED_TRACE("run " + std::to_string(r + 1));
            auto from = seconds.lower_bound(runs[r].clockStart);
            auto to = r + 1 < runs.size() ? seconds.lower_bound(runs[r + 1].clockStart) : seconds.end();
            ASSERT_NE(from, to);
            const int64_t firstSecond = from->first, lastSecond = std::prev(to)->first;
            EXPECT_EQ(std::distance(from, to), lastSecond - firstSecond + 1) << "a gap in the run";
            EXPECT_GE(lastSecond, runs[r].written[n - 1]) << "a second written before the kill is lost";
            EXPECT_GE(runs[r].written[n - 1], firstSecond);
        }
    }
}

}  // namespace
}  // namespace tremora
