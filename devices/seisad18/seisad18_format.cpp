/*
 * Cuts the digitizer's byte stream into seconds and frames, and reads samples, check sums and time
 * status out of a collected second. After StartSeisad18Framer, bytes are appended and frames taken
 * until none is ready. Appending notes where marks stand; taking a frame first searches those
 * marks when no second is being handed out, then counts that second's frames down. The sums of a
 * finished second are kept to judge where the next one begins.
 */
#include "devices/seisad18/seisad18_format.h"

#include <algorithm>
#include <cstring>

namespace tremora {
namespace {

// Sorted by number without gaps, because a configuration is looked up at index number - 1: 17 is
// at index 16.
const Seisad18Configuration kConfigurations[] = {
    {1, "Baud-rate=9600, Sample-rate=25, Gain=1", 9600, 25, 1},
    {2, "Baud-rate=9600, Sample-rate=25, Gain=4", 9600, 25, 4},
    {3, "Baud-rate=9600, Sample-rate=25, Gain=16", 9600, 25, 16},
    {4, "Baud-rate=19200, Sample-rate=25, Gain=1", 19200, 25, 1},
    {5, "Baud-rate=19200, Sample-rate=25, Gain=4", 19200, 25, 4},
    {6, "Baud-rate=19200, Sample-rate=25, Gain=16", 19200, 25, 16},
    {7, "Baud-rate=9600, Sample-rate=50, Gain=1", 9600, 50, 1},
    {8, "Baud-rate=9600, Sample-rate=50, Gain=4", 9600, 50, 4},
    {9, "Baud-rate=9600, Sample-rate=50, Gain=16", 9600, 50, 16},
    {10, "Baud-rate=19200, Sample-rate=50, Gain=1", 19200, 50, 1},
    {11, "Baud-rate=19200, Sample-rate=50, Gain=4", 19200, 50, 4},
    {12, "Baud-rate=19200, Sample-rate=50, Gain=16", 19200, 50, 16},
    {13, "Baud-rate=115200, Sample-rate=50, Gain=1", 115200, 50, 1},
    {14, "Baud-rate=115200, Sample-rate=50, Gain=4", 115200, 50, 4},
    {15, "Baud-rate=115200, Sample-rate=50, Gain=16", 115200, 50, 16},
    {16, "Baud-rate=19200, Sample-rate=100, Gain=1", 19200, 100, 1},
    {17, "Baud-rate=19200, Sample-rate=100, Gain=4", 19200, 100, 4},
    {18, "Baud-rate=19200, Sample-rate=100, Gain=16", 19200, 100, 16},
    {19, "Baud-rate=115200, Sample-rate=100, Gain=1", 115200, 100, 1},
    {20, "Baud-rate=115200, Sample-rate=100, Gain=4", 115200, 100, 4},
    {21, "Baud-rate=115200, Sample-rate=100, Gain=16", 115200, 100, 16},
    {22, "Baud-rate=115200, Sample-rate=200, Gain=1", 115200, 200, 1},
    {23, "Baud-rate=115200, Sample-rate=200, Gain=4", 115200, 200, 4},
    {24, "Baud-rate=115200, Sample-rate=200, Gain=16", 115200, 200, 16},
};

bool Within(unsigned n, unsigned low, unsigned high) { return n >= low && n <= high; }

}  // namespace

const Seisad18Configuration* FindSeisad18Configuration(unsigned number) {
    return number >= 1 && number <= 24 ? &kConfigurations[number - 1] : nullptr;
}

const Seisad18Configuration* Seisad18Configurations(size_t& count) {
    count = sizeof kConfigurations / sizeof kConfigurations[0];
    return kConfigurations;
}

// The ranges fit what the line carries at ten bits a byte. Each group needs 12 bytes a sample, so
// six channels at 50 Hz take 2 x 50 x 120 = 12000 bits a second: too much for 9600 baud (7 to 9),
// but not for 19200 (10 to 12). Twelve channels at 200 Hz would take 96000 and are refused all the
// same.
bool Seisad18ConfigurationAllowed(unsigned channels, unsigned n) {
    switch (channels) {
        case 3: return Within(n, 1, 24);
        case 6:
        case 9: return Within(n, 1, 6) || Within(n, 10, 15) || Within(n, 19, 24);
        case 12: return Within(n, 4, 6) || Within(n, 13, 15) || Within(n, 19, 21);
        default: return false;
    }
}

std::vector<uint8_t> Seisad18ConfigurationDownload(unsigned number) { return std::vector<uint8_t>(number + 10, 0); }

// The bytes 80 00 00 give 0, 00 00 00 gives -8388608 and 7F FF FF gives -1.
int32_t Seisad18Sample(const uint8_t* b) { return (int32_t(b[0]) - 128) * 65536 + b[1] * 256 + b[2]; }

void EmptySeisad18Second(Seisad18Second& s, unsigned channels, unsigned rate) {
    s = Seisad18Second{};
    s.channels = channels > kSeisad18MaxChannels ? kSeisad18MaxChannels : channels;
    s.groups = s.channels / 3;
    s.rate = rate;
    for (unsigned c = 0; c < s.channels; ++c) s.samples[c].reserve(3 * rate);
}

void AddSeisad18Frame(Seisad18Second& s, const uint8_t* frame) {
    if (s.groups == 0) return;
    const unsigned g = s.nextGroup;
    // At three bytes a frame, H4 to H6 are in after the group's third frame and H10 after its
    // fourth.
    if (s.headerCount[g] < kSeisad18HeaderBytes) {
        std::memcpy(s.header[g] + s.headerCount[g], frame, 3);
        s.headerCount[g] += 3;
    }
    for (unsigned k = 0; k < 3; ++k) {
        const uint8_t* sample = frame + 3 + 3 * k;
        std::vector<uint8_t>& samples = s.samples[3 * g + k];
        // Samples beyond the rate are dropped but still summed. With a rate of 0, as ChecksAgree
        // and Agrees use it, a second gathers only header bytes and sums.
        if (samples.size() < 3 * size_t(s.rate)) samples.insert(samples.end(), sample, sample + 3);
        // One sum modulo 256 for each byte position, over all three channels of the group.
        for (unsigned b = 0; b < 3; ++b) s.sums[g][b] = static_cast<uint8_t>(s.sums[g][b] + sample[b]);
    }
    s.nextGroup = g + 1 >= s.groups ? 0 : g + 1;
}

bool Seisad18SecondComplete(const Seisad18Second& s) {
    if (s.channels == 0) return false;
    for (unsigned c = 0; c < s.channels; ++c)
        if (s.samples[c].size() < 3 * size_t(s.rate)) return false;
    return true;
}

bool Seisad18GroupChecks(const Seisad18Second& previous, const Seisad18Second& following, unsigned g) {
    if (following.headerCount[g] < 7) return false;
    return previous.sums[g][0] == following.header[g][4] && previous.sums[g][1] == following.header[g][5] &&
           previous.sums[g][2] == following.header[g][6];
}

uint8_t Seisad18TimeStatus(const Seisad18Second& s, unsigned g) {
    // 0xFF stands for a header that has not come that far; being other than 0, it does not pass
    // for synchronised.
    return s.headerCount[g] > 10 ? s.header[g][10] : 0xFF;
}

int32_t Seisad18SecondSample(const Seisad18Second& s, unsigned c, unsigned i) {
    if (c >= s.channels || 3 * size_t(i) + 3 > s.samples[c].size()) return 0;
    return Seisad18Sample(s.samples[c].data() + 3 * i);
}

namespace {

constexpr size_t kMarkSize = 3;

bool IsMark(const uint8_t* p) {
    return p[0] == kSeisad18SecondMark && p[1] == kSeisad18SecondMark && p[2] == kSeisad18SecondMark;
}

void Consume(Seisad18Framer& f, size_t bytes) {
    bytes = std::min(bytes, f.buffer.size());
    f.buffer.erase(f.buffer.begin(), f.buffer.begin() + static_cast<long>(bytes));
    f.base += bytes;
    // Marks are in stream order, so those now behind base are at the front; the others hold stream
    // positions and need no change.
    size_t stale = 0;
    while (stale < f.marks.size() && f.marks[stale].at < f.base) ++stale;
    f.marks.erase(f.marks.begin(), f.marks.begin() + static_cast<long>(stale));
}

// Whether the group check bytes of the second at `following` (its first
// three frames of each group) agree with the sums of `previous`, for any group.
bool ChecksAgree(const Seisad18Framer& f, const Seisad18Second& previous, const uint8_t* following) {
    Seisad18Second head;
    EmptySeisad18Second(head, f.channels, 0);
    for (unsigned k = 0; k < 3 * head.groups; ++k) AddSeisad18Frame(head, following + k * kSeisad18FrameSize);
    for (unsigned g = 0; g < head.groups; ++g)
        if (Seisad18GroupChecks(previous, head, g)) return true;
    return false;
}

// Whether the second beginning at the mark agrees with the second before it,
// or, with none before, with the second after it; known is false while the
// bytes that tell are not in.
bool Agrees(const Seisad18Framer& f, const Seisad18Framer::Mark& mark, bool& known) {
    const size_t from = mark.at - f.base;
    // H4 to H6 of every group are in the first three frames of each.
    const size_t head = 3 * (f.channels / 3) * kSeisad18FrameSize;
    const uint8_t* b = f.buffer.data() + from;
    // With a finished second to compare, the head is enough: 36 bytes at three channels.
    if (f.haveLast) {
        known = f.buffer.size() >= from + head;
        return known && ChecksAgree(f, f.last, b);
    }
    // Without one, this second must be summed and the next one's head read. At three channels and
    // 100 Hz, 1203 bytes from the mark tell whether another mark follows, and 1236 bring its check
    // bytes.
    known = f.buffer.size() >= from + f.secondSize + kMarkSize;
    if (!known) return false;
    if (!IsMark(b + f.secondSize)) return false;
    known = f.buffer.size() >= from + f.secondSize + head;
    if (!known) return false;
    Seisad18Second second;
    EmptySeisad18Second(second, f.channels, 0);
    for (size_t at = 0; at < f.secondSize; at += kSeisad18FrameSize) AddSeisad18Frame(second, b + at);
    return ChecksAgree(f, second, b + f.secondSize);
}

// The mark is taken by value because FindSecond may pass an element of f.marks, and Consume erases
// from that list before mark.time is read.
void Begin(Seisad18Framer& f, const Seisad18Framer::Mark mark) {
    Consume(f, mark.at - f.base);
    EmptySeisad18Second(f.handing, f.channels, f.rate);
    f.probe = 0;
    f.framesLeft = f.handing.groups * f.rate;
    f.secondTime = mark.time;
}

// Between seconds: finds where the next one begins, if the bytes tell yet.
bool FindSecond(Seisad18Framer& f) {
    if (f.marks.empty()) {
        // Noise; its last two bytes may begin a mark.
        if (f.buffer.size() > kMarkSize - 1) Consume(f, f.buffer.size() - (kMarkSize - 1));
        return false;
    }
    const Seisad18Framer::Mark first = f.marks.front();
    Consume(f, first.at - f.base);
    // The probe index outlives the call, so a mark found not to agree is not checked again when
    // more bytes come. An undecided mark holds up the later ones, so the earliest that agrees is
    // taken.
    for (; f.probe < f.marks.size(); ++f.probe) {
        const Seisad18Framer::Mark& mark = f.marks[f.probe];
        if (mark.at >= first.at + f.secondSize) break;
        bool known = false;
        if (Agrees(f, mark, known)) {
            Begin(f, mark);
            return true;
        }
        if (!known) return false;
    }
    // No agreeing second begins inside the first one: once all of it is in, it is taken.
    if (f.probe < f.marks.size() || f.buffer.size() >= f.secondSize + kMarkSize - 1) {
        // The two extra bytes waited for let a mark that starts on the second's last byte be seen
        // first.
        Begin(f, first);
        return true;
    }
    return false;
}

}  // namespace

void StartSeisad18Framer(Seisad18Framer& f, unsigned channels, unsigned rate) {
    f.channels = channels > kSeisad18MaxChannels ? kSeisad18MaxChannels : channels;
    f.rate = rate;
    // 1200 bytes for three channels at 100 Hz. With fewer than three channels or a rate of 0 it is
    // 0, and Seisad18NextFrame then hands out nothing.
    f.secondSize = size_t(f.channels / 3) * rate * kSeisad18FrameSize;
    f.buffer.clear();
    f.buffer.reserve(2 * f.secondSize);
    f.base = 0;
    f.marks.clear();
    f.probe = 0;
    f.framesLeft = 0;
    EmptySeisad18Second(f.handing, f.channels, rate);
    EmptySeisad18Second(f.last, f.channels, rate);
    f.haveLast = false;
}

void Seisad18Append(Seisad18Framer& f, const uint8_t* bytes, size_t size, const TimeStamp& received) {
    const size_t old = f.buffer.size();
    f.buffer.insert(f.buffer.end(), bytes, bytes + size);
    // Only triples that end in a new byte are tested, so a mark split between two calls is found,
    // and found once. Four 0x55 bytes in a row give two overlapping marks.
    for (size_t end = std::max(old, kMarkSize - 1) + 1; end <= f.buffer.size(); ++end)
        if (IsMark(f.buffer.data() + end - kMarkSize)) f.marks.push_back({f.base + end - kMarkSize, received});
}

size_t Seisad18BytesWanted(const Seisad18Framer& f) {
    // Single bytes between seconds let the arrival time given to Seisad18Append be that of the
    // third 0x55.
    if (f.framesLeft == 0 || f.buffer.size() >= kSeisad18FrameSize) return 1;
    return kSeisad18FrameSize - f.buffer.size();
}

bool Seisad18NextFrame(Seisad18Framer& f, uint8_t* frame, bool& begins, TimeStamp& time) {
    if (f.secondSize == 0) return false;
    if (f.framesLeft == 0 && !FindSecond(f)) return false;
    if (f.buffer.size() < kSeisad18FrameSize) return false;
    begins = f.framesLeft == f.handing.groups * f.rate;
    time = f.secondTime;
    std::memcpy(frame, f.buffer.data(), kSeisad18FrameSize);
    AddSeisad18Frame(f.handing, frame);
    Consume(f, kSeisad18FrameSize);
    if (--f.framesLeft == 0) {
        // The next search compares against the sums of a whole second, so last is replaced only
        // after the final frame.
        f.last = f.handing;
        f.haveLast = true;
    }
    return true;
}

}  // namespace tremora
