/*
 * Decodes miniSEED records from raw bytes into MseedRecord. DecodeMseedFile cuts a file into equal
 * slices and hands each to DecodeMseedRecord, which reads the fixed header, follows the blockette
 * chain, computes rate and start time and then picks a data decoder by the encoding that blockette
 * 1000 gave. Steim data passes through DecodeSteim, which gathers the differences of all frames
 * before it sums them into samples. A failure puts its reason in error and returns false up the
 * chain.
 */
#include "tests/support/mseed_reader.h"

#include <fstream>
#include <iterator>

namespace tremora::test {
namespace {

// Both readers take the most significant byte first, whatever the byte order of the host.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t U32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Sign-extends the low `bits` bits of v.
int32_t Signed(uint32_t v, int bits) {
    // 32 bits is a case of its own because shifting a 32-bit value by 32 is undefined. For 4 bits
    // the mask is 0xF: 0x7 stays 7, while 0xF has its top bit set, gets the upper bits filled and
    // becomes -1.
    uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    v &= mask;
    if (bits < 32 && (v & (1u << (bits - 1)))) v |= ~mask;
    return static_cast<int32_t>(v);
}

std::string Field(const uint8_t* p, int width) {
    std::string s(reinterpret_cast<const char*>(p), width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Days from 1 January 1970 to 1 January of year: 1972 gives 730 and 1973 gives 1096, as 1972 is a
// leap year. 1970 and earlier give 0.
int64_t DaysBefore(int year) {
    int64_t days = 0;
    for (int y = 1970; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    return days;
}

// Steim differences of one frame word, after its 2-bit code.
bool WordDifferences(int steim, int code, uint32_t w, std::vector<int32_t>& out) {
    // Takes the earliest difference from the highest bits: take(2, 16) on 0x0001FFFF appends 1 and
    // then -1. Signed masks off whatever lies above each field, so the Steim-2 sub-code in the top
    // bits does no harm.
    auto take = [&](int count, int bits) {
        for (int k = count - 1; k >= 0; --k) out.push_back(Signed(w >> (k * bits), bits));
    };
    if (code == 0) return true;
    if (code == 1) {
        take(4, 8);
        return true;
    }
    if (steim == 1) {
        if (code == 2) take(2, 16);
        else take(1, 32);
        return true;
    }
    // In Steim-2 the top two bits of the word refine codes 2 and 3, leaving 30 bits for data. Code
    // 3 with sub-code 2 uses 28 of them, as seven 4-bit differences.
    int dnib = static_cast<int>(w >> 30);
    if (code == 2) {
        if (dnib == 1) take(1, 30);
        else if (dnib == 2) take(2, 15);
        else if (dnib == 3) take(3, 10);
        else return false;
    } else {
        if (dnib == 0) take(5, 6);
        else if (dnib == 1) take(6, 5);
        else if (dnib == 2) take(7, 4);
        else return false;
    }
    return true;
}

bool DecodeSteim(int steim, const uint8_t* data, size_t bytes, MseedRecord& r, std::string& error) {
    std::vector<int32_t> diffs;
    int32_t first = 0, last = 0;
    // Works in whole 64-byte frames; a shorter remainder at the end is ignored.
    for (size_t frame = 0; frame * 64 + 64 <= bytes; ++frame) {
        const uint8_t* f = data + frame * 64;
        uint32_t codes = U32(f);
        for (int w = 1; w < 16; ++w) {
            // Word 0 holds sixteen 2-bit codes, the highest pair being its own. Word 1 is
            // therefore found at shift 28 and word 15 at shift 0.
            int code = static_cast<int>((codes >> (30 - 2 * w)) & 3);
            uint32_t word = U32(f + 4 * w);
            // Words 1 and 2 of the first frame are the first and last sample values, not
            // differences, and must stay out of diffs.
            if (frame == 0 && w == 1) {
                first = static_cast<int32_t>(word);
                continue;
            }
            if (frame == 0 && w == 2) {
                last = static_cast<int32_t>(word);
                continue;
            }
            if (!WordDifferences(steim, code, word, diffs)) {
                error = "bad Steim-2 sub-code";
                return false;
            }
        }
    }
    if (r.sampleCount == 0) return true;
    // Surplus differences are accepted, since the last word used may hold more than the count
    // needs.
    if (diffs.size() < static_cast<size_t>(r.sampleCount)) {
        error = "fewer differences than samples";
        return false;
    }
    // The first difference links to the record before and is not needed.
    r.samples.push_back(first);
    // With first 10 and differences 7, 3, -1 the samples are 10, 13, 12; the 7 is passed over.
    for (int i = 1; i < r.sampleCount; ++i) r.samples.push_back(r.samples.back() + diffs[i]);
    // A mismatch does not fail the decoding, so a test has to look at integrityOk itself.
    r.integrityOk = r.samples.back() == last;
    return true;
}

}  // namespace

bool DecodeMseedRecord(const uint8_t* b, size_t length, MseedRecord& r, std::string& error) {
    // Clears what an earlier decoding left, so a record object can be reused.
    r = MseedRecord{};
    if (length < 64) {
        error = "shorter than a header";
        return false;
    }
    for (int i = 0; i < 6; ++i)
        if ((b[i] < '0' || b[i] > '9') && b[i] != ' ') {
            error = "sequence number not numeric";
            return false;
        }
    r.sequence = std::stoi(std::string(reinterpret_cast<const char*>(b), 6));
    r.quality = static_cast<char>(b[6]);
    r.station = Field(b + 8, 5);
    r.location = Field(b + 13, 2);
    r.channel = Field(b + 15, 3);
    r.network = Field(b + 18, 2);
    r.year = U16(b + 20);
    r.dayOfYear = U16(b + 22);
    r.hour = b[24];
    r.minute = b[25];
    r.second = b[26];
    r.tenthMillis = U16(b + 28);
    r.sampleCount = U16(b + 30);
    int16_t factor = static_cast<int16_t>(U16(b + 32)), multiplier = static_cast<int16_t>(U16(b + 34));
    // A positive value multiplies and a negative one divides: 33 and -10 give 3.3, -10 and 1 give
    // 0.1, -10 and -10 give 0.01. A zero in either leaves the rate at 0.
    if (factor > 0 && multiplier > 0) r.sampleRate = double(factor) * multiplier;
    else if (factor > 0 && multiplier < 0) r.sampleRate = -double(factor) / multiplier;
    else if (factor < 0 && multiplier > 0) r.sampleRate = -double(multiplier) / factor;
    else if (factor < 0 && multiplier < 0) r.sampleRate = 1.0 / (double(factor) * multiplier);
    r.activityFlags = b[36];
    r.ioFlags = b[37];
    r.qualityFlags = b[38];
    r.blocketteCount = b[39];
    uint16_t dataOffset = U16(b + 44);
    uint16_t next = U16(b + 46);
    // Each blockette gives the offset of the next from the start of the record. Counting by
    // blocketteCount ends the loop even if the offsets form a circle.
    for (int k = 0; k < r.blocketteCount; ++k) {
        if (next < 48 || next + 4u > length) {
            error = "blockette outside the record";
            return false;
        }
        uint16_t type = U16(b + next);
        if (type == 1000) {
            r.has1000 = true;
            r.encoding = b[next + 4];
            r.wordOrder = b[next + 5];
            // The length is stored as a power of two: 9 means 512 bytes.
            r.recordLength = 1 << b[next + 6];
        } else if (type == 1001) {
            r.has1001 = true;
            r.timingQuality = b[next + 4];
            // This byte is signed, so 0xCE means -50 and moves the start time back.
            r.microseconds = static_cast<int8_t>(b[next + 5]);
            r.frameCount = b[next + 7];
        }
        next = U16(b + next + 2);
    }
    if (!r.has1000) {
        error = "no blockette 1000";
        return false;
    }
    if (static_cast<size_t>(r.recordLength) != length || dataOffset < 48 || dataOffset >= length) {
        error = "record length or data offset wrong";
        return false;
    }
    // Days of the year count from 1, hence the -1. Day 2 of 1970 at 00:00:01 with tenthMillis 5000
    // and microseconds -50 gives 86401499950.
    int64_t days = DaysBefore(r.year) + r.dayOfYear - 1;
    r.startMicros = ((days * 24 + r.hour) * 60 + r.minute) * 60 * 1000000LL + r.second * 1000000LL +
                    r.tenthMillis * 100LL + r.microseconds;
    const uint8_t* data = b + dataOffset;
    size_t bytes = length - dataOffset;
    switch (r.encoding) {
        case 0: r.text.assign(reinterpret_cast<const char*>(data), r.sampleCount); return true;
        case 3:
            if (static_cast<size_t>(r.sampleCount) * 4 > bytes) {
                error = "more samples than the record holds";
                return false;
            }
            for (int i = 0; i < r.sampleCount; ++i) r.samples.push_back(static_cast<int32_t>(U32(data + 4 * i)));
            return true;
        case 10: return DecodeSteim(1, data, bytes, r, error);
        case 11: return DecodeSteim(2, data, bytes, r, error);
        default: error = "unknown encoding " + std::to_string(r.encoding); return false;
    }
}

bool DecodeMseedFile(const std::string& path, std::vector<MseedRecord>& records, std::string& error,
                     size_t recordLength) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file passes and adds no records.
    if (bytes.size() % recordLength != 0) {
        error = "file size is not a multiple of the record length";
        return false;
    }
    for (size_t at = 0; at < bytes.size(); at += recordLength) {
        MseedRecord r;
        // Records decoded before a bad one stay in the caller's vector, which is appended to and
        // not cleared.
        if (!DecodeMseedRecord(bytes.data() + at, recordLength, r, error)) return false;
        records.push_back(std::move(r));
    }
    return true;
}

}  // namespace tremora::test
