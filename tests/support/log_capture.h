#pragma once
// Collects every log line posted while it lives, for assertions in tests.
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "core/eventlog.h"

namespace tremora::test {

class LogCapture {
public:
    LogCapture() {
        id_ = AddLogObserver([this](const std::string& text, int level) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(text, level);
        });
    }
    ~LogCapture() { RemoveLogObserver(id_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::pair<std::string, int>> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines equal to text (or, with prefix, starting with it), at the level when one is given.
    int Count(const std::string& text, int level = 0, bool prefix = false) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& [line, l] : lines_) {
            bool match = prefix ? line.compare(0, text.size(), text) == 0 : line == text;
            if (match && (level == 0 || l == level)) ++n;
        }
        return n;
    }
    int CountPrefix(const std::string& text) const { return Count(text, 0, true); }
    int CountContaining(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& line : lines_) n += line.first.find(text) != std::string::npos;
        return n;
    }
    // Waits (real seconds) until count lines containing text were logged.
    bool WaitFor(const std::string& text, double realSeconds, int count = 1) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        while (CountContaining(text) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, int>> lines_;
    int id_ = 0;
};

}  // namespace tremora::test
