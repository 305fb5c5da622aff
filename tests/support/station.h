#pragma once
// A whole station in a temporary directory, in the test's process: settings,
// registry, the frame's hooks and a record of every log line. Subsystem tests
// configure devices, channels and trigger sets in it and start the system.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/eventlog.h"
#include "tests/support/temp_dir.h"

namespace tremora::test {

struct LoggedLine {
    std::string text;
    int level = 0;
};

// Records every LogPost while it lives.
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    std::vector<LoggedLine> Lines() const;
    bool Contains(const std::string& text, int level = 0) const;
    size_t Count(const std::string& text) const;
    // Waits (real seconds) until a line containing the text was logged.
    bool WaitFor(const std::string& text, double seconds) const;

private:
    int id_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    std::vector<LoggedLine> lines_;
};

// Sets the simulated clock for this test process (speed, start instant).
void UseSimulatedClock(double speed, const std::string& startIso);

class Station {
public:
    // extraSettings: more "Name=value" lines for the [Tremora] section.
    explicit Station(const std::string& extraSettings = "");
    ~Station();
    const std::string& dir() const { return dir_.path(); }
    std::string Sub(const std::string& name) const { return dir_.Sub(name); }
    LogRecorder& log() { return log_; }
    // Starts the system and waits until the start worker has finished.
    void Start();
    // Stops the system and waits until the stop worker has finished.
    void Stop();

private:
    TempDir dir_;
    LogRecorder log_;
};

}  // namespace tremora::test
