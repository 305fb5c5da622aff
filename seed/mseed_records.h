#pragma once
// miniSEED 2 records of a channel's blocks, as data centres take them: 512
// bytes, big-endian, blockettes 1000 and 1001. Steim-2 holds differences of
// at most 30 bits; a stretch with a larger jump goes out as Steim-1, and one
// whose differences leave the 32-bit range as plain 32-bit integers.
//
// Each record carries its own first sample, so that a reader never needs the
// record before it (a SeedLink client joins anywhere).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/timestamp.h"

namespace tremora {

constexpr size_t kSeedRecordLength = 512;

struct SeedStreamName {
    std::string network;   // 1-2 characters
    std::string station;   // 1-5
    std::string location;  // 0-2
    std::string channel;   // 3
};
// NET.STA.LOC.CHA
std::string StreamText(const SeedStreamName& name);

struct SeedRecord {
    uint8_t bytes[kSeedRecordLength] = {};
    SeedTime start = 0;  // first sample
    SeedTime end = 0;    // last sample
    uint32_t samples = 0;
    int stream = 0;      // the packer's stream index
};
using SeedRecordSink = std::function<void(const SeedRecord&)>;

// What a block's TimeQuality becomes in a record: blockette 1001's timing
// quality (percent) and the two fixed-header flags.
uint8_t SeedTimingQuality(uint8_t timeQuality);
bool SeedClockLocked(uint8_t timeQuality);
bool SeedTimeQuestionable(uint8_t timeQuality);

// Fixed-header flag bits.
constexpr uint8_t kSeedIoClockLocked = 0x20;
constexpr uint8_t kSeedQualityTimeQuestionable = 0x80;
constexpr uint8_t kSeedActivityEventInProgress = 0x40;

// One stream's samples on their way into records.
struct StreamPacker {
    SeedStreamName name;
    int stream = 0;
    double sampleRate = 0;
    std::vector<int32_t> pending;  // samples not in a record yet
    SeedTime segmentStart = 0;     // time of the first sample of the continuous segment
    uint64_t segmentIndex = 0;     // index of pending[0] within the segment
    bool inSegment = false;
    uint8_t timeQuality = 0;
    bool eventInProgress = false;
    int32_t sequence = 0;          // SEED sequence number of the last record, 1..999999
    uint64_t records = 0;          // records packed so far
};

void InitPacker(StreamPacker& packer, const SeedStreamName& name, int stream, double sampleRate);
// Time of sample `index` of the current segment.
SeedTime SegmentSampleTime(const StreamPacker& packer, uint64_t index);
// Time of the next sample the pending ones would continue with.
SeedTime PackerNextTime(const StreamPacker& packer);
// Time of the oldest sample not in a record yet (only when pending is not empty).
SeedTime PackerPendingStart(const StreamPacker& packer);

// Adds one block's samples that begin at `start`. A block that does not
// continue the pending samples within half a sample, that carries the
// discontinuity flag, that has another time quality or trigger state, or that
// begins a new UTC day first closes the pending samples into a shorter
// record. Every full record goes to the sink at once.
void PackSamples(StreamPacker& packer, SeedTime start, uint8_t timeQuality, bool discontinuity,
                 bool eventInProgress, const int32_t* samples, size_t count, const SeedRecordSink& sink);
// Packs the pending samples into a last, shorter record; the next block
// continues the segment when it follows in time.
void FlushPacker(StreamPacker& packer, const SeedRecordSink& sink);
// Ends the segment: the next block starts a new one wherever it lies.
void BreakSegment(StreamPacker& packer, const SeedRecordSink& sink);

// Reads the stream name, start time, sample count and rate back from a
// record's fixed header (for the archive and the server, which must know
// what they hold after a restart). False when the bytes are not a data record.
struct SeedRecordHeader {
    SeedStreamName name;
    SeedTime start = 0;
    uint32_t samples = 0;
    double sampleRate = 0;
    int32_t sequence = 0;
};
bool ReadSeedRecordHeader(const uint8_t* record, SeedRecordHeader& header);
// Time of the last sample of a record.
SeedTime SeedRecordEnd(const SeedRecordHeader& header);

// A record of ASCII text (encoding 0, blockette 1000 only): SeedLink INFO answers.
// Each string holds one 512-byte record.
std::vector<std::string> PackTextRecords(const SeedStreamName& name, SeedTime time, const std::string& text);

}  // namespace tremora
