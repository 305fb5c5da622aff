/*
 * Turns the SEISAD18's 12-byte frames into whole seconds of samples and answers questions about
 * its numbered configurations. A second buffer goes through a fixed course: EmptySeisad18Second
 * sizes it, AddSeisad18Frame fills it frame by frame, and once Seisad18SecondComplete holds, the
 * samples can be read from it. Checking a second takes two buffers, because the check bytes for
 * its sums come in the headers of the second after it.
 */
#include "devices/seisad18/seisad18_format.h"

#include <cstring>

namespace tremora {
namespace {

// Entry k must hold number k + 1, since FindSeisad18Configuration indexes by number - 1. Its upper
// limit of 24 is written out there and has to follow any change in the length of this table.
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

// Channels and rate must fit the line. At ten bits a byte, 6 channels at 50 samples need 2 x 50 x
// 12 = 1200 bytes a second and 9600 baud carries 960, so 7 to 9 are out. 12 channels are also
// refused 22 to 24.
bool Seisad18ConfigurationAllowed(unsigned channels, unsigned n) {
    switch (channels) {
        case 3: return Within(n, 1, 24);
        case 6:
        case 9: return Within(n, 1, 6) || Within(n, 10, 15) || Within(n, 19, 24);
        case 12: return Within(n, 4, 6) || Within(n, 13, 15) || Within(n, 19, 21);
        default: return false;
    }
}

// The length alone carries the number: 11 bytes for configuration 1, 34 for configuration 24.
std::vector<uint8_t> Seisad18ConfigurationDownload(unsigned number) { return std::vector<uint8_t>(number + 10, 0); }

// Bytes 80 00 00 give 0, 00 00 00 give -8388608 and FF FF FF give 8388607.
int32_t Seisad18Sample(const uint8_t* b) { return (int32_t(b[0]) - 128) * 65536 + b[1] * 256 + b[2]; }

// Channels come in threes: with 4, groups would be 1, the fourth channel would get no samples and
// the second would not become complete.
void EmptySeisad18Second(Seisad18Second& s, unsigned channels, unsigned rate) {
    // This also clears the time and the group turn, so the time has to be set after this call.
    s = Seisad18Second{};
    s.channels = channels > kSeisad18MaxChannels ? kSeisad18MaxChannels : channels;
    s.groups = s.channels / 3;
    s.rate = rate;
    for (unsigned c = 0; c < s.channels; ++c) s.samples[c].reserve(3 * rate);
}

void AddSeisad18Frame(Seisad18Second& s, const uint8_t* frame) {
    if (s.groups == 0) return;
    const unsigned g = s.nextGroup;
    // Each frame brings three header bytes, so the 18 are full after the group's sixth frame and
    // later ones are not kept.
    if (s.headerCount[g] < kSeisad18HeaderBytes) {
        std::memcpy(s.header[g] + s.headerCount[g], frame, 3);
        s.headerCount[g] += 3;
    }
    for (unsigned k = 0; k < 3; ++k) {
        const uint8_t* sample = frame + 3 + 3 * k;
        std::vector<uint8_t>& samples = s.samples[3 * g + k];
        if (samples.size() < 3 * size_t(s.rate)) samples.insert(samples.end(), sample, sample + 3);
        // One sum for each byte position (high, middle, low) over the group's three channels,
        // modulo 256: 0xF0 + 0x20 leaves 0x10.
        for (unsigned b = 0; b < 3; ++b) s.sums[g][b] = static_cast<uint8_t>(s.sums[g][b] + sample[b]);
    }
    // The group follows from the order of the frames alone, so each frame must be added exactly
    // once and in sequence.
    s.nextGroup = g + 1 >= s.groups ? 0 : g + 1;
}

bool Seisad18SecondComplete(const Seisad18Second& s) {
    if (s.channels == 0) return false;
    for (unsigned c = 0; c < s.channels; ++c)
        if (s.samples[c].size() < 3 * size_t(s.rate)) return false;
    return true;
}

bool Seisad18GroupChecks(const Seisad18Second& previous, const Seisad18Second& following, unsigned g) {
    // H6 is the last byte needed. Header bytes come in threes, so this holds from the group's
    // third frame on.
    if (following.headerCount[g] < 7) return false;
    return previous.sums[g][0] == following.header[g][4] && previous.sums[g][1] == following.header[g][5] &&
           previous.sums[g][2] == following.header[g][6];
}

uint8_t Seisad18TimeStatus(const Seisad18Second& s, unsigned g) {
    // Until the group's fourth frame has brought H10 the answer is 0xFF, which cannot be taken for
    // the 0 of a synchronised second.
    return s.headerCount[g] > 10 ? s.header[g][10] : 0xFF;
}

int32_t Seisad18SecondSample(const Seisad18Second& s, unsigned c, unsigned i) {
    // Outside the collected samples the result is 0, which a caller cannot tell from a real sample
    // of 0.
    if (c >= s.channels || 3 * size_t(i) + 3 > s.samples[c].size()) return 0;
    return Seisad18Sample(s.samples[c].data() + 3 * i);
}

}  // namespace tremora
