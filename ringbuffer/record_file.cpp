#include "ringbuffer/record_file.h"

#include <unistd.h>

#include "core/byteorder.h"
#include "platform/files.h"

namespace tremora {

RecordFile::~RecordFile() { Close(); }

int RecordFile::Open(const std::string& path) {
    if (isOpen_) Close();
    int fd = OpenExclusive(path, OpenMode::ReadWrite);
    if (fd < 0) return 0;
    handle_ = fd;
    position_ = 0;
    growing_ = 0;
    growingLength_ = 0;
    isOpen_ = 1;
    return 1;
}

int RecordFile::Close() {
    if (!isOpen_) return 0;
    CloseFile(handle_);
    handle_ = -1;
    isOpen_ = 0;
    return 1;
}

int RecordFile::Flush() {
    if (!isOpen_) return 0;
    return ::fdatasync(handle_) == 0 ? 1 : 0;
}

// Positioned writes stand for the seek-then-write of the design; the file
// pointer itself is never relied upon.
int RecordFile::WriteAt(uint32_t offset, const void* bytes, uint32_t length) {
    lastCount_ = 0;
    if (!PWriteAll(handle_, bytes, length, offset)) return 0;
    lastCount_ = length;
    return 1;
}

int RecordFile::WriteLength(uint32_t offset, uint32_t length) {
    uint8_t field[4];
    PutLE32(field, length);
    return WriteAt(offset, field, 4);
}

int RecordFile::WriteRecord(uint32_t length, const void* bytes) {
    if (!isOpen_) return 0;
    if (growing_) {
        position_ += 4;  // step over the growing record's trailing length
        growing_ = 0;
    }
    if (!WriteLength(position_, length)) return 0;
    if (!WriteAt(position_ + 4, bytes, length)) return 0;
    if (!WriteLength(position_ + 4 + length, length)) return 0;
    // Moves on only after all three writes succeeded, so a repeated call writes over a failed
    // record.
    position_ += length + 8;
    return 1;
}

// Appending 100 bytes at position 0 and then 50 puts the samples at 4 to 103 and 104 to 153. The
// trailing length 150 then stands at 154, and the leading one at 0 is rewritten last.
int RecordFile::AppendToRecord(uint32_t length, const void* bytes) {
    if (!isOpen_) return 0;
    if (!growing_) {
        growing_ = 1;
        growingStart_ = position_;
        if (!WriteLength(position_, length)) return 0;
        position_ += 4;
        if (!WriteAt(position_, bytes, length)) return 0;
        growingLength_ = length;
        position_ += length;
        if (!WriteLength(position_, length)) return 0;
        return 1;
    }
    // The new samples and the record's trailing length behind them go in one write.
    uint8_t trailing[4];
    PutLE32(trailing, growingLength_ + length);
    if (!PWritePairAll(handle_, bytes, length, trailing, sizeof trailing, position_)) return 0;
    growingLength_ += length;
    position_ += length;
    // An interruption just before this write leaves the old length in front;
    // CloseInterruptedRecord compares the two fields to detect that.
    if (!WriteLength(growingStart_, growingLength_)) return 0;
    return 1;
}

int RecordFile::ResumeRecord(uint32_t offset, uint32_t length) {
    if (!isOpen_) return 0;
    growing_ = 1;
    growingStart_ = offset;
    growingLength_ = length;
    position_ = offset + 4 + length;
    return WriteLength(position_, length) && WriteLength(offset, length) ? 1 : 0;
}

}  // namespace tremora
