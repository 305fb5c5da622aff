/*
 * Packs integer samples into fixed-length miniSEED records with libmseed, and reads the header of
 * such a record back. A StreamPacker carries the state between calls: the samples still pending,
 * and the segment start and index from which sample times are worked out. InitPacker comes first,
 * then PackSamples for each block, which hands full records to the sink at once; FlushPacker or
 * BreakSegment sends out the short remainder. PackTextRecords stands apart and keeps no state.
 */
#include "seed/mseed_records.h"

#include <libmseed.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byteorder.h"

namespace tremora {
namespace {

constexpr int64_t kMicros = 1000000;
// Steim2 stores differences between neighbouring samples in at most 30 bits, so they must lie from
// -536870912 to 536870911.
constexpr int64_t kSteim2Largest = (int64_t(1) << 29) - 1;
constexpr int64_t kSteim2Smallest = -(int64_t(1) << 29);

int DayOf(SeedTime t) { return static_cast<int>(SeedTimeDay(t)); }

// One encoding serves the whole pending buffer. A step of 600000000 rules out Steim2 and gives
// Steim1; a step from -2000000000 to 2000000000 exceeds 32 bits and gives plain integers. The scan
// goes on after choosing Steim1 because a later step may still be too large for it. The
// subtraction is done in 64 bits so that it cannot overflow.
int8_t EncodingFor(const std::vector<int32_t>& samples) {
    int8_t encoding = DE_STEIM2;
    for (size_t i = 1; i < samples.size(); ++i) {
        int64_t d = int64_t(samples[i]) - samples[i - 1];
        if (d > INT32_MAX || d < INT32_MIN) return DE_INT32;
        if (d > kSteim2Largest || d < kSteim2Smallest) encoding = DE_STEIM1;
    }
    return encoding;
}

void CopyName(char* out, const std::string& text) {
    std::snprintf(out, 11, "%s", text.c_str());
}

struct PackContext {
    StreamPacker* packer;
    const SeedRecordSink* sink;
    uint64_t index;  // segment index of the next record's first sample
};

// msr_pack calls this for each record it completes. Times come from the running segment index: at
// 100 Hz, 400 samples from index 0 end at 3.99 s and the next record starts at index 400. The sink
// runs while Pack still holds these samples as pending, so it must not feed or flush the same
// packer.
void HandleRecord(char* record, int length, void* data) {
    PackContext& c = *static_cast<PackContext*>(data);
    if (length != static_cast<int>(kSeedRecordLength)) return;
    SeedRecord r;
    std::memcpy(r.bytes, record, kSeedRecordLength);
    r.samples = BigEndian16(r.bytes[30], r.bytes[31]);
    r.start = SegmentSampleTime(*c.packer, c.index);
    r.end = SegmentSampleTime(*c.packer, c.index + (r.samples ? r.samples - 1 : 0));
    r.stream = c.packer->stream;
    c.index += r.samples;
    ++c.packer->records;
    (*c.sink)(r);
}

// Packs the pending samples; with flush the last record may be short.
void Pack(StreamPacker& p, bool flush, const SeedRecordSink& sink) {
    if (p.pending.empty()) return;
    MSRecord* msr = msr_init(nullptr);
    if (!msr) return;
    CopyName(msr->network, p.name.network);
    CopyName(msr->station, p.name.station);
    CopyName(msr->location, p.name.location);
    CopyName(msr->channel, p.name.channel);
    msr->dataquality = 'D';
    msr->reclen = kSeedRecordLength;
    msr->byteorder = 1;
    msr->samprate = p.sampleRate;
    msr->starttime = SegmentSampleTime(p, p.segmentIndex);
    msr->sequence_number = p.sequence;
    msr->encoding = EncodingFor(p.pending);
    msr->sampletype = 'i';
    msr->datasamples = p.pending.data();
    msr->numsamples = static_cast<int64_t>(p.pending.size());
    // msr_free releases this header with free(), so it has to come from calloc. Without it the
    // records still go out, but lack the three flags.
    msr->fsdh = static_cast<fsdh_s*>(std::calloc(1, sizeof(fsdh_s)));
    if (msr->fsdh) {
        if (SeedClockLocked(p.timeQuality)) msr->fsdh->io_flags |= kSeedIoClockLocked;
        if (SeedTimeQuestionable(p.timeQuality)) msr->fsdh->dq_flags |= kSeedQualityTimeQuestionable;
        if (p.eventInProgress) msr->fsdh->act_flags |= kSeedActivityEventInProgress;
    }
    // The flags and the timing quality apply to whole records, which is why PackSamples flushes
    // before either of them changes.
    blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof b1001);
    b1001.timing_qual = SeedTimingQuality(p.timeQuality);
    msr_addblockette(msr, reinterpret_cast<char*>(&b1001), sizeof b1001, 1001, 0);
    blkt_1000_s b1000;
    std::memset(&b1000, 0, sizeof b1000);
    msr_addblockette(msr, reinterpret_cast<char*>(&b1000), sizeof b1000, 1000, 0);

    PackContext context{&p, &sink, p.segmentIndex};
    int64_t packed = 0;
    int records = msr_pack(msr, HandleRecord, &context, &packed, flush ? 1 : 0, 0);
    // Only what was packed leaves the buffer: of 1000 pending samples with 412 packed, 588 stay
    // and segmentIndex grows by 412. After a failure everything stays pending for the next call.
    if (records >= 0 && packed > 0) {
        p.sequence = msr->sequence_number;
        p.pending.erase(p.pending.begin(), p.pending.begin() + packed);
        p.segmentIndex += static_cast<uint64_t>(packed);
    }
    // msr_free would otherwise free the vector's own storage.
    msr->datasamples = nullptr;  // ours
    msr_free(&msr);
}

}  // namespace

std::string StreamText(const SeedStreamName& name) {
    return name.network + "." + name.station + "." + name.location + "." + name.channel;
}

uint8_t SeedTimingQuality(uint8_t timeQuality) {
    switch (timeQuality) {
        case 2: return 100;  // synchronised
        case 1: return 50;   // the source lost its fix: free-running since
        case 3: return 10;   // the source is silent
        default: return 0;   // no time source at all
    }
}

// Quality 1 falls between the two tests: neither locked nor questionable.
bool SeedClockLocked(uint8_t timeQuality) { return timeQuality == 2; }
bool SeedTimeQuestionable(uint8_t timeQuality) { return timeQuality == 0 || timeQuality == 3; }

// Resets the whole packer, so samples still pending in it are dropped; flush before using it
// again.
void InitPacker(StreamPacker& packer, const SeedStreamName& name, int stream, double sampleRate) {
    packer = StreamPacker{};
    packer.name = name;
    packer.stream = stream;
    packer.sampleRate = sampleRate;
}

// Counting from the segment start keeps rounding errors from adding up: at 3 Hz sample 3 falls at
// exactly 1000000 microseconds, where three rounded steps of 333333 would give 999999.
SeedTime SegmentSampleTime(const StreamPacker& p, uint64_t index) {
    if (p.sampleRate <= 0) return p.segmentStart;
    return p.segmentStart + static_cast<int64_t>(std::llround(static_cast<double>(index) * 1e6 / p.sampleRate));
}

SeedTime PackerNextTime(const StreamPacker& p) { return SegmentSampleTime(p, p.segmentIndex + p.pending.size()); }
SeedTime PackerPendingStart(const StreamPacker& p) { return SegmentSampleTime(p, p.segmentIndex); }

// The segment stays open: its start and index are kept, so samples that follow on in time continue
// it.
void FlushPacker(StreamPacker& p, const SeedRecordSink& sink) { Pack(p, true, sink); }

// The clear matters when packing failed: leftovers must not be timed as part of the next segment.
void BreakSegment(StreamPacker& p, const SeedRecordSink& sink) {
    Pack(p, true, sink);
    p.pending.clear();
    p.inSegment = false;
}

void PackSamples(StreamPacker& p, SeedTime start, uint8_t timeQuality, bool discontinuity, bool eventInProgress,
                 const int32_t* samples, size_t count, const SeedRecordSink& sink) {
    if (count == 0 || p.sampleRate <= 0) return;
    if (p.inSegment) {
        // A start within half a sample of the expected time continues the segment, and the small
        // offset is ignored. At 100 Hz the limit is 5000 microseconds: 4 ms off continues, 6 ms
        // off breaks.
        SeedTime expected = PackerNextTime(p);
        double halfSample = 0.5e6 / p.sampleRate;
        bool continues = !discontinuity && std::fabs(static_cast<double>(start - expected)) <= halfSample;
        bool sameHeader = timeQuality == p.timeQuality && eventInProgress == p.eventInProgress;
        // Worked out before the flush below, which empties pending and moves the pending start.
        bool sameDay = DayOf(start) == DayOf(PackerPendingStart(p)) || p.pending.empty();
        if (!continues) {
            BreakSegment(p, sink);
        } else if (!sameHeader || !sameDay) {
            // The segment goes on in time; only the record must end here.
            FlushPacker(p, sink);
        }
        if (!sameDay && p.inSegment) {
            // Records of a new day start at the day's first sample, without drift.
            p.segmentStart = PackerNextTime(p);
            // Reset only after PackerNextTime has used the old index.
            p.segmentIndex = 0;
        }
    }
    if (!p.inSegment) {
        p.segmentStart = start;
        p.segmentIndex = 0;
        p.pending.clear();
        p.inSegment = true;
    }
    // Set after the flush above, so that earlier samples go out under their own quality and event
    // flag.
    p.timeQuality = timeQuality;
    p.eventInProgress = eventInProgress;
    p.pending.insert(p.pending.end(), samples, samples + count);
    Pack(p, false, sink);
}

// Needs a full record of kSeedRecordLength bytes, as the blockette chain may lead anywhere in it.
// On false, h may be partly filled.
bool ReadSeedRecordHeader(const uint8_t* r, SeedRecordHeader& h) {
    for (int i = 0; i < 6; ++i)
        if ((r[i] < '0' || r[i] > '9') && r[i] != ' ') return false;
    char q = static_cast<char>(r[6]);
    if (q != 'D' && q != 'R' && q != 'Q' && q != 'M') return false;
    auto field = [&](int offset, int width) {
        std::string s(reinterpret_cast<const char*>(r + offset), width);
        size_t e = s.find_last_not_of(' ');
        return e == std::string::npos ? std::string() : s.substr(0, e + 1);
    };
    h.sequence = std::atoi(field(0, 6).c_str());
    h.name.station = field(8, 5);
    h.name.location = field(13, 2);
    h.name.channel = field(15, 3);
    h.name.network = field(18, 2);
    int year = BigEndian16(r[20], r[21]);
    int doy = BigEndian16(r[22], r[23]);
    if (year < 1900 || year > 2500 || doy < 1 || doy > 366) return false;
    // Day 352 at 10:00:00 gives 351 * 86400 + 36000 = 30362400 seconds into the year. The fraction
    // counts tenths of a millisecond, hence the factor 100 to microseconds.
    int64_t seconds = int64_t(doy - 1) * 86400 + r[24] * 3600 + r[25] * 60 + r[26];
    int64_t tenths = BigEndian16(r[28], r[29]);
    h.start = SeedTimeFromStamp(MakeTime(year, 1, 1)) + seconds * kMicros + tenths * 100;
    h.samples = BigEndian16(r[30], r[31]);
    // A positive value multiplies and a negative one divides: 100 and 1 give 100 Hz, 1 and -10
    // give 0.1 Hz, -10 and -10 give 0.01 Hz. If either is zero the rate stays 0.
    int16_t factor = static_cast<int16_t>(BigEndian16(r[32], r[33]));
    int16_t multiplier = static_cast<int16_t>(BigEndian16(r[34], r[35]));
    double rate = 0;
    if (factor > 0 && multiplier > 0) rate = double(factor) * multiplier;
    else if (factor > 0 && multiplier < 0) rate = -double(factor) / multiplier;
    else if (factor < 0 && multiplier > 0) rate = -double(multiplier) / factor;
    else if (factor < 0 && multiplier < 0) rate = 1.0 / (double(factor) * multiplier);
    h.sampleRate = rate;
    // Blockette 1001 carries the microseconds below the header's tenth of a millisecond.
    uint16_t next = BigEndian16(r[46], r[47]);
    // Blockettes start after the 48-byte fixed header. Offsets must grow, so a 0 ends the chain
    // and a backward link cannot loop. The microsecond byte is signed: 1235 tenths with -50 gives
    // 123450 microseconds.
    for (int guard = 0; next >= 48 && next + 4u <= kSeedRecordLength && guard < 8; ++guard) {
        uint16_t type = BigEndian16(r[next], r[next + 1]);
        if (type == 1001 && next + 6u <= kSeedRecordLength) h.start += static_cast<int8_t>(r[next + 5]);
        uint16_t following = BigEndian16(r[next + 2], r[next + 3]);
        if (following <= next) break;
        next = following;
    }
    return true;
}

// The time of the last sample itself, not one interval past it: 100 samples at 100 Hz end 0.99 s
// after the start.
SeedTime SeedRecordEnd(const SeedRecordHeader& h) {
    if (h.samples == 0 || h.sampleRate <= 0) return h.start;
    return h.start + static_cast<int64_t>(std::llround((h.samples - 1) * 1e6 / h.sampleRate));
}

std::vector<std::string> PackTextRecords(const SeedStreamName& name, SeedTime time, const std::string& text) {
    std::vector<std::string> out;
    MSRecord* msr = msr_init(nullptr);
    if (!msr) return out;
    CopyName(msr->network, name.network);
    CopyName(msr->station, name.station);
    CopyName(msr->location, name.location);
    CopyName(msr->channel, name.channel);
    msr->dataquality = 'D';
    msr->reclen = kSeedRecordLength;
    msr->byteorder = 1;
    msr->samprate = 0;
    msr->starttime = time;
    msr->encoding = DE_ASCII;
    msr->sampletype = 'a';
    // msr_pack takes a writable pointer, so the text is copied. The copy owns its buffer, and the
    // pointer is cleared again before msr_free.
    std::string copy = text;
    msr->datasamples = copy.data();
    msr->numsamples = static_cast<int64_t>(copy.size());
    int64_t packed = 0;
    msr_pack(
        msr,
        [](char* record, int length, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(record, length);
        },
        &out, &packed, 1, 0);
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out;
}

}  // namespace tremora
