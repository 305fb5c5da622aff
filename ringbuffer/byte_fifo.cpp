/*
 * Keeps the held bytes in one heap array whose read and write positions wrap at its end. Allocate
 * must succeed before Push can store anything. PushFront moves the read position back instead of
 * the write position forward. The count tells full from empty, since the two positions are equal
 * in both cases.
 */
#include "ringbuffer/byte_fifo.h"

#include <cstring>
#include <new>

namespace tremora {

int ByteFifo::Allocate(uint32_t capacity) {
    buffer_.reset();
    capacity_ = 0;
    Clear();
    if (capacity == 0) return 0;
    buffer_.reset(new (std::nothrow) uint8_t[capacity]);
    if (!buffer_) return 0;
    capacity_ = capacity;
    return 1;
}

int ByteFifo::Push(uint32_t length, const uint8_t* bytes) {
    if (!buffer_ || capacity_ - count_ < length) return 0;
    uint32_t first = std::min(length, capacity_ - writeIndex_);
    std::memcpy(buffer_.get() + writeIndex_, bytes, first);
    std::memcpy(buffer_.get(), bytes + first, length - first);
    writeIndex_ = (writeIndex_ + length) % capacity_;
    count_ += length;
    return 1;
}

int ByteFifo::PushFront(uint32_t length, const uint8_t* bytes) {
    if (!buffer_ || length == 0 || capacity_ - count_ < length) return 0;
    // Adding the capacity first keeps the unsigned subtraction from going below zero. With
    // capacity 10, read position 2 and 5 bytes, the new position is 7: three bytes go to 7 to 9,
    // two to 0 and 1.
    readIndex_ = (readIndex_ + capacity_ - length) % capacity_;
    uint32_t first = std::min(length, capacity_ - readIndex_);
    std::memcpy(buffer_.get() + readIndex_, bytes, first);
    std::memcpy(buffer_.get(), bytes + first, length - first);
    count_ += length;
    return 1;
}

int ByteFifo::Pop(uint32_t length, uint8_t* out) {
    if (count_ < length) return 0;
    // Returns before the modulo, which would divide by zero while nothing is allocated.
    if (length == 0) return 1;
    uint32_t first = std::min(length, capacity_ - readIndex_);
    std::memcpy(out, buffer_.get() + readIndex_, first);
    std::memcpy(out + first, buffer_.get(), length - first);
    readIndex_ = (readIndex_ + length) % capacity_;
    count_ -= length;
    return 1;
}

void ByteFifo::Clear() {
    count_ = 0;
    readIndex_ = 0;
    writeIndex_ = 0;
}

}  // namespace tremora
