/*
 * Links heap entries from oldest to newest, with a pointer to each end so that no operation but
 * Snapshot walks the list. The queue owns its entries: PopFront deletes the one it takes out, and
 * the destructor deletes what remains. Both end pointers are null when the queue is empty, which
 * every change must preserve.
 */
#include "ringbuffer/path_queue.h"

#include <cstring>
#include <new>

namespace tremora {

PathQueue::~PathQueue() {
    while (first_) {
        Entry* next = first_->next;
        delete first_;
        first_ = next;
    }
}

PathQueue::Entry* PathQueue::NewEntry(const std::string& text) {
    Entry* e = new (std::nothrow) Entry;
    if (!e) return nullptr;
    // The entry's text starts as zeros and has one character more than is copied, so a cut path
    // still ends in a null.
    std::memcpy(e->text, text.data(), std::min(text.size(), kPathChars));
    return e;
}

bool PathQueue::PushBack(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = NewEntry(text);
    if (!e) return false;
    if (last_) last_->next = e;
    else first_ = e;
    last_ = e;
    ++count_;
    return true;
}

bool PathQueue::PushFront(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = NewEntry(text);
    if (!e) return false;
    e->next = first_;
    first_ = e;
    if (!last_) last_ = e;
    ++count_;
    return true;
}

bool PathQueue::PopFront(std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) return false;
    Entry* e = first_;
    text = e->text;
    first_ = e->next;
    // Without this, PushBack would link its entry to a deleted one.
    if (!first_) last_ = nullptr;
    --count_;
    delete e;
    return true;
}

uint32_t PathQueue::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

std::vector<std::string> PathQueue::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (Entry* e = first_; e; e = e->next) texts.push_back(e->text);
    return texts;
}

}  // namespace tremora
