/*
 * Cuts packets out of a byte stream and decodes them. Bytes go in through GsbuAppend; once
 * GsbuPacketReady says yes, the caller checks the candidate and passes the verdict to
 * GsbuKeepPacket, which either settles on the front packet or moves on to a later candidate. A
 * settled packet is read and then dropped. The decoding functions index the packet without a
 * length, so they need one that is whole and of the configured layout.
 */
#include "devices/gsbu/gsbu_format.h"

#include <algorithm>
#include <cstring>

#include "core/byteorder.h"
#include "devices/framework/frame_finder.h"

namespace tremora {

// Resolution and shift add up to 32, because GsbuSample places the three sample bytes at the top
// of a 32-bit number.
const GsbuModel kGsbuModels[5] = {
    {"GBV-116", 16, 16}, {"GBV-316", 16, 16}, {"GBD-318", 18, 14}, {"GSR-18", 22, 10}, {"GSR-24", 24, 8},
};

const GsbuModel* FindGsbuModel(const std::string& name) {
    for (const GsbuModel& m : kGsbuModels)
        if (name == m.name) return &m;
    return nullptr;
}

bool GsbuRateAllowed(const std::string& model, int rate) {
    if (model == "GSR-18") return rate == 100 || rate == 200 || rate == 250;
    if (model == "GSR-24") return rate == 50 || rate == 100 || rate == 200;
    return rate == 25 || rate == 50 || rate == 100 || rate == 200;
}

// Three channels at 100 sps with the sum give 59 + 900 + 2 = 961 bytes; any channel count but 1 is
// taken as 3.
size_t GsbuPacketLength(int channels, int rate, bool crc) {
    const size_t s = channels == 1 ? 1 : 3;
    return kGsbuHeaderSize + 3 * s * size_t(rate) + (crc ? 4 : 2);
}

uint32_t GsbuCrc32(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // The subtraction yields all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

uint16_t GsbuChecksum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    return static_cast<uint16_t>(sum);
}

void StartGsbuFramer(GsbuFramer& framer, size_t packetLength) {
    framer.packetLength = packetLength;
    framer.probe = 0;
    framer.buffer.clear();
    framer.buffer.reserve(kGsbuBufferSize);
}

size_t GsbuAppend(GsbuFramer& framer, const uint8_t* bytes, size_t size) {
    size_t total = framer.buffer.size() + size;
    size_t overflow = 0;
    if (total > kGsbuBufferSize) {
        overflow = total;
        framer.buffer.clear();
        // The probe is an offset into the bytes just discarded.
        framer.probe = 0;
    }
    // A read is never longer than a packet, so what is left fits.
    if (size > kGsbuBufferSize) {
        bytes += size - kGsbuBufferSize;
        size = kGsbuBufferSize;
    }
    framer.buffer.insert(framer.buffer.end(), bytes, bytes + size);
    return overflow;
}

bool GsbuPacketReady(GsbuFramer& framer) {
    std::vector<uint8_t>& b = framer.buffer;
    // The front stays where it is while a later candidate fills up, since the probe counts from
    // it: probe 400 and length 961 need 1361 bytes.
    if (framer.probe != 0) return b.size() >= framer.probe + framer.packetLength;
    if (b.size() >= 2 && !(b[0] == 'G' && b[1] == 'B')) {
        size_t at = 1;
        while (at + 1 < b.size() && !(b[at] == 'G' && b[at + 1] == 'B')) ++at;
        if (at + 1 < b.size()) b.erase(b.begin(), b.begin() + static_cast<long>(at));
        else b.erase(b.begin(), b.end() - 1);
    }
    // The length tests come first so that b[0] and b[1] exist when they are read.
    return b.size() >= framer.packetLength && framer.packetLength >= 2 && b[0] == 'G' && b[1] == 'B';
}

const uint8_t* GsbuPacket(const GsbuFramer& framer) { return framer.buffer.data() + framer.probe; }

bool GsbuKeepPacket(GsbuFramer& framer, bool good) {
    if (good && framer.probe != 0) {
        // A good packet inside a bad one wins: the bytes before it go, and it becomes the front.
        framer.buffer.erase(framer.buffer.begin(), framer.buffer.begin() + static_cast<long>(framer.probe));
        framer.probe = 0;
    }
    if (good) return true;
    framer.probe = NextSyncBefore(framer.buffer, "GB", framer.probe, framer.packetLength);
    // Zero means no candidate is left, so the bad front packet itself is handed over; otherwise
    // the caller asks GsbuPacketReady again.
    return framer.probe == 0;
}

void GsbuDropPacket(GsbuFramer& framer) {
    size_t n = std::min(framer.packetLength, framer.buffer.size());
    framer.buffer.erase(framer.buffer.begin(), framer.buffer.begin() + static_cast<long>(n));
    framer.probe = 0;
}

namespace {
// An unknown code gives 0, which equals no model's resolution and so ends as BadConverter.
int ConverterBits(uint8_t code) {
    switch (code) {
        case 1: return 16;
        case 2: return 22;
        case 3: return 24;
        case 4: return 18;
        default: return 0;
    }
}
}  // namespace

GsbuCheckResult CheckGsbuPacket(const uint8_t* p, size_t length, bool crc, const GsbuModel& model) {
    GsbuCheckResult r;
    // The minimum length also keeps the header offsets inside the packet and the subtractions
    // below from wrapping.
    if (length < kGsbuHeaderSize + 4 || p[0] != 'G' || p[1] != 'B') {
        r.result = GsbuCheck::BadSync;
        return r;
    }
    if (crc) {
        r.computed = GsbuCrc32(p, length - 4);
        r.received = BigEndian32(p[length - 4], p[length - 3], p[length - 2], p[length - 1]);
        if (r.computed != r.received) {
            r.result = GsbuCheck::BadCrc;
            return r;
        }
    } else {
        r.computed = GsbuChecksum(p, length - 2);
        r.received = BigEndian16(p[length - 2], p[length - 1]);
        if (r.computed != r.received) {
            r.result = GsbuCheck::BadChecksum;
            return r;
        }
    }
    // Compared only after the sum or CRC has matched, so a difference points to the configured
    // model rather than to line damage.
    r.indicatedBits = ConverterBits(p[kGsbuConverterAt]);
    r.expectedBits = model.resolution;
    if (r.indicatedBits != r.expectedBits) r.result = GsbuCheck::BadConverter;
    return r;
}

TimeStamp GsbuPacketTime(const uint8_t* p) {
    const uint8_t* t = p + kGsbuTimeAt;
    TimeStamp time = MakeTime(100 * BcdToInt(t[0]) + BcdToInt(t[1]), BcdToInt(t[2]), BcdToInt(t[3]),
                              BcdToInt(t[4]), BcdToInt(t[5]), BcdToInt(t[6]));
    // Bytes 07 and 45 (hex) give 745; a sum above 999 is cut to 999 to stay a valid millisecond.
    int ms = 100 * BcdToInt(t[7]) + BcdToInt(t[8]);
    time.millisecond = static_cast<uint16_t>(std::min(ms, 999));
    return time;
}

uint16_t GsbuFilterDelay(const uint8_t* p) { return BigEndian16(p[kGsbuFilterDelayAt], p[kGsbuFilterDelayAt + 1]); }

uint8_t GsbuQualityCode(const uint8_t* p) { return p[kGsbuQualityAt]; }

uint8_t GsbuTimeQuality(uint8_t code, bool& fix) {
    fix = code == 7;
    if (code == 7) return 2;
    if (code == 4 || code == 5 || code == 6) return 1;
    return 3;
}

int32_t GsbuSample(const uint8_t* p, int channels, int i, int c, const GsbuModel& model) {
    const size_t s = channels == 1 ? 1 : 3;
    // With three channels, sample 2 of channel 1 starts at 59 + 3 x (3 x 2 + 1) = 80.
    const uint8_t* b = p + kGsbuHeaderSize + 3 * (s * size_t(i) + size_t(c));
    // The three bytes are the top of a 32-bit number; the shift keeps the sign.
    int32_t value = static_cast<int32_t>(BigEndian32(b[0], b[1], b[2], 0));
    // On a 16-bit model the bytes FF FE 00 become FFFE0000, and shifting by 16 gives -2.
    return value >> model.shift;
}

}  // namespace tremora
