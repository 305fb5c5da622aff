#pragma once
// A reader of the time daemon's shared-memory reference-clock segment,
// written from the segment's C layout on a 64-bit machine (offsets in bytes):
// mode 0, count 4, clock seconds 8 and microseconds 16, receive seconds 24
// and microseconds 32, leap 36, precision 40, nsamples 44, valid 48, clock
// and receive nanoseconds 52 and 56, eight spare ints. It removes the segment
// when it goes.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace tremora::test {

static_assert(sizeof(time_t) == 8, "the offsets are those of a 64-bit time_t");

class ChronySegmentReader {
public:
    explicit ChronySegmentReader(int unit) : unit_(unit) {}
    ~ChronySegmentReader() {
        if (bytes_) ::shmdt(bytes_);
        if (id_ >= 0) ::shmctl(id_, IPC_RMID, nullptr);
    }
    ChronySegmentReader(const ChronySegmentReader&) = delete;
    ChronySegmentReader& operator=(const ChronySegmentReader&) = delete;

    // True once the segment exists and is large enough.
    bool Attach() {
        id_ = ::shmget(static_cast<key_t>(0x4e545030 + unit_), 0, 0);
        if (id_ < 0) return false;
        void* at = ::shmat(id_, nullptr, SHM_RDONLY);
        if (at == reinterpret_cast<void*>(-1)) return false;
        bytes_ = static_cast<const unsigned char*>(at);
        shmid_ds info{};
        ::shmctl(id_, IPC_STAT, &info);
        return info.shm_segsz >= 92;
    }
    int Mode() const { return Int(0); }
    int Count() const { return Int(4); }
    int64_t ClockMicros() const { return Long(8) * 1000000 + Int(16); }
    int64_t ReceiveMicros() const { return Long(24) * 1000000 + Int(32); }
    // Receiver minus station, seconds.
    double Offset() const { return static_cast<double>(ClockMicros() - ReceiveMicros()) / 1e6; }
    int Leap() const { return Int(36); }
    int Precision() const { return Int(40); }
    int Valid() const { return Int(48); }
    unsigned ClockNanos() const { return static_cast<unsigned>(Int(52)); }
    unsigned ReceiveNanos() const { return static_cast<unsigned>(Int(56)); }

    // A unit that no other test run on this machine uses at the same time.
    static int PrivateUnit() { return 0x4000 + static_cast<int>(::getpid() % 0x3000); }

private:
    int Int(size_t offset) const {
        int v;
        std::memcpy(&v, bytes_ + offset, sizeof v);
        return v;
    }
    int64_t Long(size_t offset) const {
        int64_t v;
        std::memcpy(&v, bytes_ + offset, sizeof v);
        return v;
    }

    int unit_;
    int id_ = -1;
    const unsigned char* bytes_ = nullptr;
};

}  // namespace tremora::test
