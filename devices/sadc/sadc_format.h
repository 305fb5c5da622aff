#pragma once
// The SADC digitizers' serial protocol: the station's commands, the packet of
// one second, and the samples in it. Pure functions, no port or clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

constexpr uint8_t kSadcPacketStart = 0x81;
constexpr uint8_t kSadcFirstMarker = 0x82;  // + channel index
constexpr size_t kSadcCommandSize = 6;
constexpr uint16_t kSadcOldestSupportedRevision = 140;

struct SadcCommand {
    uint8_t bytes[kSadcCommandSize];
};
SadcCommand SadcStopCommand();
SadcCommand SadcQueryRevisionCommand();
SadcCommand SadcStartFirstPart();
// The second part names the rate divider of each channel (0: channel off).
SadcCommand SadcStartSecondPart(unsigned channels, unsigned rate, bool upTo200);
// 100 / rate, or 200 / rate for digitizers that run up to 200 Hz.
unsigned SadcRateDivider(unsigned rate, bool upTo200);

// Bytes of one second's packet.
size_t SadcPacketLength(unsigned channels, unsigned rate, unsigned bits, bool dateAndTime);
// The bytes a second takes on the line as the capacity check counts them.
size_t SadcCapacityNeed(unsigned channels, unsigned rate);
size_t SadcLineCapacity(const std::string& baud);

// The firmware revision (times 100) from an answer to the revision query:
// the digits after the last 'V' (at most three). False when there is no 'V'.
bool ParseSadcRevision(const std::string& answer, uint16_t& revision);

// The digitizer's clock in a packet of a digitizer that sends date and time.
struct SadcPacketTime {
    TimeStamp time;     // month 0 while the digitizer has no date
    bool gps = false;   // its clock is synchronised to GPS
};
SadcPacketTime DecodeSadcPacketTime(const uint8_t* packet);

// The samples of channel c (0-based) found in the packet: each marker byte
// starts one, at most n are taken; missing ones repeat the last (0 for none).
void DecodeSadcChannel(const uint8_t* packet, size_t length, unsigned channel, unsigned bits, unsigned n,
                       int32_t* samples);

// Finding the packets in the stream. A packet is a packet start and the
// packet length from it. Since only packet starts and sample markers have
// the top bit set, an undamaged packet has a marker at the start of every
// sample; one that has not is still taken (the line damaged it), unless a
// packet that has begins at a packet start inside it: then what stood before
// that was line noise, and is passed over like any other byte before a
// packet start.
struct SadcFramer {
    size_t length = 0;       // of a packet
    size_t firstSample = 0;  // where the samples begin in a packet
    size_t sampleSize = 0;
    unsigned channels = 0;
    std::vector<uint8_t> buffer;  // from the packet start at the front on
    // While the packet at the front lacks a marker: the packet start inside
    // it whose packet is being looked at (0 otherwise).
    size_t probe = 0;
    bool hunted = false;  // bytes were passed over before the packet at the front
    bool whole = false;   // the packet at the front is all in, since `received`
    TimeStamp received, lastAppend;
};
void StartSadcFramer(SadcFramer& framer, unsigned channels, unsigned rate, unsigned bits, bool dateAndTime);
// received: when the bytes came, so that a packet is timed from when it was
// whole even if it is only taken after what came behind it was looked at.
void SadcAppend(SadcFramer& framer, const uint8_t* bytes, size_t size, const TimeStamp& received);
// The size of the next read: 1 while a packet start is looked for, else the
// bytes that the packet at the front (or the one inside it) still lacks.
size_t SadcBytesWanted(SadcFramer& framer);
// True when the packet at the front is to be taken; `received` is then when it was whole.
bool SadcPacketReady(SadcFramer& framer);
const uint8_t* SadcPacket(const SadcFramer& framer);
void SadcDropPacket(SadcFramer& framer);
// The line paused or failed: true when a whole packet stands at the front,
// which is then still taken; otherwise what is buffered is a cut packet and
// is dropped.
bool SadcFramerPause(SadcFramer& framer);

}  // namespace tremora
