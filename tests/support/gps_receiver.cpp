/*
 * Plays a satellite receiver from a thread of its own. The constructor pins a true-time origin to
 * a real steady-clock instant, and TrueNowMicros and SleepUntilTrue convert between the two scales
 * with speed_. Run wakes at each due instant, raises the pulse, sleeps through the mean delay and
 * writes the sentence naming that instant. The setters change what the next round does, through
 * atomics or under mutex_.
 */
#include "tests/support/gps_receiver.h"

#include "platform/clock.h"
#include "tests/support/nmea_encoder.h"
#include "timesync/kernel_pps.h"
#include "timesync/lpt_driver.h"

namespace tremora::test {

namespace {
constexpr int64_t kSecond = 1000000;
}

TestGpsReceiver::TestGpsReceiver(const PtyLine& line, double offsetSeconds, double meanDelay)
    : line_(line), meanDelay_(meanDelay), speed_(ClockSpeed()) {
    realStart_ = std::chrono::steady_clock::now();
    // With offsetSeconds 2 true time starts 2 s behind the station clock, so StationOffset begins
    // near +2. Both origins must be set before the thread starts, because Run reads them at once.
    trueStart_ = ClockNowMicros() - static_cast<int64_t>(offsetSeconds * kSecond);
    thread_ = std::thread([this] { Run(); });
}

TestGpsReceiver::~TestGpsReceiver() {
    {
        // Setting stop_ under the mutex keeps the wake-up from falling between the wait's test of
        // stop_ and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TestGpsReceiver::SetSentence(std::function<std::string(const TimeStamp&)> make) {
    std::lock_guard<std::mutex> lock(mutex_);
    make_ = std::move(make);
}

void TestGpsReceiver::SetForm(const RmcOptions& form, int perSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    form_ = form;
    perSecond_ = perSecond < 1 ? 1 : perSecond;
}

void TestGpsReceiver::SetKernelPulses(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    kernelPath_ = path;
}

int64_t TestGpsReceiver::TrueNowMicros() const {
    auto real = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - realStart_);
    return trueStart_ + static_cast<int64_t>(real.count() * speed_);
}

double TestGpsReceiver::StationOffset() const {
    int64_t station = ClockNowMicros();
    return static_cast<double>(station - TrueNowMicros()) / kSecond;
}

bool TestGpsReceiver::WaitSentences(int n, double realSeconds) {
    int target = sent_ + n;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (sent_ < target) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool TestGpsReceiver::SleepUntilTrue(int64_t trueMicros) {
    // The inverse of TrueNowMicros: at speed 10, an instant 5 s after trueStart_ is due 0.5 real
    // seconds after realStart_. An instant already past returns at once, and false means stop.
    auto real = realStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double, std::micro>((trueMicros - trueStart_) / speed_));
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_until(lock, real, [this] { return stop_; });
}

void TestGpsReceiver::Run() {
    // Rounds up to the next whole second, so 5.3 s gives 6 s.
    int64_t at = (TrueNowMicros() / kSecond + 1) * kSecond;
    for (;;) {
        if (!SleepUntilTrue(at)) return;
        // At four sentences a second only every fourth instant is a whole second and gets a pulse.
        if (int port = pulsePort_.load(); port != 0 && at % kSecond == 0) SimulatedLptPulse(port);
        std::string kernelPath;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kernelPath = kernelPath_;
        }
        if (!kernelPath.empty() && at % kSecond == 0) PlayKernelPps(kernelPath, ClockNowMicros());
        if (!SleepUntilTrue(at + static_cast<int64_t>(meanDelay_ * kSecond))) return;
        TimeStamp named = MicrosToTimeStamp(at);
        std::function<std::string(const TimeStamp&)> make;
        RmcOptions options;
        int perSecond;
        {
            // Copied out so that make runs without the lock held.
            std::lock_guard<std::mutex> lock(mutex_);
            make = make_;
            options = form_;
            perSecond = perSecond_;
        }
        at += kSecond / perSecond;
        // Skipped only after at has moved on, so pulses and schedule continue while sending is
        // off.
        if (!sending_) continue;
        options.fix = fix_;
        PtySend(line_, make ? make(named) : Gprmc(named, options));
        ++sent_;
    }
}

}  // namespace tremora::test
