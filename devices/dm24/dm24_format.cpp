/*
 * Turns the bytes of a DM24 block into samples or status text, and status text into changes of the
 * GPS fix. DecodeDm24Block reads the header with the base-36 and time helpers, then rebuilds the
 * samples as a running sum of differences. No block or fix state is kept between calls, so the
 * caller carries the fix flag from one status text to the next.
 */
#include "devices/dm24/dm24_format.h"

#include "core/byteorder.h"

namespace tremora {

// Fills from the right, so 36 gives "000010". Six digits hold values below 36^6 = 2176782336; from
// there on the higher part is dropped.
std::string Base36(uint32_t value) {
    std::string text(6, '0');
    for (int i = 5; i >= 0; --i) {
        uint32_t digit = value % 36;
        text[static_cast<size_t>(i)] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value /= 36;
    }
    return text;
}

TimeStamp Dm24Time(uint32_t code) {
    static const int32_t kEpoch = DayNumber(MakeTime(1989, 11, 17));
    TimeStamp t;
    FromDayNumber(kEpoch + static_cast<int32_t>(code >> 17), t.day, t.month, t.year);
    // Seventeen bits reach 131071, which is 44671 seconds into the next day, so taking off one day
    // below is always enough.
    uint32_t seconds = code & 0x1FFFFu;
    // A damaged stamp may name a second beyond the day; it runs into the next.
    if (seconds >= 86400) {
        FromDayNumber(kEpoch + static_cast<int32_t>(code >> 17) + 1, t.day, t.month, t.year);
        seconds -= 86400;
    }
    t.hour = static_cast<uint16_t>(seconds / 3600);
    t.minute = static_cast<uint16_t>(seconds / 60 % 60);
    t.second = static_cast<uint16_t>(seconds % 60);
    return t;
}

uint16_t Dm24Checksum(const uint8_t* head, const uint8_t* block, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kDm24FrameHeaderSize; ++i) sum += head[i];
    for (size_t i = 0; i < size; ++i) sum += block[i];
    return static_cast<uint16_t>(sum);
}

bool DecodeDm24Block(const uint8_t* b, size_t size, Dm24Block& out) {
    out = Dm24Block{};
    if (size < kDm24BlockHeaderSize) return false;
    out.systemId = Base36(BigEndian32(b[0], b[1], b[2], b[3]));
    std::string stream = Base36(BigEndian32(b[4], b[5], b[6], b[7]));
    out.serial = stream.substr(0, 4);
    out.tail = stream.substr(4, 2);
    out.time = Dm24Time(BigEndian32(b[8], b[9], b[10], b[11]));
    out.rate = b[13];
    if (out.rate == 0) {
        // A status block needs only the 16-byte header, so it is handled before the length check
        // for data blocks.
        out.status = true;
        size_t n = std::min(size - kDm24BlockHeaderSize, kDm24MaxStatusText);
        out.text.assign(reinterpret_cast<const char*>(b + kDm24BlockHeaderSize), n);
        return true;
    }
    const int code = b[14];
    const size_t records = b[15];
    // With code 2, 100 records need 420 bytes and give 200 samples, which is 2 seconds at 100 Hz.
    if ((code != 1 && code != 2 && code != 4) || size < 20 + 4 * records) return false;
    // The start value is not itself stored as a sample; the first sample is this value plus the
    // first difference.
    int32_t value = static_cast<int32_t>(BigEndian32(b[16], b[17], b[18], b[19]));
    out.samples.reserve(records * size_t(code));
    for (size_t r = 0; r < records; ++r) {
        const uint8_t* p = b + 20 + 4 * r;
        for (int k = 0; k < code; ++k) {
            int32_t difference;
            if (code == 4) difference = static_cast<int8_t>(p[k]);
            else if (code == 2) difference = static_cast<int16_t>(BigEndian16(p[2 * k], p[2 * k + 1]));
            else difference = static_cast<int32_t>(BigEndian32(p[0], p[1], p[2], p[3]));
            // Wrapping, as the digitizer's own 32-bit arithmetic does.
            value = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(difference));
            out.samples.push_back(value);
        }
    }
    out.seconds = static_cast<int>(out.samples.size() / size_t(out.rate));
    return true;
}

Dm24FixChange Dm24StatusFix(bool fix, const std::string& text) {
    auto has = [&text](const char* phrase) { return text.find(phrase) != std::string::npos; };
    Dm24FixChange change;
    change.fix = fix;
    // Either loss phrase clears a held fix and posts the change. Once the flag is false the same
    // phrases alone post nothing more.
    if (fix) {
        if (has("No FIX SV#'s")) change.fix = false;
        if (has("Elev:")) {
            change.fix = false;
            change.posted = true;
        } else if (!change.fix) {
            change.posted = true;
        }
    } else if (has("Clock sync'd to") || (has("pwm=") && !has("No FIX SV#'s") && !has("Elev:"))) {
        change.fix = true;
        change.posted = true;
    }
    return change;
}

}  // namespace tremora
