#include "seed/packet_buffer.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "core/files.h"

namespace tremora {
namespace {

// Slot header: magic, reserved, sequence, start, end (little-endian).
constexpr uint32_t kSlotMagic = 0x4B504C53;  // "SLPK"

void PutLE64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLE64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// With 16 slots, packets 25 and 41 both land in slot 9. The buffer must be open, since slots is 0
// otherwise.
uint8_t* Slot(PacketBuffer& b, uint64_t sequence) { return b.map + (sequence % b.slots) * kPacketSlotSize; }

// The magic alone is not enough: slot 9 may hold a complete packet 25 while 41 is asked for.
bool SlotHolds(PacketBuffer& b, uint64_t sequence) {
    const uint8_t* s = Slot(b, sequence);
    return GetLE32(s) == kSlotMagic && GetLE64(s + 8) == sequence;
}

}  // namespace

bool OpenPacketBuffer(PacketBuffer& b, const std::string& path, uint32_t megabytes, std::string& error) {
    ClosePacketBuffer(b);
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty() && !DirectoryExists(dir)) CreateDirectoryTree(dir);
    size_t slots = (static_cast<size_t>(megabytes) << 20) / kPacketSlotSize;
    if (slots < 16) slots = 16;
    size_t bytes = slots * kPacketSlotSize;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    size_t size = ::fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    // Numbering goes on whatever the file held.
    uint64_t newest = 0;
    bool sameSize = size == bytes;
    if (!sameSize && size >= kPacketSlotSize) {
        std::vector<uint8_t> header(kPacketSlotHeader);
        for (size_t at = 0; at + kPacketSlotSize <= size; at += kPacketSlotSize) {
            if (::pread(fd, header.data(), header.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(header.size()))
                break;
            if (GetLE32(header.data()) == kSlotMagic && GetLE64(header.data() + 8) > newest)
                newest = GetLE64(header.data() + 8);
        }
    }
    if (!sameSize && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0)) {
        error = "cannot size " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Every block of the file is reserved now: a page of the map that the
    // disk has no room for would end the program when it is written.
    if (int failed = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)); failed != 0) {
        error = "cannot reserve " + path + ": " + std::strerror(failed);
        ::close(fd);
        return false;
    }
    void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    std::lock_guard<std::mutex> lock(b.mutex);
    b.path = path;
    b.fd = fd;
    b.map = static_cast<uint8_t*>(map);
    b.slots = slots;
    if (sameSize) {
        for (size_t i = 0; i < slots; ++i) {
            const uint8_t* s = b.map + i * kPacketSlotSize;
            uint64_t q = GetLE64(s + 8);
            if (GetLE32(s) == kSlotMagic && q % slots == i && q > newest) newest = q;
        }
    }
    b.next = newest + 1;
    b.oldest = b.next > slots ? b.next - slots : 1;
    while (b.oldest < b.next && !SlotHolds(b, b.oldest)) ++b.oldest;
    if (b.notifyFd < 0) b.notifyFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return true;
}

void ClosePacketBuffer(PacketBuffer& b) {
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.map) {
        ::msync(b.map, b.slots * kPacketSlotSize, MS_SYNC);
        ::munmap(b.map, b.slots * kPacketSlotSize);
    }
    if (b.fd >= 0) ::close(b.fd);
    if (b.notifyFd >= 0) ::close(b.notifyFd);
    b.map = nullptr;
    b.fd = b.notifyFd = -1;
    b.slots = 0;
}

uint64_t AppendPacket(PacketBuffer& b, const SeedRecord& r) {
    uint64_t sequence;
    uint64_t one = 1;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (!b.map) return 0;
        sequence = b.next;
        uint8_t* s = Slot(b, sequence);
        // The record first, the header that validates it last.
        PutLE32(s, 0);
        std::memcpy(s + kPacketSlotHeader, r.bytes, kSeedRecordLength);
        PutLE64(s + 16, static_cast<uint64_t>(r.start));
        PutLE64(s + 24, static_cast<uint64_t>(r.end));
        PutLE64(s + 8, sequence);
        PutLE32(s + 4, 0);
        PutLE32(s, kSlotMagic);
        ++b.next;
        if (b.next - b.oldest > b.slots) b.oldest = b.next - b.slots;
        for (int fd : b.listenerFds) (void)!::write(fd, &one, sizeof one);
    }
    if (b.notifyFd >= 0) (void)!::write(b.notifyFd, &one, sizeof one);
    return sequence;
}

bool ReadPacket(PacketBuffer& b, uint64_t sequence, Packet& p) {
    std::lock_guard<std::mutex> lock(b.mutex);
    // The range alone does not prove the packet is there: opening skips missing packets only at
    // the old end, so a hole may remain further on.
    if (!b.map || sequence < b.oldest || sequence >= b.next || !SlotHolds(b, sequence)) return false;
    const uint8_t* s = Slot(b, sequence);
    p.sequence = sequence;
    p.start = static_cast<SeedTime>(GetLE64(s + 16));
    p.end = static_cast<SeedTime>(GetLE64(s + 24));
    std::memcpy(p.record, s + kPacketSlotHeader, kSeedRecordLength);
    return true;
}

void PacketRange(PacketBuffer& b, uint64_t& oldest, uint64_t& next) {
    std::lock_guard<std::mutex> lock(b.mutex);
    oldest = b.oldest;
    next = b.next;
}

bool FindSeedLinkSequence(PacketBuffer& b, uint32_t sequence24, uint64_t& sequence) {
    std::lock_guard<std::mutex> lock(b.mutex);
    sequence24 &= kSeedLinkSequenceMask;
    if ((b.next & kSeedLinkSequenceMask) == sequence24) {
        sequence = b.next;
        return true;
    }
    // Walks back from the newest, so the latest packet with these low 24 bits wins. With next
    // 0x1000005, a request for 0xFFFFFF passes 0x1000004 down to 0x1000000 and finds 0xFFFFFF.
    // Beyond 2^24 steps the low bits would only repeat.
    for (uint64_t q = b.next; q > b.oldest; --q) {
        if (((q - 1) & kSeedLinkSequenceMask) == sequence24) {
            sequence = q - 1;
            return SlotHolds(b, sequence);
        }
        if (b.next - q > kSeedLinkSequenceMask) break;
    }
    return false;
}

// Scans in number order rather than by bisection, which would need end times that never go
// backwards.
uint64_t FirstPacketEndingAfter(PacketBuffer& b, SeedTime time) {
    std::lock_guard<std::mutex> lock(b.mutex);
    for (uint64_t q = b.oldest; q < b.next; ++q) {
        const uint8_t* s = Slot(b, q);
        if (SlotHolds(b, q) && static_cast<SeedTime>(GetLE64(s + 24)) >= time) return q;
    }
    return b.next;
}

int AddPacketListener(PacketBuffer& b) {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::lock_guard<std::mutex> lock(b.mutex);
    if (fd >= 0) b.listenerFds.push_back(fd);
    return fd;
}

void RemovePacketListener(PacketBuffer& b, int fd) {
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        std::erase(b.listenerFds, fd);
    }
    if (fd >= 0) ::close(fd);
}

void SyncPacketBuffer(PacketBuffer& b) {
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.map) ::msync(b.map, b.slots * kPacketSlotSize, MS_ASYNC);
}

}  // namespace tremora
