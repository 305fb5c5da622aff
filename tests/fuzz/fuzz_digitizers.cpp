// Blocks and packets of the serial digitizers as their decoders take them;
// the first byte picks the digitizer and its line settings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/dm24/dm24_format.h"
#include "devices/edm006/edm006_format.h"
#include "devices/ps2400/ps2400_format.h"
#include "devices/sadc/sadc_format.h"

using namespace tremora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t which = data[0] % 4, setting = data[1];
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
            const int rate = rates[setting % 3], bytesPerSample = 2 + (setting >> 2) % 3;
            std::vector<uint8_t> packet(data, data + size);
            packet.resize(Ps2400PacketSize(rate, bytesPerSample));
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
            for (int k = 0; k < kEdm006SamplesPerPacket / channels; ++k)
                for (int c = 1; c <= channels; ++c) Edm006Sample(packet.data(), channels, k, c);
            break;
        }
        case 3: {
            const unsigned channels = 1 + setting % 8, rates[] = {50, 100, 200}, rate = rates[(setting >> 3) % 3];
            const unsigned bits = setting & 0x40 ? 24 : 16;
            const bool dated = setting & 0x80;
            std::vector<uint8_t> packet(data, data + size);
            packet.resize(SadcPacketLength(channels, rate, bits, dated) + 64);
            if (dated) DecodeSadcPacketTime(packet.data());
            std::vector<int32_t> samples(rate);
            for (unsigned c = 0; c < channels; ++c)
                DecodeSadcChannel(packet.data(), std::min(size, packet.size()), c, bits, rate, samples.data());
            uint16_t revision;
            ParseSadcRevision(std::string(reinterpret_cast<const char*>(data), size), revision);
            break;
        }
    }
    return 0;
}
