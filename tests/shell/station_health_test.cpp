// `tremora-ctl status` as a service monitor uses it: the text, --json and
// the exit status of a healthy, a halted, a stopped and an unreachable station.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using test::RunProgram;

// One station in a temporary directory of its own, driven through the real programs. A test sets
// settings first, because Ctl, Config and Start all pass it on. The destructor body runs before
// the members go, so dir still exists while the station is ended.
struct Running {
    test::TempDir dir;
    std::string settings;
    test::RunningProgram program;

    // Only builds the argument list and runs nothing: {"status"} becomes {"--settings", settings,
    // "status"}.
    std::vector<std::string> Ctl(std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", settings});
        return words;
    }
    // Returns the exit status alone. The tests call it before the start, since a running station
    // refuses changes to its configuration.
    int Config(std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", settings, "config"});
        return RunProgram("tremora", words).status;
    }
    // Needs AutoStart=1 in the settings, as nothing here sends a start command. The ASSERT leaves
    // only this method when it fails; the calling test goes on. The clock runs at its ordinary
    // speed, so tests that need a fast one start the program themselves.
    void Start() {
        program = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err"));
        ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora: System started.", 10));
    }
    // The status once it holds the text (the station needs a moment to record).
    test::ProgramResult StatusWith(const std::string& text, std::vector<std::string> extra = {}) {
        std::vector<std::string> words = Ctl({"status"});
        words.insert(words.end(), extra.begin(), extra.end());
        test::ProgramResult r;
        // At most 100 rounds. The last result is returned whether or not the text turned up, so
        // callers still have to check it. Output and exit status come from the same run and belong
        // together.
        for (int i = 0; i < 100; ++i) {
            r = RunProgram("tremora-ctl", words);
            if (r.out.find(text) != std::string::npos) break;
            // Serves as a pause of a tenth of a second: the text is one the log is not expected to
            // hold, so the wait runs out.
            test::WaitForText(dir.Sub("err"), "never logged", 0.1);
        }
        return r;
    }
    ~Running() {
        // A test that failed before its station started has no process to end.
        if (program.pid <= 0) return;
        RunProgram("tremora-ctl", Ctl({"exit"}));
        test::WaitProgram(program, 15);
    }
};

// Takes one station through three verdicts: healthy, stopped on request, and started again with a
// ring that cannot record.
TEST(StationHealth, AHealthyStationExitsZero) {
    Running s;
    s.settings = test::MakeStationSettings(s.dir.path(), "AutoStart=1\n");
    ASSERT_EQ(s.Config({"add-device", "10"}), 0);
    ASSERT_EQ(s.Config({"add-channel", "station=AAA", "deviceChannel=Physical channel 1", "ringBuffer=1", "trigger=1"}),
              0);
    ASSERT_EQ(s.Config({"add-triggerset", "Local", "trigChannels=1", "dumpChannels=1"}), 0);
    s.Start();
    // The ring's line is waited for because recording begins only some time after the system has
    // started. The checks below read this same output.
    auto status = s.StatusWith("Channel01 ringbuffer: recording");
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("Internal Wave-Generator: acquiring since "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(", R00001"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("NetworkTrigger (Local): idle"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("Health: everything configured records."), std::string::npos) << status.out;
    auto json = s.StatusWith("\"healthy\":true", {"--json"});
    EXPECT_EQ(json.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // output begins.
    EXPECT_EQ(json.out.rfind("{\"running\":true,\"healthy\":true,", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"rings\":[{\"name\":\"Channel01 ringbuffer\",\"state\":\"recording\""), std::string::npos)
        << json.out;

    // A ring that cannot record: halted, with its reason, and exit status 1.
    RunProgram("tremora-ctl", s.Ctl({"stop"}));
    ASSERT_TRUE(test::WaitForText(s.dir.Sub("err"), "Tremora: System stopped.", 10));
    auto stopped = RunProgram("tremora-ctl", s.Ctl({"status"}));
    // A stopped system still answers, hence 1; exit status 2 is for a station that cannot be
    // reached.
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.out.find("Health: the system is stopped"), std::string::npos) << stopped.out;
    // Removed while the system is stopped, so that the next start finds it missing and halts this
    // ring.
    std::filesystem::remove(s.dir.Sub("Ringbuffers/Channel01/RingBuffer.sts"));
    RunProgram("tremora-ctl", s.Ctl({"start"}));
    auto halted = s.StatusWith("Channel01 ringbuffer: halted");
    EXPECT_EQ(halted.status, 1) << halted.out;
    EXPECT_NE(halted.out.find("is missing or corrupt. Operation halted."), std::string::npos) << halted.out;
}

// A data file of the wrong shape halts the file-stream device: the status
// says so and why, and the file is set aside so that the next start goes on.
TEST(StationHealth, AHaltedDeviceExitsOneAndTheNextStartGoesOn) {
    Running s;
    s.settings = test::MakeStationSettings(s.dir.path(), "AutoStart=1\n");
    std::string incoming = s.dir.Sub("Incoming");
    // Three channels are configured here, while the file written below has two columns; that is
    // the mismatch. The rate is 50 on both sides, so it is not the cause.
    ASSERT_EQ(s.Config({"add-device", "15", "directory=" + incoming, "channels=3", "rate=50"}), 0);
    ASSERT_EQ(s.Config({"add-channel", "station=AAA", "deviceChannel=Physical channel 1", "ringBuffer=0"}), 0);
    std::string samples;
    // Lines "0 0", "1 -1" up to "99 -99": two channels of 100 samples, which is two seconds at
    // rate 50.
    for (int i = 0; i < 100; ++i) samples += std::to_string(i) + " " + std::to_string(-i) + "\n";
    // Timed now: an old file would be deleted at the start instead.
    auto written = RunProgram("tremora-tfs", {"-d", incoming, "-r", "50"}, {}, samples);
    ASSERT_EQ(written.status, 0) << written.err;
    // The first line of the tool's output is the path of the file it wrote. The part after the
    // last slash is the name that the status and the log are checked for.
    const std::string file = written.out.substr(0, written.out.find('\n'));
    const std::string name = file.substr(file.rfind('/') + 1);
    s.Start();
    auto status = s.StatusWith("halted");
    EXPECT_EQ(status.status, 1) << status.out;
    EXPECT_NE(status.out.find("mismatch"), std::string::npos) << status.out;
    // The status keeps the name the file had when it was read, although it now lies there with
    // .bad added.
    EXPECT_NE(status.out.find("'" + incoming + "/" + name + "'"), std::string::npos) << status.out;
    EXPECT_TRUE(std::filesystem::exists(file + ".bad"));
    std::string log = test::ReadTextFile(s.dir.Sub("err"));
    EXPECT_NE(log.find("It has been set aside as '" + name + ".bad'."), std::string::npos) << log;

    RunProgram("tremora-ctl", s.Ctl({"stop"}));
    ASSERT_TRUE(test::WaitForText(s.dir.Sub("err"), "Tremora: System stopped.", 10));
    RunProgram("tremora-ctl", s.Ctl({"start"}));
    // Shows that the file set aside is not taken up again: the device acquires, and the same
    // output no longer mentions a halt.
    auto again = s.StatusWith("acquiring");
    EXPECT_NE(again.out.find("TFS at "), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("halted"), std::string::npos) << again.out;
}

// A directory that stays empty from the start is a silence like any other.
TEST(StationHealth, ADeviceSilentPastItsReadTimeoutExitsOne) {
    Running s;
    s.settings = test::MakeStationSettings(s.dir.path(), "AutoStart=1\n");
    ASSERT_EQ(s.Config({"add-device", "15", "directory=" + s.dir.Sub("Incoming"), "channels=1", "rate=50"}), 0);
    ASSERT_EQ(s.Config({"add-channel", "station=AAA", "deviceChannel=Physical channel 1", "ringBuffer=0"}), 0);
    // At 20 times real speed the 10 seconds allowed below cover about 200 station seconds, enough
    // for the read time-out to pass.
    s.program = test::StartProgram("tremora", {"--headless", "--settings", s.settings}, s.dir.Sub("err"),
                                   {"TREMORA_CLOCK_SPEED=20"});
    // Once this line is logged the time-out has passed, so the status is not asked for too early.
    ASSERT_TRUE(test::WaitForText(s.dir.Sub("err"), "Not receiving data.", 10));
    auto status = s.StatusWith("silent");
    EXPECT_EQ(status.status, 1) << status.out;
    EXPECT_NE(status.out.find(": silent since "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("no data past its read time-out"), std::string::npos) << status.out;
}

// Every part that does not work is in the status and its verdict: a SeedLink
// listener whose port is taken, a device whose port is missing (with its path
// and the system's reason), and a ring whose device sends nothing.
TEST(StationHealth, WhatFailedToStartAndWhatWaitsForDataIsNamed) {
    // Holds a port for the whole test so that the station's listener cannot have it. The address
    // leaves the port at 0, so the system picks a free one, and getsockname reads back which.
    int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string listen = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    Running s;
    // COM3 is mapped to a path that nothing creates, so opening it fails with the system's own
    // reason. The section comes last because the keys after its header belong to it.
    s.settings = test::MakeStationSettings(
        s.dir.path(), "AutoStart=1\nSeedLinkServer=1\nSeedLinkListen=" + listen + "\n[SerialPorts]\nCOM3=" +
                          s.dir.Sub("no-such-tty") + "\n");
    ASSERT_EQ(s.Config({"add-device", "15", "directory=" + s.dir.Sub("Incoming"), "channels=1", "rate=50"}), 0);
    ASSERT_EQ(s.Config({"add-channel", "station=AAA", "deviceChannel=Physical channel 1", "ringBuffer=1"}), 0);
    ASSERT_EQ(s.Config({"add-device", "200", "model=GBV-316", "rate=100", "port=COM3", "syncclock=0"}), 0);
    s.program = test::StartProgram("tremora", {"--headless", "--settings", s.settings}, s.dir.Sub("err"),
                                   {"TREMORA_CLOCK_SPEED=20"});
    ASSERT_TRUE(test::WaitForText(s.dir.Sub("err"), "Not receiving data.", 20));
    auto status = s.StatusWith("waiting for data since");
    EXPECT_EQ(status.status, 1) << status.out;
    EXPECT_NE(status.out.find("SeedLink:\n  server: not started, cannot listen on " + listen), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("Its port, board or directory could not be opened: COM3 (" + s.dir.Sub("no-such-tty") +
                              ": No such file or directory)."),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("Channel01 ringbuffer: waiting for data since "), std::string::npos) << status.out;
    // The four are the SeedLink listener, the device on COM3, the silent file-stream device and
    // the ring waiting for that device's data.
    EXPECT_NE(status.out.find("Health: 4 part(s) do not record or acquire."), std::string::npos) << status.out;
    auto json = RunProgram("tremora-ctl", s.Ctl({"status", "--json"}));
    EXPECT_NE(json.out.find("\"seedlink\":[{\"name\":\"server\",\"state\":\"not started\""), std::string::npos)
        << json.out;
    ::close(taken);
}

// No station is started here, so each command must fail to connect and exit with 2, which a
// monitor can tell from the 1 of a station in trouble.
TEST(StationHealth, NoStationExitsTwo) {
    test::TempDir dir;
    std::string settings = test::MakeStationSettings(dir.path());
    // The first element spells out its type because the loop cannot deduce one from nested braces
    // alone.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"status"}, {"status", "--json"}, {"query"}, {"start"}}) {
        std::vector<std::string> args = {"--settings", settings};
        args.insert(args.end(), words.begin(), words.end());
        auto r = RunProgram("tremora-ctl", args);
        EXPECT_EQ(r.status, 2) << words[0];
        EXPECT_NE(r.err.find("cannot reach the station at " + dir.Sub("tremora.sock")), std::string::npos) << r.err;
    }
    // An unreadable settings file also gives 2, but with a message of its own, compared whole so
    // that nothing else may be printed to the error output.
    auto missing = RunProgram("tremora-ctl", {"--settings", dir.Sub("none.conf"), "status"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "tremora-ctl: the settings file " + dir.Sub("none.conf") +
                               " cannot be read: No such file or directory\n");
}

}  // namespace
}  // namespace tremora
