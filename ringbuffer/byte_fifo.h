#pragma once
// A circular byte queue of fixed capacity: the ring-buffer thread collects
// whole block slots in it between write passes.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tremora {

class ByteFifo {
public:
    // 0 when capacity is 0 or memory is short.
    int Allocate(uint32_t capacity);
    // 0 (nothing stored) when fewer than length bytes are free.
    int Push(uint32_t length, const uint8_t* bytes);
    // Puts the bytes back in front, so that the next Pop returns exactly them.
    int PushFront(uint32_t length, const uint8_t* bytes);
    // 0 when fewer than length bytes are held.
    int Pop(uint32_t length, uint8_t* out);
    void Clear();
    uint32_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t capacity_ = 0;
    uint32_t readIndex_ = 0;
    uint32_t writeIndex_ = 0;
    uint32_t count_ = 0;
};

}  // namespace tremora
