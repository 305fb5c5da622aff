#pragma once
// The SeedLink packet buffer: every record the station packs, numbered, kept
// in a file of fixed slots that is mapped into memory. The numbers and the
// packets survive a restart (and a crash: the pages belong to the kernel), so a
// client that comes back with its last number gets exactly what it missed.
//
// One writer (the output thread) and one reader (the server) share it; each
// holds the lock only to copy one packet.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "seed/mseed_records.h"

namespace tremora {

constexpr size_t kPacketSlotHeader = 32;
constexpr size_t kPacketSlotSize = kPacketSlotHeader + kSeedRecordLength;
constexpr uint32_t kSeedLinkSequenceMask = 0xFFFFFF;

struct Packet {
    uint64_t sequence = 0;
    SeedTime start = 0;
    SeedTime end = 0;
    uint8_t record[kSeedRecordLength] = {};
};

struct PacketBuffer {
    std::mutex mutex;
    std::string path;
    int fd = -1;
    uint8_t* map = nullptr;
    size_t slots = 0;
    uint64_t oldest = 1;  // oldest sequence held (== next when empty)
    uint64_t next = 1;    // sequence the next packet gets
    int notifyFd = -1;    // an eventfd written after every packet
    std::vector<int> listenerFds;  // more of them, one per further reader
};

// Opens (or creates) ProgDir-side buffer file `path` of `megabytes`. A file
// of another size is started afresh, keeping only its numbering.
bool OpenPacketBuffer(PacketBuffer& buffer, const std::string& path, uint32_t megabytes, std::string& error);
void ClosePacketBuffer(PacketBuffer& buffer);
// Numbers the record and stores it over the oldest packet; returns its number.
uint64_t AppendPacket(PacketBuffer& buffer, const SeedRecord& record);
// False when the packet is no longer (or not yet) held.
bool ReadPacket(PacketBuffer& buffer, uint64_t sequence, Packet& packet);
void PacketRange(PacketBuffer& buffer, uint64_t& oldest, uint64_t& next);
// The held packet whose SeedLink number (low 24 bits) is `sequence24`,
// searched from the newest back; `next` when it is the number the next packet
// gets. False when neither.
bool FindSeedLinkSequence(PacketBuffer& buffer, uint32_t sequence24, uint64_t& sequence);
// The first held packet that ends at or after `time`, or `next`.
uint64_t FirstPacketEndingAfter(PacketBuffer& buffer, SeedTime time);
// An eventfd of its own for a further reader, written after every packet;
// the reader closes it with RemovePacketListener.
int AddPacketListener(PacketBuffer& buffer);
void RemovePacketListener(PacketBuffer& buffer, int fd);
// Makes the mapped packets durable.
void SyncPacketBuffer(PacketBuffer& buffer);

}  // namespace tremora
