// The station under a service manager: it says when it is ready, pings the
// watchdog while it runs (from the second ticker while the system runs, from
// the frame while it does not) and says when it stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/shell/whole_station.h"

namespace tremora {
namespace {

class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval wait{0, 200000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Collects messages until one equals text or the real seconds pass.
    bool WaitFor(const std::string& text, double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[512];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            std::string message(buffer, static_cast<size_t>(n));
            received.push_back(message);
            if (message == text) return true;
        }
        return false;
    }
    std::vector<std::string> received;

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(ServiceManager, ReadyThenWatchdogPingsStoppedOrRunningThenStopping) {
    test::TempDir dir;
    const std::string settings = test::MakeStationSettings(dir.path());
    test::ConfigureDemoStation(settings);
    NotifySocket notify(dir.Sub("notify.sock"));
    ASSERT_TRUE(notify.bound());
    auto station = test::StartProgram("tremora", {"--headless", "--settings", settings}, dir.Sub("err"),
                                      {"NOTIFY_SOCKET=" + dir.Sub("notify.sock"), "WATCHDOG_USEC=2000000",
                                       "TREMORA_CLOCK_SPEED=20"});
    ASSERT_TRUE(notify.WaitFor("READY=1", 10));
    // Stopped: the frame pings.
    ASSERT_TRUE(notify.WaitFor("WATCHDOG=1", 10));
    EXPECT_EQ(test::RunProgram("tremora-ctl", {"--settings", settings, "start"}).out, "done\n");
    ASSERT_TRUE(test::WaitForText(dir.Sub("err"), "Tremora: System started.", 10));
    notify.received.clear();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(notify.WaitFor("WATCHDOG=1", 10)) << "running: the ticker pings";
    ::kill(station.pid, SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 10));
    EXPECT_EQ(test::WaitProgram(station, 15), 0);
}

}  // namespace
}  // namespace tremora
