// The demonstration station as the real program, killed with SIGKILL while it
// records and started again: the interrupted ring file of every channel is
// rescued under its final name and backed up like every other finished file,
// recording goes on in the next file, and no byte written before the kill is
// changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/files.h"
#include "platform/clock.h"
#include "ringbuffer/ring_files.h"
#include "tests/shell/whole_station.h"
#include "tests/trigger/event_check.h"

namespace tremora {
namespace {

using Clock = std::chrono::steady_clock;

// Returns the unpacked bytes, an empty string if the file cannot be opened, or what was read so
// far if unpacking fails midway. A missing backup thus shows up as a failed comparison.
std::string Gunzip(const std::string& path) {
    std::string bytes;
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) return bytes;
    char buffer[65536];
    int n;
    while ((n = gzread(gz, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    gzclose(gz);
    return bytes;
}

// Drops fractions of a second: 10:01:30.5 is written as 10:01:30.000Z.
std::string IsoTime(int64_t micros) {
    TimeStamp t = MicrosToTimeStamp(micros);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.000Z", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// The result of the read is not checked, so a status file that cannot be read does not end a wait
// by itself.
RingBufferStatus StatusOf(const std::string& stationDir, unsigned n) {
    RingBufferStatus status;
    ReadRingBufferStatus(test::ChannelRingDir(stationDir, n) + "/RingBuffer.sts", status);
    return status;
}

// Waits (real seconds) until every channel's status satisfies the test.
template <typename Test>
bool WaitForRings(const std::string& stationDir, double seconds, Test test) {
    // The limit is real time on the steady clock, while the station's clock runs 150 times as
    // fast; one 20 ms pause below is 3 seconds of station time.
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        bool all = true;
        // All four channels must pass in the same round; after the first that does not, the others
        // are not read.
        for (unsigned n = 1; n <= 4; ++n) all = all && test(StatusOf(stationDir, n));
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Every file below the station's output directories with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& stationDir) {
    // Keys are paths relative to the station directory, so snapshots taken before and after the
    // restart can be compared directly.
    std::map<std::string, std::string> files;
    for (const char* sub : {"Ringbuffers", "Events", "Rea"})
        for (const std::string& name : test::FilesBelow(stationDir + "/" + sub)) {
            std::string path = std::string(sub) + "/" + name;
            // The status file is rewritten as recording goes on, so it is left out of the
            // comparison.
            if (name.find("RingBuffer.sts") != std::string::npos) continue;
            files[path] = test::ReadTextFile(stationDir + "/" + path);
        }
    return files;
}

TEST(StationRestart, KilledWhileRecordingRescuesTheFileAndRecordsOn) {
    test::TempDir dir;
    const std::string settings = test::MakeStationSettings(dir.path(), "AutoStart=1\nCreateRngBufSFiles=1\nRngBufBackup=1\nRngBufBackupInterval=6\n");
    test::ConfigureDemoStation(settings);
    // Must equal the TREMORA_CLOCK_SPEED given to both runs, because the restart time is computed
    // from it.
    const double speed = 150;
    int64_t start = 0;
    ASSERT_TRUE(ParseIsoTime("2027-03-01T10:00:00.000Z", start));

    // Taken before the launch, so the measured time is rather too long than too short and the
    // second run does not start before the station time of the kill.
    auto launched = Clock::now();
    auto first = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err1"),
                                    {"TREMORA_CLOCK_SPEED=150", "TREMORA_CLOCK_START=" + IsoTime(start)});
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(test::WaitForText(dir.Sub("err1"), "Tremora: System started.", 10));
    // Killed with the second file of every ring half written.
    ASSERT_TRUE(WaitForRings(dir.path(), 15, [](const RingBufferStatus& s) {
        // File 1 is finished and file 2 holds at least 48000 bytes: 200 seconds of 120 samples of
        // 2 bytes.
        return s.lastFile == 1 && s.bytesInFile >= 2u * 120 * 200;
    }));
    ::kill(first.pid, SIGKILL);
    // 128 + SIGKILL is 137. Once the process is gone nothing more is written, so the snapshot
    // below is stable.
    ASSERT_EQ(test::WaitProgram(first, 10), 128 + SIGKILL);
    const double ranFor = std::chrono::duration<double>(Clock::now() - launched).count();

    std::map<std::string, std::string> before = Snapshot(dir.path());
    RingBufferStatus interrupted[4];
    for (unsigned n = 1; n <= 4; ++n) {
        interrupted[n - 1] = StatusOf(dir.path(), n);
        ASSERT_EQ(interrupted[n - 1].lastFile, 1u);
        std::string name;
        ASSERT_TRUE(FindRingFile(test::ChannelRingDir(dir.path(), n), 2, name));
        // The kill left no chance to rename file 2, so it still has its in-use name.
        EXPECT_EQ(name, RingFileInUseName(2));
    }

    // Started again a minute of station time after the kill.
    const int64_t restart = start + static_cast<int64_t>(ranFor * speed + 60) * 1000000;
    auto second = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err2"),
                                     {"TREMORA_CLOCK_SPEED=150", "TREMORA_CLOCK_START=" + IsoTime(restart)});
    ASSERT_TRUE(test::WaitForText(dir.Sub("err2"), "Tremora: System started.", 10));
    ASSERT_TRUE(WaitForRings(dir.path(), 15, [](const RingBufferStatus& s) {
        // The rescued file now counts as the last one, and file 3 has at least 7200 bytes, 30
        // seconds of data.
        return s.lastFile == 2 && s.bytesInFile >= 2u * 120 * 30;
    })) << test::ReadTextFile(dir.Sub("err2"));
    // The backup takes the files finished before the kill and the rescued ones.
    EXPECT_EQ(test::RunProgram("tremora-ctl", {"--settings", settings, "backup"}).out,
              "Backup of the ring-buffer files started.\n");
    EXPECT_TRUE(test::WaitForText(dir.Sub("err2"), "RingbufferBackup: Backup of ringbuffer files finished.", 10));
    ::kill(second.pid, SIGTERM);
    EXPECT_EQ(test::WaitProgram(second, 15), 0);
    const std::string log = test::ReadTextFile(dir.Sub("err2"));
    EXPECT_NE(log.find("Tremora: System stopped."), std::string::npos);

    std::map<std::string, std::string> after = Snapshot(dir.path());
    for (unsigned n = 1; n <= 4; ++n) {
        SCOPED_TRACE("channel " + std::to_string(n));
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "Channel%02u ringbuffer: ", n);
        EXPECT_NE(log.find(std::string(prefix) + "RB-file '" + RingFileInUseName(2) + "' have been rescued."),
                  std::string::npos);
        const std::string ringDir = test::ChannelRingDir(dir.path(), n);
        const std::string ringPath = "Ringbuffers/" + ringDir.substr(ringDir.rfind('/') + 1) + "/";

        // The rescued file: the samples of the status, its start and their
        // duration in its name, time quality 4.
        std::string rescued;
        ASSERT_TRUE(FindRingFile(ringDir, 2, rescued));
        // at() throws if the file is missing, so the test cannot go on with empty bytes.
        const std::string& old = before.at(ringPath + RingFileInUseName(2));
        const std::string& now = after.at(ringPath + rescued);
        ASSERT_EQ(now.size(), old.size());
        const uint32_t bytes = interrupted[n - 1].bytesInFile;
        test::RingFileData d = test::ReadRingData(ringDir + "/" + rescued, 2);
        ASSERT_TRUE(d.framed);
        // The header must agree with the status at the kill, two bytes to a sample.
        EXPECT_EQ(d.headerSamples, bytes / 2);
        ASSERT_GE(d.samples.size(), bytes / 2);
        // The header may change in the rescue; everything behind it must be the same byte for
        // byte.
        EXPECT_EQ(now.substr(kRingHeaderBytes), old.substr(kRingHeaderBytes)) << "the samples are untouched";
        RingFileInfo info;
        info.number = 2;
        info.start = d.start;
        info.start.millisecond = 0;
        // Whole seconds, rounded down: 48120 bytes are 24060 samples, 200.5 seconds, and count as
        // 200.
        info.duration = bytes / 2 / 120;
        info.timeQuality = 4;
        std::snprintf(info.station, sizeof info.station, "%s", n == 4 ? "WAVEB" : "WAVE");
        std::snprintf(info.component, sizeof info.component, "%s", n == 2 ? "S  N" : n == 3 ? "S  E" : "S  Z");
        EXPECT_EQ(rescued, RingFileFinalName(info));
        char sfile[64];
        // For channel 1 and a start at 10:10:00 on 1 March 2027 this is
        // Rea/Ch001/2027/03/01-1010-00L.S202703.
        std::snprintf(sfile, sizeof sfile, "Rea/Ch%03u/%04u/%02u/%02u-%02u%02u-%02uL.S%04u%02u", n, info.start.year,
                      info.start.month, info.start.day, info.start.hour, info.start.minute, info.start.second,
                      info.start.year, info.start.month);
        EXPECT_TRUE(after.count(sfile)) << sfile;
        // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
        EXPECT_TRUE(Gunzip(dir.Sub("Backup/" + rescued + ".GZ")) == now) << "backup of " << rescued;
        std::string firstFile;
        ASSERT_TRUE(FindRingFile(ringDir, 1, firstFile));
        EXPECT_TRUE(Gunzip(dir.Sub("Backup/" + firstFile + ".GZ")) == after.at(ringPath + firstFile))
            << "backup of " << firstFile;

        // Recording went on in file 3, from the restart on, and the stop
        // finished it early.
        RingBufferStatus status = StatusOf(dir.path(), n);
        // After the orderly stop file 3 is finished and no file is being written.
        EXPECT_EQ(status.lastFile, 3u);
        EXPECT_EQ(status.bytesInFile, 0u);
        std::string next;
        ASSERT_TRUE(FindRingFile(ringDir, 3, next));
        ASSERT_EQ(next.size(), rescued.size()) << next;
        // File 3 must not reach back before the restart, or it could overlap the rescued data.
        EXPECT_GE(TimeStampToMicros(test::RingNameTime(next)), restart);
        test::RingFileData third = test::ReadRingData(ringDir + "/" + next, 2);
        ASSERT_TRUE(third.framed);
        // A file finished early has to announce the samples it really holds.
        EXPECT_EQ(third.headerSamples, third.samples.size());
        // Characters 26 to 31 of the name are the duration in seconds, padded with zeros: 4200
        // samples give 35 and thus "000035".
        EXPECT_EQ(next.substr(26, 6), [&] {
            char duration[24];
            std::snprintf(duration, sizeof duration, "%06zu", third.samples.size() / 120);
            return std::string(duration);
        }());
    }
    // Everything else written before the kill is as it was (fresh ring files
    // held nothing yet).
    for (const auto& [path, bytes] : before) {
        // File 2 was renamed by the rescue, so its old path is gone; its contents were compared
        // above.
        if (path.find(RingFileInUseName(2)) != std::string::npos || path == "Tremora.rbb") continue;
        // Skips ring files whose bare name is six characters long. For "Ringbuffers/X/abcdef" the
        // size is 20 and the last slash is at 13, so 20 - 13 - 1 = 6.
        if (path.rfind("Ringbuffers/", 0) == 0 && path.size() - path.rfind('/') - 1 == 6) continue;
        ASSERT_TRUE(after.count(path)) << path;
        EXPECT_TRUE(after.at(path) == bytes) << path;
    }
    EXPECT_EQ(log.find("Tremora: Unable"), std::string::npos) << log;
}

}  // namespace
}  // namespace tremora
