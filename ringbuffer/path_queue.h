#pragma once
// The backup's list of files waiting for their compressed copy: a first-in
// first-out queue of paths shared by the backup thread and its worker. Every
// operation holds the queue's mutex for its whole duration.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tremora {

constexpr size_t kPathChars = 260;

class PathQueue {
public:
    PathQueue() = default;
    ~PathQueue();
    PathQueue(const PathQueue&) = delete;
    PathQueue& operator=(const PathQueue&) = delete;

    // A text longer than 260 characters is cut. False when no memory is left.
    bool PushBack(const std::string& text);
    bool PushFront(const std::string& text);
    bool PopFront(std::string& text);
    uint32_t Count() const;
    // The texts, oldest first, without removing them.
    std::vector<std::string> Snapshot() const;

private:
    struct Entry {
        char text[kPathChars + 1] = {};
        Entry* next = nullptr;
    };
    static Entry* NewEntry(const std::string& text);

    mutable std::mutex mutex_;
    Entry* first_ = nullptr;
    Entry* last_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace tremora
