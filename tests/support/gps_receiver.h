#pragma once
// A GPS receiver at the device end of a pseudo-terminal. It keeps true time
// of its own (the station clock runs at the same simulated speed but is set by
// the code under test): at every true second it may raise the pulse on pin 10
// of a simulated parallel port, and the mean delay later it writes the
// sentence that names that second.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/timestamp.h"
#include "tests/support/nmea_encoder.h"
#include "tests/support/pty.h"

namespace tremora::test {

class TestGpsReceiver {
public:
    // The receiver's true time is the station clock now minus offsetSeconds.
    TestGpsReceiver(const PtyLine& line, double offsetSeconds, double meanDelay = 0.5);
    ~TestGpsReceiver();
    TestGpsReceiver(const TestGpsReceiver&) = delete;
    TestGpsReceiver& operator=(const TestGpsReceiver&) = delete;

    void SetSending(bool on) { sending_ = on; }
    void SetFix(bool fix) { fix_ = fix; }
    // The sentence's talker and time form (its fix follows SetFix), and how
    // many sentences a second it sends (each names its own instant; the pulse
    // comes on the whole second). Set before the first sentence is due.
    void SetForm(const RmcOptions& form, int perSecond = 1);
    // Pulses on the simulated port 1 or 2; 0 for none.
    void SetPulses(int port) { pulsePort_ = port; }
    // Pulses into a simulated kernel PPS device instead ("" for none): the
    // station clock's time at the true second, as the kernel stamps an edge.
    void SetKernelPulses(const std::string& path);
    // What is sent for a second instead of the good sentence (bad sentences, noise).
    void SetSentence(std::function<std::string(const TimeStamp& second)> make);

    int64_t TrueNowMicros() const;
    // Station clock minus true time, seconds.
    double StationOffset() const;
    int Sent() const { return sent_; }
    // Waits (real seconds) until n more sentences have gone out.
    bool WaitSentences(int n, double realSeconds);

private:
    void Run();
    bool SleepUntilTrue(int64_t trueMicros);

    const PtyLine& line_;
    double meanDelay_;
    double speed_;
    int64_t trueStart_;
    std::chrono::steady_clock::time_point realStart_;
    std::atomic<bool> sending_{true};
    std::atomic<bool> fix_{true};
    std::atomic<int> pulsePort_{0};
    std::atomic<int> sent_{0};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::function<std::string(const TimeStamp&)> make_;
    RmcOptions form_;
    std::string kernelPath_;
    int perSecond_ = 1;
    std::thread thread_;
};

}  // namespace tremora::test
