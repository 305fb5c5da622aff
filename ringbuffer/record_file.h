#pragma once
// RecordFile writes length-framed records: each record's bytes stand between
// two copies of its length (u32, little-endian). The last record of a file may
// be a growing record that is extended piece by piece; after every extension
// both of its length fields hold the total so far, so a file cut off at any
// moment still frames correctly up to the last completed append.
//
// Used for the ring-buffer data files and for the event waveform files.
//
//   RecordFile file;
//   if (!file.Open(path)) ...;                 // an existing file, never truncated
//   file.WriteRecord(80, header);               // a closed record
//   file.AppendToRecord(n, samples);            // opens or extends the growing record
//   file.Flush();                               // to the disk
//   file.Close();
//
// Every write returns 0 at the first short write; the caller treats that as a
// write error of its file.
#include <cstdint>
#include <string>

namespace tremora {

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens an existing file for writing with an exclusive lock; position 0.
    int Open(const std::string& path);
    int Close();
    int Flush();
    int WriteRecord(uint32_t length, const void* bytes);
    int AppendToRecord(uint32_t length, const void* bytes);
    // Takes up the growing record that starts at offset after its first
    // length bytes, whatever the file holds behind them: both length fields
    // are written anew, and the next append goes behind those bytes.
    int ResumeRecord(uint32_t offset, uint32_t length);

    uint32_t Position() const { return position_; }
    int Descriptor() const { return isOpen_ ? handle_ : -1; }
    uint32_t GrowingLength() const { return growingLength_; }

private:
    int WriteAt(uint32_t offset, const void* bytes, uint32_t length);
    int WriteLength(uint32_t offset, uint32_t length);

    int handle_ = -1;
    uint32_t isOpen_ = 0;
    uint32_t growing_ = 0;
    uint32_t growingStart_ = 0;
    uint32_t growingLength_ = 0;
    uint32_t position_ = 0;
    uint32_t lastCount_ = 0;
};

}  // namespace tremora
