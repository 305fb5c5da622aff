/*
 * Runs the station program and its control program tremora-ctl as separate processes and judges
 * them by exit status, output, log text and the files they leave behind. A station under test gets
 * its own temporary directory and settings file, is started headless with its log going to the
 * file err, and is sent nothing until a line in that log shows it is ready. Commands then reach it
 * through tremora-ctl or as raw bytes on the Unix socket in the same directory. SIGTERM or the
 * exit command ends it, and WaitProgram must then return 0. One test calls the command parser
 * directly, without a process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <string>

#include "core/byteorder.h"
#include "core/messages.h"
#include "shell/remote_control.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_station.h"

namespace tremora {
namespace {

using test::RunProgram;

TEST(StationProgram, VersionAndHelp) {
    EXPECT_EQ(RunProgram("tremora", {"--version"}).out, "tremora 1.2.0\n");
    auto help = RunProgram("tremora", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--headless"), std::string::npos);
    EXPECT_EQ(RunProgram("tremora", {"--bogus"}).status, 2);
}

TEST(StationProgram, FirstRunWritesEverySettingAndFailsTheCheck) {
    test::TempDir dir;
    // The default settings file's directory is created; one given by the user is not.
    std::string path = dir.Sub("conf/tremora/tremora.conf");
    // HOME and XDG_CONFIG_HOME both point into the temporary directory, so the run keeps away from
    // the settings of the user running the tests. The expected file and the ProgDir value below
    // follow from these two.
    auto r = RunProgram("tremora", {"--headless"},
                        {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.Sub("conf"), "TREMORA_SETTINGS="});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Tremora has detected that configuration settings"), std::string::npos);
    // The dialog's button texts are not shown on a terminal.
    EXPECT_EQ(r.err.find("Press 'OK'"), std::string::npos);
    EXPECT_NE(r.err.find("Edit the settings file " + path + " and start again:"), std::string::npos);
    std::string written = test::ReadTextFile(path);
    // Entries such as RngBufBackupInterval=6 check the default value as well, while ProgDir= and
    // NetworkCode= check only that the name was written.
    for (const char* name : {"Version=1.2.0", "ProgDir=", "RngBufBackupInterval=6", "GPSMeanTimeBeforeGPRMC=0.50000",
                             "CreateSFileSubDirs=1", "TriggerDebug=0", "NetworkCode="})
        EXPECT_NE(written.find(name), std::string::npos) << name;
    EXPECT_NE(written.find("ProgDir=" + dir.path() + "/Tremora"), std::string::npos);
}

TEST(StationProgram, EachFailedItemIsListed) {
    test::TempDir dir;
    // This line is the item that fails the check. The program then ends by itself, which is why
    // RunProgram can wait for it.
    std::string path = test::MakeStationSettings(dir.path(), "NetworkCode=AB\n");
    auto r = RunProgram("tremora", {"--headless", "--settings", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("NetworkCode"), std::string::npos);
}

// A running headless station: one instance only, remote control, clean end.
TEST(StationProgram, RunsUntilSigtermAndAnswersRemoteControl) {
    test::TempDir dir;
    std::string path = test::MakeStationSettings(dir.path(), "Unknown=kept\n");
    auto station = test::StartProgram("tremora", {"--headless", "--settings", path}, dir.Sub("err"));
    // kill() further down uses this pid. With 0 it would signal the test's own process group and
    // with -1 every process it may reach, so a failed start has to end the test here.
    ASSERT_GT(station.pid, 0);
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora for Linux version 1.2.0 started.", 10));
    std::string socket = dir.Sub("tremora.sock");
    struct stat st{};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    // The mask strips the file type bits from st_mode. Connecting on Linux needs write permission
    // on the socket, so with 0600 other ordinary users cannot command the station.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same settings file means the same station. Status 1 sets this refusal apart from the 2
    // of a failed settings check.
    auto second = RunProgram("tremora", {"--headless", "--settings", path});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("Tremora is already running."), std::string::npos);

    auto query = RunProgram("tremora-ctl", {"--settings", path, "query"});
    EXPECT_EQ(query.status, 0);
    EXPECT_EQ(query.out, "stopped\n");
    // A stop with nothing to stop is answered with the state, not with "done".
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "stop"}).out, "stopped\n");
    // No devices: the start is refused in the log but the command was carried out.
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "start"}).out, "done\n");
    EXPECT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora: Unable to start system. No devices have been configured.", 5));

    RemoteAnswer answer;
    std::string error;
    // The length 6 must be given, because a string built from the literal alone would end at its
    // first zero byte.
    ASSERT_TRUE(SendRemoteBytes(socket, std::string("\0\0\0\0\x1b\x06", 6), answer, error)) << error;
    EXPECT_FALSE(answer.answered);  // fewer than 8 bytes: nothing, no answer
    // Long enough to be a command, but with a code the station does not know: 1999 is 0x07CF, so
    // bytes 4 to 7 are CF 07 00 00. The exchange succeeds and simply brings no answer.
    std::string unknown(8, '\0');
    PutLE32(reinterpret_cast<uint8_t*>(unknown.data()) + 4, 1999);
    ASSERT_TRUE(SendRemoteBytes(socket, unknown, answer, error));
    EXPECT_FALSE(answer.answered);

    ::kill(station.pid, SIGTERM);
    // Status 0 shows that the signal led to an orderly end and did not just kill the process.
    EXPECT_EQ(test::WaitProgram(station, 10), 0);
    EXPECT_NE(test::ReadTextFile(path).find("Unknown=kept"), std::string::npos);
    EXPECT_NE(test::ReadTextFile(dir.Sub("Tremora.log")).find("started.\r\n"), std::string::npos);
}

// Opens a connection and leaves it open, so that a test can send part of a command and then wait.
// The caller closes the descriptor; on failure the result is -1. A failed socket() needs no check
// of its own, since connect() on -1 fails too. The path must fit sun_path, 108 bytes on Linux with
// the final zero, because snprintf cuts a longer one.
int ConnectRaw(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Builds the fixed part of a command: four zero bytes, then the code with its low byte first.
// Words, where a command has them, are appended by the caller.
std::string Command(uint32_t code) {
    std::string bytes(8, '\0');
    PutLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, code);
    return bytes;
}

// Used for the word count and for the length before a word: Le32(2) gives 02 00 00 00.
std::string Le32(uint32_t v) {
    std::string bytes(4, '\0');
    PutLE32(reinterpret_cast<uint8_t*>(bytes.data()), v);
    return bytes;
}

TEST(StationProgram, ASlowClientHoldsNoOtherAndNoPayloadBlocksTheStation) {
    test::TempDir dir;
    std::string path = test::MakeStationSettings(dir.path());
    auto station = test::StartProgram("tremora", {"--headless", "--settings", path}, dir.Sub("err"));
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "started.", 10));
    const std::string socket = dir.Sub("tremora.sock");
    // Clients that sent part of a command and wait.
    int slow[3];
    for (int& fd : slow) {
        fd = ConnectRaw(socket);
        ASSERT_GE(fd, 0);
        // Three bytes are fewer than the eight of the shortest command, so the station has to wait
        // for the rest on all three connections.
        ASSERT_EQ(::write(fd, "\x01\x02\x03", 3), 3);
    }
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "query"}).out, "stopped\n");
    char byte;
    for (int fd : slow) {
        // -1 with EAGAIN means the connection is open and silent. Had the station closed it, recv
        // would return 0.
        EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "served while the slow ones were still open";
        EXPECT_EQ(errno, EAGAIN);
        ::close(fd);
    }

    // After the eight fixed bytes come the number of words and then, for each word, its length and
    // its bytes. The numbers here promise more than is sent: one entry announces a word of
    // 0x7FFFFFFF bytes and delivers three, another promises two words and breaks off inside the
    // first. Only the query is answered, because its first eight bytes are complete and the tail
    // is ignored.
    const struct {
        const char* name;
        std::string bytes;
        bool answered;
    } payloads[] = {
        {"query with a tail of garbage", Command(kRemoteQuery) + std::string(1000, '\xff'), true},
        {"words beyond count", Command(kRemoteHealth) + Le32(0xFFFFFFFF), false},
        {"a word beyond length", Command(kRemoteHealth) + Le32(1) + Le32(0x7FFFFFFF) + "abc", false},
        {"words cut short", Command(kRemoteHealth) + Le32(2) + Le32(3) + "ab", false},
        {"seven bytes", Command(kRemoteQuery).substr(0, 7), false},
        {"nothing", "", false},
    };
    for (const auto& p : payloads) {
        // A new answer for each payload, so that a reply left from the one before cannot pass for
        // this one.
        RemoteAnswer answer;
        std::string error;
        ASSERT_TRUE(SendRemoteBytes(socket, p.bytes, answer, error)) << p.name << ": " << error;
        EXPECT_EQ(answer.answered, p.answered) << p.name;
        if (p.answered) EXPECT_EQ(answer.reply, TM_REMOTE_STOPPED) << p.name;
    }
    // The station must still serve a normal client after all of these.
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "query"}).out, "stopped\n");
    ::kill(station.pid, SIGTERM);
    EXPECT_EQ(test::WaitProgram(station, 10), 0);
}

TEST(RemoteCommands, PartsOfACommandAreWaitedForAndImpossibleOnesRefused) {
    // 22 bytes in all: 8 for the fixed part, 4 for the count, 4 + 2 for "ab" and 4 for the empty
    // word.
    const std::string health = Command(kRemoteHealth) + Le32(2) + Le32(2) + "ab" + Le32(0);
    RemoteCommand command;
    // Tries every prefix from 0 to 21 bytes. At 18 bytes "ab" is complete, but the length of the
    // second word is still to come, so even that is Incomplete.
    for (size_t n = 0; n < health.size(); ++n)
        EXPECT_EQ(ParseRemoteCommand(reinterpret_cast<const uint8_t*>(health.data()), n, command),
                  RemoteParse::Incomplete)
            << n;
    ASSERT_EQ(ParseRemoteCommand(reinterpret_cast<const uint8_t*>(health.data()), health.size(), command),
              RemoteParse::Complete);
    EXPECT_EQ(command.code, kRemoteHealth);
    // A length of zero gives an empty word; it neither ends the list nor is dropped.
    EXPECT_EQ(command.words, (std::vector<std::string>{"ab", ""}));
    // The count alone is enough to refuse this one. Incomplete would be the wrong answer, as it
    // would keep a client waiting for words that can never be accepted.
    const std::string tooMany = Command(kRemoteHealth) + Le32(kMaxRemoteWords + 1);
    EXPECT_EQ(ParseRemoteCommand(reinterpret_cast<const uint8_t*>(tooMany.data()), tooMany.size(), command),
              RemoteParse::Invalid);
}

TEST(StationProgram, RemoteExitEndsTheProgramAndKeepsAnEditOfTheSettingsMadeMeanwhile) {
    test::TempDir dir;
    std::string path = test::MakeStationSettings(dir.path(), "# the station's own comment\n");
    auto station = test::StartProgram("tremora", {"--headless", "--settings", path}, dir.Sub("err"));
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "started.", 10));
    std::string edited = test::ReadTextFile(path);
    // 24 is the length of "NetworkName=Test network". If the settings no longer held that text,
    // find would return npos and replace would throw.
    edited.replace(edited.find("NetworkName=Test network"), 24, "NetworkName=Edited network");
    edited += "# added while it ran\nAutoStart=1\n";
    test::WriteTextFile(path, edited);
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "exit"}).out, "done\n");
    EXPECT_EQ(test::WaitProgram(station, 10), 0);
    // The whole file is compared, so the station may not write its own settings back over the
    // edit, nor lose the comments.
    EXPECT_EQ(test::ReadTextFile(path), edited);
    EXPECT_TRUE(test::WaitForText(dir.Sub("err"), "was changed while the station was running", 1));
    auto gone = RunProgram("tremora-ctl", {"--settings", path, "query"});
    // Status 2 means no station was reached; a station that refuses a request gives 1, as the
    // backup test shows.
    EXPECT_EQ(gone.status, 2);
    EXPECT_NE(gone.err.find("cannot reach the station"), std::string::npos);
}

}  // namespace
}  // namespace tremora

#include "channels/channel_config.h"
#include "core/files.h"
#include "core/settings.h"
#include "devices/wavegen/wavegen.h"

namespace tremora {
namespace {

// Writes a wave generator and one channel on it into the station's directories.
void ConfigureWaveStation(const std::string& dir) {
    ASSERT_TRUE(test::WriteWaveGenerator(DefaultWaveGenConfig(), dir + "/Devices"));
    ChannelConfig c;
    c.station = "TST";
    c.component = "S  Z";
    c.deviceName = kWaveGenName;
    c.deviceChannel = 1;
    // No ring buffer on this channel. The backup test still expects a backup to start, as its
    // answer follows the RngBufBackup setting.
    c.ringBufferEnabled = 0;
    ASSERT_TRUE(test::WriteChannel(1, c, dir + "/Channels"));
}

TEST(StationProgram, RemoteControlOfARunningSystem) {
    test::TempDir dir;
    std::string path = test::MakeStationSettings(dir.path(), "AutoStart=1\n");
    ConfigureWaveStation(dir.path());
    auto station = test::StartProgram("tremora", {"--headless", "--settings", path}, dir.Sub("err"));
    // The full text matters: "started." alone would already match the line the program logs for
    // its own start.
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora: System started.", 10));
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "query"}).out, "running\n");
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "start"}).out, "running\n");
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "stop"}).out, "done\n");
    // "done" answers the command; the log line shows that the system has really stopped.
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora: System stopped.", 10));
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "query"}).out, "stopped\n");
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "start"}).out, "done\n");
    std::string state;
    // The log still holds "System started." from the first start, so waiting for that text would
    // succeed at once. The state is asked for instead, at most 100 times.
    for (int i = 0; i < 100 && state != "running\n"; ++i)
        state = RunProgram("tremora-ctl", {"--settings", path, "query"}).out;
    EXPECT_EQ(state, "running\n");
    // Exit while running: the system is stopped once, then the program ends.
    EXPECT_EQ(RunProgram("tremora-ctl", {"--settings", path, "exit"}).out, "done\n");
    EXPECT_EQ(test::WaitProgram(station, 15), 0);
    std::string log = test::ReadTextFile(dir.Sub("err"));
    size_t stops = 0;
    for (size_t at = log.find("Tremora: System stopped."); at != std::string::npos;
         at = log.find("Tremora: System stopped.", at + 1))
        ++stops;
    // One stop from the stop command and one from exit. A third would mean that exit stopped the
    // system twice.
    EXPECT_EQ(stops, 2u);
}

}  // namespace
}  // namespace tremora

#include <filesystem>

namespace tremora {
namespace {

TEST(StationProgram, ManualEventFromTheCommandLine) {
    test::TempDir dir;
    std::string path = test::MakeStationSettings(dir.path(), "AutoStart=1\n");
    ConfigureWaveStation(dir.path());
    // The blank in the name checks that the directory reaches the station as one argument.
    std::filesystem::create_directories(dir.Sub("manual events"));
    auto station = test::StartProgram("tremora", {"--headless", "--settings", path}, dir.Sub("err"));
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora: System started.", 10));
    auto start = RunProgram("tremora-ctl", {"--settings", path, "event-start", dir.Sub("manual events"), dir.Sub("Rea")});
    EXPECT_EQ(start.status, 0);
    EXPECT_EQ(start.out, "Manual event started.\n");
    // This text never appears, so the call serves as a pause in which the event gathers data. Its
    // result is ignored on purpose.
    test::WaitForText(dir.Sub("err"), "never logged", 2.5);
    auto stop = RunProgram("tremora-ctl", {"--settings", path, "event-stop"});
    EXPECT_NE(stop.out.find("Manual event dumped:"), std::string::npos) << stop.out;
    size_t events = 0, sfiles = 0;
    // Adds 1 for each regular file. The S-files are searched for recursively because they may lie
    // in year and month directories.
    for (auto& e : std::filesystem::directory_iterator(dir.Sub("manual events"))) events += e.is_regular_file();
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.Sub("Rea"))) sfiles += e.is_regular_file();
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(sfiles, 1u);
    RunProgram("tremora-ctl", {"--settings", path, "exit"});
    EXPECT_EQ(test::WaitProgram(station, 15), 0);
}

}  // namespace
}  // namespace tremora

namespace tremora {
namespace {

TEST(StationProgram, BackupNowAnswersForEveryState) {
    for (const char* enabled : {"0", "1"}) {
        // With a directory of its own, the second pass cannot find its awaited texts in the first
        // station's log.
        test::TempDir dir;
        std::string path = test::MakeStationSettings(dir.path(), std::string("RngBufBackup=") + enabled + "\n");
        ConfigureWaveStation(dir.path());
        auto station = test::StartProgram("tremora", {"--headless", "--settings", path}, dir.Sub("err"));
        ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "started.", 10));
        auto stopped = RunProgram("tremora-ctl", {"--settings", path, "backup"});
        // Expected for both settings, so the running state has to be checked before the setting.
        EXPECT_EQ(stopped.err, "The system is not running.\n");
        EXPECT_EQ(stopped.status, 1);
        RunProgram("tremora-ctl", {"--settings", path, "start"});
        ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora: System started.", 10));
        auto backup = RunProgram("tremora-ctl", {"--settings", path, "backup"});
        if (std::string(enabled) == "1") {
            EXPECT_EQ(backup.out, "Backup of the ring-buffer files started.\n");
            EXPECT_EQ(backup.status, 0);
        } else {
            // A refusal goes to standard error with status 1, a success to standard output with
            // status 0.
            EXPECT_EQ(backup.err, "Ringbuffer backup is not enabled.\n");
            EXPECT_EQ(backup.status, 1);
        }
        RunProgram("tremora-ctl", {"--settings", path, "exit"});
        EXPECT_EQ(test::WaitProgram(station, 15), 0);
    }
}

}  // namespace
}  // namespace tremora
