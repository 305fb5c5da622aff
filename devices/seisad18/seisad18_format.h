#pragma once
// The SEISAD18's stream: 12-byte frames of three 24-bit samples, the groups
// of three channels taking turns, a second marked by a frame that begins with
// three 0x55 bytes, and in the header bytes of each group's first six frames
// the check bytes of that group's previous second and the time status.
// Pure functions and the second buffer; no port or clock.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

constexpr size_t kSeisad18FrameSize = 12;
constexpr unsigned kSeisad18MaxGroups = 4;
constexpr unsigned kSeisad18MaxChannels = 12;
constexpr unsigned kSeisad18HeaderBytes = 18;
constexpr uint8_t kSeisad18SecondMark = 0x55;

struct Seisad18Configuration {
    unsigned number;
    const char* text;
    uint32_t baud;
    unsigned rate;
    unsigned gain;
};
// Configurations 1 to 24; null for any other number.
const Seisad18Configuration* FindSeisad18Configuration(unsigned number);
const Seisad18Configuration* Seisad18Configurations(size_t& count);
// Whether the digitizer runs that configuration with that many channels.
bool Seisad18ConfigurationAllowed(unsigned channels, unsigned number);
// The bytes that select the configuration: number + 10 zero bytes.
std::vector<uint8_t> Seisad18ConfigurationDownload(unsigned number);

// A sample: 24-bit offset binary, most significant byte first.
int32_t Seisad18Sample(const uint8_t* bytes);

// One second of the stream as the frames bring it.
struct Seisad18Second {
    unsigned rate = 0, channels = 0, groups = 0;
    unsigned nextGroup = 0;
    uint8_t sums[kSeisad18MaxGroups][3] = {};
    uint8_t header[kSeisad18MaxGroups][kSeisad18HeaderBytes] = {};
    unsigned headerCount[kSeisad18MaxGroups] = {};
    std::vector<uint8_t> samples[kSeisad18MaxChannels];  // 3 bytes a sample
    TimeStamp time;  // when its first frame was recognised
};
void EmptySeisad18Second(Seisad18Second& second, unsigned channels, unsigned rate);
void AddSeisad18Frame(Seisad18Second& second, const uint8_t* frame);
// Every channel holds its rate of samples.
bool Seisad18SecondComplete(const Seisad18Second& second);
// The group's byte sums of `previous` against the check bytes (H4 to H6)
// that the group sent in the second after it.
bool Seisad18GroupChecks(const Seisad18Second& previous, const Seisad18Second& following, unsigned group);
// H10 of the group: 0 when the second is synchronised.
uint8_t Seisad18TimeStatus(const Seisad18Second& second, unsigned group);
// Sample i of channel c (0-based) of a second.
int32_t Seisad18SecondSample(const Seisad18Second& second, unsigned channel, unsigned i);

// Finding the seconds in the stream and handing out their frames. The three
// 0x55 bytes that begin a second also occur in line noise and in samples,
// so a second is taken to begin at the first three 0x55 bytes whose second
// carries the check bytes that the second before adds up to (the first
// second after a start: whose sums the second after it carries); a second
// that does not agree is still taken (the other second may be the damaged
// one) unless one that agrees begins inside it: then what stood before that
// was line noise. The framer is told when bytes came, to time each second
// from the arrival of its third 0x55.
struct Seisad18Framer {
    struct Mark {
        size_t at;  // in the stream
        TimeStamp time;
    };
    unsigned channels = 0, rate = 0;
    size_t secondSize = 0;  // bytes
    std::vector<uint8_t> buffer;
    size_t base = 0;          // where buffer[0] stands in the stream
    std::vector<Mark> marks;  // three 0x55 bytes in the buffer, in order
    size_t probe = 0;         // the mark being checked (index into marks)
    unsigned framesLeft = 0;  // of the second being handed out; 0 between seconds
    TimeStamp secondTime;
    Seisad18Second handing, last;  // the second being handed out, and the one before it
    bool haveLast = false;
};
void StartSeisad18Framer(Seisad18Framer& framer, unsigned channels, unsigned rate);
void Seisad18Append(Seisad18Framer& framer, const uint8_t* bytes, size_t size, const TimeStamp& received);
// The size of the next read: the rest of a frame inside a second, else 1.
size_t Seisad18BytesWanted(const Seisad18Framer& framer);
// The next frame, when one is ready; begins tells whether it is a second's
// first frame, time is then when that second was recognised.
bool Seisad18NextFrame(Seisad18Framer& framer, uint8_t* frame, bool& begins, TimeStamp& time);

}  // namespace tremora
