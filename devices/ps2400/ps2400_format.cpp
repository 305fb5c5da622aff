/*
 * Checks a PS2400 packet held in memory and takes its GPS state, sentence and samples out of it.
 * The readers of these parts take no size, so the caller must pass a whole packet.
 */
#include "devices/ps2400/ps2400_format.h"

#include <cstring>

#include "core/byteorder.h"
#include "timesync/nmea.h"

namespace tremora {

size_t Ps2400PacketSize(int rate, int bytesPerSample) { return 3 * size_t(bytesPerSample) * size_t(rate) + 212; }

// The explicit length keeps the zero byte, which would otherwise end the string after three
// characters.
std::string Ps2400Sync() { return std::string("MOD\0", 4); }

uint16_t Ps2400Checksum(const uint8_t* p, size_t size) {
    uint32_t sum = 0;
    // Written as i + 2 < size so that a size below 2 gives an empty loop instead of wrapping
    // around.
    for (size_t i = 0; i + 2 < size; ++i) sum += p[i];
    return static_cast<uint16_t>(sum);
}

bool Ps2400PacketGood(const uint8_t* p, size_t size) {
    return size >= 212 && std::memcmp(p, "MOD\0", 4) == 0 && Ps2400Checksum(p, size) == GetLE16(p + size - 2);
}

std::string Ps2400Sentence(const uint8_t* p) {
    char text[kPs2400SentenceSize + 1];
    GetText(p + kPs2400SentenceAt, kPs2400SentenceSize, text);
    return text;
}

Ps2400Gps Ps2400GpsState(const uint8_t* p, TimeStamp& time) {
    const uint32_t a = GetLE32(p + kPs2400MarkerAAt), b = GetLE32(p + kPs2400MarkerBAt);
    TimeStamp t;
    if (a == b && RmcTime(Ps2400Sentence(p), t)) {
        time = MakeTime(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
        return Ps2400Gps::Dating;
    }
    return b == kPs2400NoGpsTime ? Ps2400Gps::NoGpsTime : Ps2400Gps::NotDating;
}

int32_t Ps2400Sample(const uint8_t* p, int bytesPerSample, int k, int c) {
    // With 3-byte samples, k = 2 and c = 3 give index 8, so the sample starts at byte 200 + 24 =
    // 224.
    const uint8_t* s = p + kPs2400HeadSize + size_t(3 * k + c - 1) * size_t(bytesPerSample);
    return bytesPerSample == 4 ? GetLE32s(s) : GetLE24s(s);
}

}  // namespace tremora
