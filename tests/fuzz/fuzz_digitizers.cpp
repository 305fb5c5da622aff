// Blocks and packets of the serial digitizers as their decoders take them;
// the first byte picks the digitizer and its line settings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/dm24/dm24_format.h"
#include "devices/edm006/edm006_format.h"
#include "devices/framework/frame_finder.h"
#include "devices/hrd24/hrd24_fifo.h"
#include "devices/hrd24/hrd24_format.h"
#include "devices/ps2400/ps2400_format.h"
#include "devices/rd3/rd3_format.h"
#include "devices/sadc/sadc_format.h"

using namespace tremora;

// Feeds one input to one of seven decoder paths, chosen by the first byte modulo 7, with channels,
// rate and sample width drawn from the second. The fixed-layout packets are cut or zero-padded to
// the size their format asks for, so that the loops over samples and channels stay inside the
// buffer. Check results are mostly ignored, so damaged packets reach the decoders too. No decoded
// value is compared: a run fails only by a crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t which = data[0] % 7, setting = data[1];
    data += 2;
    size -= 2;
    switch (which) {
        case 0: {
            Dm24Block block;
            if (DecodeDm24Block(data, size, block)) {
                if (block.status) Dm24StatusFix(setting & 1, block.text);
                Dm24Checksum(data, data, size);
            }
            break;
        }
        case 1: {
            const int rates[] = {50, 100, 200};
            // Setting 0x85 (133) gives 133 % 3 = 1, so rate 100, and 33 % 3 = 0, so 2 bytes per
            // sample.
            const int rate = rates[setting % 3], bytesPerSample = 2 + (setting >> 2) % 3;
            std::vector<uint8_t> packet(data, data + size);
            packet.resize(Ps2400PacketSize(rate, bytesPerSample));
            // Bit 7 of the setting lets a packet that fails its check through, so the decoders are
            // reached without the input having to hit a valid one.
            if (!Ps2400PacketGood(packet.data(), packet.size()) && !(setting & 0x80)) break;
            TimeStamp time;
            Ps2400GpsState(packet.data(), time);
            Ps2400Sentence(packet.data());
            for (int k = 0; k < rate; ++k)
                for (int c = 1; c <= 3; ++c) Ps2400Sample(packet.data(), bytesPerSample, k, c);
            break;
        }
        case 2: {
            std::vector<uint8_t> packet(data, data + size);
            packet.resize(kEdm006PacketSize);
            Edm006PacketGood(packet.data());
            const int channels = setting & 1 ? 3 : 1;
            // The packet's samples are shared among the channels, so k stops at the per-channel
            // count.
            for (int k = 0; k < kEdm006SamplesPerPacket / channels; ++k)
                for (int c = 1; c <= channels; ++c) Edm006Sample(packet.data(), channels, k, c);
            break;
        }
        case 3: {
            // Setting 0xC9 (201) gives 1 + 1 = 2 channels, rates[25 % 3] = 100, 24 bits and a
            // dated packet.
            const unsigned channels = 1 + setting % 8, rates[] = {50, 100, 200}, rate = rates[(setting >> 3) % 3];
            const unsigned bits = setting & 0x40 ? 24 : 16;
            const bool dated = setting & 0x80;
            std::vector<uint8_t> packet(data, data + size);
            packet.resize(SadcPacketLength(channels, rate, bits, dated) + 64);
            if (dated) DecodeSadcPacketTime(packet.data());
            std::vector<int32_t> samples(rate);
            // The length passed is that of the input, not of the padded buffer, so a short packet
            // is seen as short. One channel fills exactly rate samples.
            for (unsigned c = 0; c < channels; ++c)
                DecodeSadcChannel(packet.data(), std::min(size, packet.size()), c, bits, rate, samples.data());
            uint16_t revision;
            ParseSadcRevision(std::string(reinterpret_cast<const char*>(data), size), revision);
            break;
        }
        case 4: {
            // Rates run from 1 to 128. Bit 7 is part of the rate as well, so the last argument of
            // Rd3Sample is 10 only at rates from 65 up.
            const int channels = setting & 1 ? 6 : 3, rate = 1 + (setting >> 1);
            std::vector<uint8_t> frame(data, data + size);
            frame.resize(Rd3FrameSize(channels, rate));
            Rd3FrameGood(frame.data(), frame.size());
            for (int k = 0; k < rate; ++k)
                for (int c = 1; c <= channels; ++c) Rd3Sample(frame.data(), channels, k, c, setting & 0x80 ? 10 : 8);
            break;
        }
        case 5: {
            // Packets into the sample queues, one second taken after each.
            const int bundles = 1 + 2 * (setting % 8), channels = 1 + setting % 6, rate = 10 + (setting >> 3);
            // Setting 255 gives 15 bundles, 4 channels and rate 41; the bundle count is always
            // odd.
            const size_t length = Hrd24PacketSize(bundles);
            Hrd24Fifo fifo;
            StartHrd24Fifo(fifo, channels, rate, bundles);
            std::vector<int32_t> samples;
            Hrd24Second seconds[kHrd24FifoChannels];
            for (size_t at = 0; at < size; at += length) {
                std::vector<uint8_t> packet(data + at, data + std::min(size, at + length));
                // The last piece of the input may be short and is filled up with zeros.
                packet.resize(length);
                Hrd24PacketGood(packet.data(), length);
                Hrd24GpsState(packet.data(), bundles);
                Hrd24Samples(packet.data(), bundles, samples);
                if (PutHrd24Samples(fifo, Hrd24Channel(packet.data()), Hrd24PacketTime(packet.data()),
                                    Hrd24Sequence(packet.data()), samples) != Hrd24Put::Stored)
                    ResetHrd24Fifo(fifo);
                TakeHrd24Seconds(fifo, seconds);
            }
            break;
        }
        case 6: {
            // The frame finder on chunks whose sizes the input gives; a chunk of 0 is a pause.
            FrameFinder finder;
            StartFrameFinder(finder, std::string("\xAA\x16", 2), 8 + setting % 64);
            size_t at = 0;
            while (at < size) {
                // The length byte itself is not data, hence the - 1, which cannot wrap because at
                // < size. With 10 bytes left and a byte of 40, n is min(8, 9) = 8; on the last
                // byte n is 0.
                const size_t n = std::min<size_t>(data[at] % 32, size - at - 1);
                ++at;
                if (n == 0) FrameFinderPause(finder);
                AppendToFrameFinder(finder, data + at, n);
                at += n;
                FrameBytesWanted(finder);
                while (FrameCandidateReady(finder)) {
                    // Two bits of the candidate's third byte stand in for a real check, so the
                    // input decides which frames are good.
                    const bool good = (FrameCandidate(finder)[2] & 3) != 0;
                    if (KeepFrameCandidate(finder, good)) DropFrame(finder, good);
                }
            }
            break;
        }
    }
    return 0;
}
