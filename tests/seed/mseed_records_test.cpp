// Every record the packer writes is read back with the reader of
// tests/support, which shares no code with the library the station packs with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "seed/mseed_records.h"
#include "tests/support/mseed_reader.h"

namespace tremora {
namespace {

using test::MseedRecord;

// One name for the packers in these tests; the stream number given beside it is 3 or 0, and the
// records must carry it back.
const SeedStreamName kName{"XX", "ABC", "00", "HHZ"};

// records[k] is what the packer handed to the sink and decoded[k] is the same record as the
// independent reader sees it, so the two vectors run in step.
struct Packed {
    std::vector<SeedRecord> records;
    std::vector<MseedRecord> decoded;
};

// Packs blocks of `perBlock` samples at 100 Hz from `start`, then flushes.
Packed PackBlocks(const std::vector<int32_t>& samples, size_t perBlock, SeedTime start, uint8_t quality = 2) {
    StreamPacker p;
    InitPacker(p, kName, 3, 100.0);
    Packed out;
    // A call of PackSamples need not complete a record. What arrives here is copied, since reading
    // back waits until after the flush.
    SeedRecordSink sink = [&](const SeedRecord& r) { out.records.push_back(r); };
    for (size_t at = 0; at < samples.size(); at += perBlock) {
        size_t n = std::min(perBlock, samples.size() - at);
        // At 100 Hz a sample lasts 10000 microseconds, so the block at sample 200 is stamped start
        // + 2 s. Blocks follow each other without a gap, and no time jump ends a record early.
        SeedTime t = start + static_cast<SeedTime>(at) * 10000;
        PackSamples(p, t, quality, at == 0, false, samples.data() + at, n, sink);
    }
    // Without the flush the samples of the last, partly filled record would not reach the sink.
    FlushPacker(p, sink);
    for (const SeedRecord& r : out.records) {
        MseedRecord m;
        std::string error;
        EXPECT_TRUE(test::DecodeMseedRecord(r.bytes, kSeedRecordLength, m, error)) << error;
        // Pushed even when decoding failed, which keeps the indexes of decoded and records equal.
        out.decoded.push_back(m);
    }
    return out;
}

std::vector<int32_t> Concatenated(const Packed& p) {
    std::vector<int32_t> all;
    for (const MseedRecord& m : p.decoded) all.insert(all.end(), m.samples.begin(), m.samples.end());
    return all;
}

// The last argument is milliseconds: kStart reads 20:00:00.120.
const SeedTime kStart = SeedTimeFromStamp(MakeTime(2026, 12, 18, 20, 0, 0, 120));

TEST(SeedRecords, SamplesTimesRatesAndBlockettesReadBackWithAnIndependentReader) {
    struct Case {
        const char* name;
        std::vector<int32_t> samples;
        int encoding;  // of every record
    };
    std::vector<int32_t> sine, range24, range30, range32, jump;
    for (int i = 0; i < 2500; ++i) sine.push_back(static_cast<int32_t>(std::lround(40000 * std::sin(i * 0.07))));
    // The step is 8388607 + 8388608 = 16777215, which still fits a 30-bit difference.
    for (int i = 0; i < 700; ++i) range24.push_back(i % 2 ? 8388607 : -8388608);
    // The step is (2^28 - 1) + 2^28 = 2^29 - 1, the largest value 30 signed bits can hold; one
    // more would rule out Steim-2.
    for (int i = 0; i < 700; ++i) range30.push_back(i % 2 ? (1 << 28) - 1 : -(1 << 28) - 1 + 1);
    // The step is 2^32 - 1, too wide even for a 32-bit difference, so the samples must be stored
    // as plain integers.
    for (int i = 0; i < 300; ++i) range32.push_back(i % 2 ? INT32_MAX : INT32_MIN);
    // The single step of 2^30 exceeds 2^29 - 1 but fits 32 bits, which leaves Steim-1.
    for (int i = 0; i < 300; ++i) jump.push_back(i < 150 ? 5 : 5 + (1 << 30));
    // The numbers are miniSEED encoding codes: 11 is Steim-2, 10 is Steim-1 and 3 is 32-bit
    // integers.
    std::vector<Case> cases = {
        {"sine", sine, 11},
        {"24-bit range", range24, 11},
        {"30-bit differences", range30, 11},
        {"32-bit range", range32, 3},
        {"jump beyond 30 bits", jump, 10},
        {"zeros", std::vector<int32_t>(1000, 0), 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packed p = PackBlocks(c.samples, 100, kStart);
        ASSERT_FALSE(p.decoded.empty());
        EXPECT_EQ(Concatenated(p), c.samples);
        // Counts the samples of the records already checked, so each record must start exactly
        // where the one before stopped: after 250 samples, at kStart + 2.5 s.
        int64_t index = 0;
        for (size_t k = 0; k < p.decoded.size(); ++k) {
            const MseedRecord& m = p.decoded[k];
            EXPECT_EQ(m.network, "XX");
            EXPECT_EQ(m.station, "ABC");
            EXPECT_EQ(m.location, "00");
            EXPECT_EQ(m.channel, "HHZ");
            EXPECT_EQ(m.quality, 'D');
            EXPECT_DOUBLE_EQ(m.sampleRate, 100.0);
            EXPECT_EQ(m.startMicros, kStart + index * 10000);
            EXPECT_EQ(p.records[k].start, kStart + index * 10000);
            // The end is the time of the last sample, not one interval later: 100 samples from
            // kStart end at kStart + 0.99 s.
            EXPECT_EQ(p.records[k].end, kStart + (index + m.sampleCount - 1) * 10000);
            EXPECT_EQ(p.records[k].samples, static_cast<uint32_t>(m.sampleCount));
            EXPECT_EQ(p.records[k].stream, 3);
            EXPECT_EQ(m.encoding, c.encoding);
            EXPECT_EQ(m.wordOrder, 1);
            EXPECT_EQ(m.recordLength, 512);
            EXPECT_TRUE(m.has1001);
            EXPECT_EQ(m.timingQuality, 100);
            EXPECT_TRUE(m.integrityOk);
            EXPECT_EQ(m.sequence, static_cast<int>(k + 1));
            index += m.sampleCount;
        }
        // Steim-2 packs small differences densely, far beyond 32-bit integers' 112 samples.
        if (std::string(c.name) == "zeros") {
            // With 64 bytes of headers, 32-bit integers reach (512 - 64) / 4 = 112 samples;
            // Steim-2 can put seven small differences into one 32-bit word.
            EXPECT_GT(p.decoded[0].sampleCount, 400);
        }
    }
}

// Packs the same samples under each time quality from 0 to 3. Quality 2 gives 100 percent and the
// locked bit, 1 gives 50 and neither bit, while 0 and 3 give 0 and 10 and mark the time as
// questionable.
TEST(SeedRecords, TimeQualityGivesTimingQualityAndFlags) {
    struct Case {
        uint8_t timeQuality;
        int timingQuality;
        bool locked;
        bool questionable;
    };
    for (Case c : {Case{0, 0, false, true}, Case{1, 50, false, false}, Case{2, 100, true, false}, Case{3, 10, false, true}}) {
        SCOPED_TRACE(int(c.timeQuality));
        Packed p = PackBlocks(std::vector<int32_t>(300, 7), 100, kStart, c.timeQuality);
        ASSERT_EQ(p.decoded.size(), 1u);
        EXPECT_EQ(p.decoded[0].timingQuality, c.timingQuality);
        // 0x20 of the I/O flags means clock locked; 0x80 of the data quality flags means the time
        // tag is questionable.
        EXPECT_EQ((p.decoded[0].ioFlags & 0x20) != 0, c.locked);
        EXPECT_EQ((p.decoded[0].qualityFlags & 0x80) != 0, c.questionable);
    }
}

// Blocks of 100 samples at 100 Hz; returns the decoded records.
struct PlannedBlock {
    SeedTime start;
    bool discontinuity = false;
    uint8_t quality = 2;
    bool trigger = false;
};

// Like PackBlocks, but each block brings its own start and flags. The packed samples are appended
// to written, for comparison with those in the returned records.
std::vector<MseedRecord> PackPlannedBlocks(const std::vector<PlannedBlock>& blocks, std::vector<int32_t>& written) {
    StreamPacker p;
    InitPacker(p, kName, 0, 100.0);
    std::vector<MseedRecord> out;
    SeedRecordSink sink = [&](const SeedRecord& r) {
        MseedRecord m;
        std::string error;
        EXPECT_TRUE(test::DecodeMseedRecord(r.bytes, kSeedRecordLength, m, error)) << error;
        out.push_back(m);
    };
    int32_t value = 0;
    for (const PlannedBlock& b : blocks) {
        std::vector<int32_t> s;
        // The count runs on across blocks in steps of +1 or -36, small enough for three blocks to
        // fit one record. A second record then comes from a break and not from lack of room.
        for (int i = 0; i < 100; ++i) s.push_back(value++ % 37);
        written.insert(written.end(), s.begin(), s.end());
        PackSamples(p, b.start, b.quality, b.discontinuity, b.trigger, s.data(), s.size(), sink);
    }
    FlushPacker(p, sink);
    return out;
}

TEST(SeedRecords, ABreakInTheDataStartsARecordAtTheBlock) {
    const SeedTime s = kStart;
    struct Case {
        const char* name;
        std::vector<PlannedBlock> blocks;
        std::vector<SeedTime> recordStarts;
        uint8_t activityOfSecond = 0;
    };
    const SeedTime midnight = SeedTimeFromStamp(MakeTime(2026, 12, 19));
    // In the midnight case the blocks have no gap and no flag: the change of day alone cuts the
    // record. In the last case the block is 4000 microseconds late, less than half of the 10000
    // microsecond interval, so the record goes on.
    std::vector<Case> cases = {
        {"discontinuity flag", {{s}, {s + 1000000}, {s + 2000000, true}}, {s, s + 2000000}},
        {"time jump", {{s}, {s + 1000000}, {s + 5000000}}, {s, s + 5000000}},
        {"time quality change", {{s}, {s + 1000000}, {s + 2000000, false, 3}}, {s, s + 2000000}},
        {"trigger", {{s}, {s + 1000000, false, 2, true}}, {s, s + 1000000}, 0x40},
        {"midnight", {{midnight - 2000000}, {midnight - 1000000}, {midnight}}, {midnight - 2000000, midnight}},
        {"jitter within half a sample continues", {{s}, {s + 1000000 + 4000}}, {s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> written;
        std::vector<MseedRecord> records = PackPlannedBlocks(c.blocks, written);
        ASSERT_EQ(records.size(), c.recordStarts.size());
        std::vector<int32_t> read;
        for (size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(records[k].startMicros, c.recordStarts[k]);
            read.insert(read.end(), records[k].samples.begin(), records[k].samples.end());
        }
        EXPECT_EQ(read, written);
        // The jitter case yields a single record and has no second one to look at.
        if (records.size() > 1) {
            EXPECT_EQ(records[1].activityFlags, c.activityOfSecond);
        }
    }
}

TEST(SeedRecords, HeaderReadBackGivesNameTimeAndEnd) {
    std::vector<int32_t> samples(1500);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>(i * i % 1000);
    // The 3 microseconds lie below the 0.1 ms steps of the fixed header's time, so the start comes
    // back exact only if the microseconds of blockette 1001 are read too.
    Packed p = PackBlocks(samples, 100, kStart + 3);
    ASSERT_GT(p.records.size(), 1u);
    for (const SeedRecord& r : p.records) {
        SeedRecordHeader h;
        ASSERT_TRUE(ReadSeedRecordHeader(r.bytes, h));
        EXPECT_EQ(StreamText(h.name), "XX.ABC.00.HHZ");
        EXPECT_EQ(h.start, r.start);
        EXPECT_EQ(SeedRecordEnd(h), r.end);
    }
    uint8_t junk[kSeedRecordLength] = {'x'};
    SeedRecordHeader h;
    EXPECT_FALSE(ReadSeedRecordHeader(junk, h));
    EXPECT_EQ(FormatSeedTime(kStart + 3), "2026-12-18T20:00:00.120003");
    EXPECT_EQ(SeedTimeFromStamp(StampFromSeedTime(kStart)), kStart);
}

TEST(SeedRecords, TextRecordsCarryTheWholeText) {
    std::string text(1500, 'a');
    // A running alphabet shows pieces joined in the wrong order, which a constant fill would hide.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    std::vector<std::string> records = PackTextRecords(SeedStreamName{"XX", "ABC", "", "HHZ"}, kStart, text);
    // A record has at most 512 - 48 = 464 bytes after its fixed header, so three hold at most 1392
    // of the 1500 characters.
    ASSERT_GE(records.size(), 4u);
    std::string read;
    for (const std::string& r : records) {
        ASSERT_EQ(r.size(), kSeedRecordLength);
        MseedRecord m;
        std::string error;
        ASSERT_TRUE(test::DecodeMseedRecord(reinterpret_cast<const uint8_t*>(r.data()), r.size(), m, error)) << error;
        EXPECT_EQ(m.encoding, 0);
        read += m.text;
    }
    EXPECT_EQ(read, text);
}

}  // namespace
}  // namespace tremora

namespace tremora {
namespace {

// The output flushes a record that waited too long; the stream goes on in the next.
TEST(SeedRecords, AFlushInTheMiddleKeepsTheStreamWhole) {
    StreamPacker p;
    // At 120 Hz the interval is 8333.33 microseconds, so record starts in the middle of the stream
    // may need rounding.
    InitPacker(p, kName, 0, 120.0);
    std::vector<MseedRecord> records;
    SeedRecordSink sink = [&](const SeedRecord& r) {
        MseedRecord m;
        std::string error;
        EXPECT_TRUE(test::DecodeMseedRecord(r.bytes, kSeedRecordLength, m, error)) << error;
        records.push_back(m);
    };
    std::vector<int32_t> written;
    for (int b = 0; b < 20; ++b) {
        std::vector<int32_t> s(120);
        for (int i = 0; i < 120; ++i) s[i] = static_cast<int32_t>(std::lround(3000 * std::sin((b * 120 + i) * 0.05)));
        written.insert(written.end(), s.begin(), s.end());
        PackSamples(p, kStart + b * 1000000LL, 0, b == 0, false, s.data(), s.size(), sink);
        // Flushes after blocks 2, 5 and so on to 17; blocks 18 and 19 are left to the final flush.
        if (b % 3 == 2) FlushPacker(p, sink);
    }
    FlushPacker(p, sink);
    std::vector<int32_t> read;
    SeedTime next = kStart;
    for (const MseedRecord& m : records) {
        // One microsecond is allowed for rounding. As next is worked out from this record's own
        // start, rounding does not add up: 100 samples advance it by 833333.
        EXPECT_NEAR(static_cast<double>(m.startMicros), static_cast<double>(next), 1.0);
        next = m.startMicros + static_cast<SeedTime>(std::llround(m.sampleCount * 1e6 / 120.0));
        read.insert(read.end(), m.samples.begin(), m.samples.end());
    }
    EXPECT_EQ(read, written);
}

}  // namespace
}  // namespace tremora
