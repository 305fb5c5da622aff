// Every data byte carries seven bits; the eighth bits of a sample's bytes
// and its sign travel in the flags byte after them, so that only markers
// and the packet start have the top bit set. The packet has no checksum: a
// damaged marker only loses or shifts samples, and the decoder keeps the
// count right by repeating the last value.
#include "devices/sadc/sadc_format.h"

#include <algorithm>
#include <cctype>

namespace tremora {

SadcCommand SadcStopCommand() { return {{0x84, 0, 0, 0, 0, 0}}; }
SadcCommand SadcQueryRevisionCommand() { return {{0x81, 0, 0, 0, 0, 0}}; }
SadcCommand SadcStartFirstPart() { return {{0x85, 0xFF, 0xFF, 0xFF, 0xFF, 0}}; }

unsigned SadcRateDivider(unsigned rate, bool upTo200) {
    if (rate == 0) return 0;
    return (upTo200 ? 200u : 100u) / rate;
}

SadcCommand SadcStartSecondPart(unsigned channels, unsigned rate, bool upTo200) {
    const uint8_t d = static_cast<uint8_t>(SadcRateDivider(rate, upTo200));
    return {{0x84, d, static_cast<uint8_t>(channels >= 2 ? d : 0), static_cast<uint8_t>(channels >= 3 ? d : 0),
             static_cast<uint8_t>(channels == 4 ? d : 0), 0}};
}

size_t SadcPacketLength(unsigned channels, unsigned rate, unsigned bits, bool dateAndTime) {
    const size_t perSample = bits == 24 ? 5 : 4;
    return size_t(channels) * rate * perSample + 6 + (dateAndTime ? 3 : 0);
}

size_t SadcCapacityNeed(unsigned channels, unsigned rate) { return size_t(channels) * rate * 4 + 6; }

size_t SadcLineCapacity(const std::string& baud) { return baud == "14400" ? 1440 : 3840; }

bool ParseSadcRevision(const std::string& answer, uint16_t& revision) {
    size_t v = answer.rfind('V');
    if (v == std::string::npos) return false;
    unsigned value = 0;
    for (size_t i = v + 1; i < answer.size() && i <= v + 3 && std::isdigit(static_cast<unsigned char>(answer[i])); ++i)
        value = value * 10 + static_cast<unsigned>(answer[i] - '0');
    revision = static_cast<uint16_t>(value);
    return true;
}

SadcPacketTime DecodeSadcPacketTime(const uint8_t* p) {
    SadcPacketTime t;
    t.time.year = static_cast<uint16_t>(p[1] + 2000);
    t.time.month = p[2];
    t.time.day = p[3];
    t.time.second = p[4];
    t.time.minute = p[5];
    t.time.hour = p[6];
    t.gps = (p[7] & 0x20) != 0;
    return t;
}

namespace {

// The sample whose bytes follow the marker at p; false when they run past the end.
bool DecodeSample(const uint8_t* p, const uint8_t* end, unsigned bits, int32_t& value) {
    if (bits == 24) {
        if (p + 4 > end) return false;
        const uint8_t f = p[3];
        int32_t low = p[0] + (f & 1 ? 0x80 : 0), mid = p[1] + (f & 2 ? 0x80 : 0);
        value = p[2] * 65536 + mid * 256 + low;
        if (f & 4) value -= 8388608;
        return true;
    }
    if (p + 3 > end) return false;
    const uint8_t f = p[2];
    int32_t low = p[0] + (f & 1 ? 0x80 : 0);
    if (bits == 18) {
        int32_t mid = p[1] + (f & 2 ? 0x80 : 0), high = f & 4 ? 1 : 0;
        value = high * 65536 + mid * 256 + low;
        if (f & 8) value -= 131072;
        return true;
    }
    value = p[1] * 256 + low;
    if (f & 2) value -= 32768;
    return true;
}

}  // namespace

void DecodeSadcChannel(const uint8_t* packet, size_t length, unsigned channel, unsigned bits, unsigned n,
                       int32_t* samples) {
    const uint8_t marker = static_cast<uint8_t>(kSadcFirstMarker + channel);
    const uint8_t* end = packet + length;
    unsigned found = 0;
    int32_t last = 0;
    for (size_t i = 0; i < length && found < n; ++i) {
        if (packet[i] != marker) continue;
        int32_t value;
        if (!DecodeSample(packet + i + 1, end, bits, value)) break;
        samples[found++] = last = value;
    }
    for (; found < n; ++found) samples[found] = last;
}

namespace {

bool HasAllMarkers(const SadcFramer& f, const uint8_t* packet) {
    for (size_t at = f.firstSample; at + f.sampleSize <= f.length; at += f.sampleSize)
        if (packet[at] < kSadcFirstMarker || packet[at] >= kSadcFirstMarker + f.channels) return false;
    return true;
}

// The next packet start after from inside the packet at the front; 0 if none.
size_t NextStartInside(const SadcFramer& f, size_t from) {
    for (size_t at = from + 1; at < f.length && at < f.buffer.size(); ++at)
        if (f.buffer[at] == kSadcPacketStart) return at;
    return 0;
}

void PassOver(SadcFramer& f, size_t bytes) {
    if (bytes == 0) return;
    f.buffer.erase(f.buffer.begin(), f.buffer.begin() + static_cast<long>(bytes));
    f.hunted = true;
}

void Hunt(SadcFramer& f) {
    if (f.probe != 0) return;
    size_t at = 0;
    while (at < f.buffer.size() && f.buffer[at] != kSadcPacketStart) ++at;
    PassOver(f, at);
}

}  // namespace

void StartSadcFramer(SadcFramer& f, unsigned channels, unsigned rate, unsigned bits, bool dateAndTime) {
    f.length = SadcPacketLength(channels, rate, bits, dateAndTime);
    f.firstSample = dateAndTime ? 9 : 6;
    f.sampleSize = bits == 24 ? 5 : 4;
    f.channels = channels;
    f.buffer.clear();
    f.buffer.reserve(2 * f.length);
    f.probe = 0;
    f.hunted = false;
    f.whole = false;
}

void SadcAppend(SadcFramer& f, const uint8_t* bytes, size_t size, const TimeStamp& received) {
    f.buffer.insert(f.buffer.end(), bytes, bytes + size);
    f.lastAppend = received;
}

size_t SadcBytesWanted(SadcFramer& f) {
    Hunt(f);
    if (f.buffer.empty()) return 1;
    const size_t end = f.probe + f.length;
    return f.buffer.size() >= end ? 1 : end - f.buffer.size();
}

bool SadcPacketReady(SadcFramer& f) {
    Hunt(f);
    if (f.buffer.size() < f.length) return false;
    if (!f.whole) {
        f.whole = true;
        f.received = f.lastAppend;
    }
    if (f.probe == 0) {
        if (HasAllMarkers(f, f.buffer.data())) return true;
        f.probe = NextStartInside(f, 0);
    }
    while (f.probe != 0 && f.buffer.size() >= f.probe + f.length) {
        if (HasAllMarkers(f, f.buffer.data() + f.probe)) {
            PassOver(f, f.probe);
            f.probe = 0;
            f.received = f.lastAppend;
            return true;
        }
        f.probe = NextStartInside(f, f.probe);
    }
    return f.probe == 0;  // no packet inside: the one at the front is damaged
}

const uint8_t* SadcPacket(const SadcFramer& f) { return f.buffer.data(); }

void SadcDropPacket(SadcFramer& f) {
    f.buffer.erase(f.buffer.begin(), f.buffer.begin() + static_cast<long>(std::min(f.length, f.buffer.size())));
    f.probe = 0;
    f.hunted = false;
    f.whole = false;
}

bool SadcFramerPause(SadcFramer& f) {
    Hunt(f);
    f.probe = 0;
    if (!f.whole && f.buffer.size() >= f.length) {
        f.whole = true;
        f.received = f.lastAppend;
    }
    if (f.whole) {
        f.buffer.resize(f.length);
        return true;
    }
    f.buffer.clear();
    f.hunted = false;
    return false;
}

}  // namespace tremora
