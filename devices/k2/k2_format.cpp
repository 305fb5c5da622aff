/*
 * Cuts the K2's byte stream into frames and decodes what they carry. The reader feeds K2Take byte
 * by byte until it reports a frame, checks the header sum, then gets the payload by its header
 * length and decodes it by type. Payload pointers point into the framer's buffer, so they must be
 * used before the next K2Take call.
 */
#include "devices/k2/k2_format.h"

#include "core/byteorder.h"

namespace tremora {

// Ready to send, escapes and sums included: bytes 1 to 8 add up to the 2 in byte 9, the length in
// bytes 7 and 8 is 0, and 0xC0 0xC0 ends the frame.
const uint8_t kK2Type1Request[kK2RequestSize] = {0xC0, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
                                                 0x00, 0x00, 0x02, 0x00, 0x00, 0xC0, 0xC0};
const uint8_t kK2Type3Request[kK2RequestSize] = {0xC0, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x03, 0x00, 0x00, 0xC0, 0xC0};

void StartK2Framer(K2Framer& framer) {
    framer.hunting = true;
    framer.previous = 0;
    framer.complete = false;
    framer.frame.clear();
    framer.frame.reserve(kK2MaxFrame);
}

namespace {

// A frame whose length is the one its header gives ends where it seems to.
bool LengthAsHeaderSays(const std::vector<uint8_t>& frame) {
    // The 4 bytes are the payload's 16-bit sum and the end marker.
    return frame.size() >= kK2HeaderSize && frame.size() == kK2HeaderSize + BigEndian16(frame[7], frame[8]) + 4;
}

}  // namespace

bool K2Take(K2Framer& f, uint8_t byte) {
    if (f.complete) {
        f.complete = false;
        f.hunting = true;
        f.frame.clear();
    }
    if (f.hunting) {
        if (f.previous == 0xC0 && byte != 0xC0) {
            f.frame.assign({0xC0, byte});
            f.hunting = false;
        }
    } else if (f.previous == 0xC0 && byte != 0xC0) {
        // Inside a frame a 0xC0 travels escaped, so a bare one that does not
        // begin the end marker begins a frame: what came before was noise.
        f.frame.assign({0xC0, byte});
    } else if (f.previous == 0x5C && byte == 0xDD) {
        // The 0x5C was already stored and is now replaced. As previous keeps the raw byte, 0xDD
        // here, the restored 0xC0 is not taken for a marker.
        f.frame.back() = 0xC0;
    } else if (f.previous == 0x5C && byte == 0xDC) {
        f.frame.back() = 0x5C;
    } else {
        f.frame.push_back(byte);
        if (f.previous == 0xC0 && byte == 0xC0) f.complete = true;
    }
    f.previous = byte;
    if (f.complete) {
        // Noise after a frame must not open the next one; only the closing
        // 0xC0 of what was no frame may be the opening of one.
        if (LengthAsHeaderSays(f.frame)) f.previous = 0;
    } else if (f.frame.size() >= kK2MaxFrame) {
        f.frame.clear();
        f.hunting = true;
        f.previous = 0;
    }
    return f.complete;
}

bool K2HeaderGood(const std::vector<uint8_t>& frame) {
    if (frame.size() < kK2HeaderSize) return false;
    uint32_t sum = 0;
    for (size_t i = 1; i <= 8; ++i) sum += frame[i];
    return static_cast<uint8_t>(sum) == frame[9];
}

uint8_t K2FrameType(const std::vector<uint8_t>& frame) { return frame.size() > 1 ? frame[1] : 0; }

bool K2Payload(const std::vector<uint8_t>& frame, const uint8_t*& payload, size_t& size) {
    // On false the payload pointer is left unset, though size may already have changed. The 2
    // bytes asked for beyond the payload are its sum, read by K2PayloadGood.
    if (frame.size() < kK2HeaderSize) return false;
    size = BigEndian16(frame[7], frame[8]);
    if (frame.size() < kK2HeaderSize + size + 2) return false;
    payload = frame.data() + kK2HeaderSize;
    return true;
}

bool K2PayloadGood(const std::vector<uint8_t>& frame) {
    const uint8_t* payload;
    size_t size;
    if (!K2Payload(frame, payload, size)) return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += payload[i];
    return static_cast<uint16_t>(sum) == BigEndian16(payload[size], payload[size + 1]);
}

TimeStamp K2Time(uint32_t seconds, uint16_t milliseconds) {
    TimeStamp t = MakeTime(1980, 1, 1, 0, 0, 0, milliseconds > 999 ? 999 : milliseconds);
    AddSeconds(t, double(seconds));
    return t;
}

// False means too short for channel and time; true with samplesGood unset means these are usable
// but the samples ran out early.
bool DecodeK2Data(const uint8_t* p, size_t size, K2Data& d) {
    d = K2Data{};
    if (size < 16) return false;
    d.channel = p[2];
    d.seconds = BigEndian32(p[8], p[9], p[10], p[11]);
    d.milliseconds = BigEndian16(p[12], p[13]);
    size_t at = 16;
    int32_t previous = 0;
    for (int i = 0; i < kK2SamplesPerFrame; ++i) {
        if (at >= size) return true;
        // A set top bit marks a 23-bit absolute value in 3 bytes, a clear one a 15-bit difference
        // in 2, both signed and doubled: 80 00 64 gives 200, then 7F FF is -1 and gives 198.
        if (p[at] & 0x80) {
            if (at + 3 > size) return true;
            int32_t value = static_cast<int32_t>(((p[at] & 0x7Fu) << 16) | (uint32_t(p[at + 1]) << 8) | p[at + 2]);
            if (value & 0x400000) value -= 0x800000;
            previous = value * 2;
            at += 3;
        } else {
            if (at + 2 > size) return true;
            int32_t difference = static_cast<int32_t>(((p[at] & 0x7Fu) << 8) | p[at + 1]);
            if (difference & 0x4000) difference -= 0x8000;
            previous += difference * 2;
            at += 2;
        }
        d.samples[i] = previous;
    }
    d.samplesGood = true;
    return true;
}

// The order of the tests decides: 0x06 gives 2 because 0x10 is missing, 0x16 gives 3, 0x13 gives 0
// and 0x12 gives 1.
uint8_t K2StatusQuality(uint8_t bits) {
    if (!(bits & 0x10)) return 2;
    if (bits & 0x04) return 3;
    if ((bits & 0x01) || !(bits & 0x02)) return 0;
    return 1;
}

}  // namespace tremora
