// The protocols the simulator plays: one function per protocol for the bytes
// of a second (and one for answers where the digitizer listens), and one line
// in the table below.
#include "digitizer/gsbu_encoder.h"
#include "digitizer/simulator.h"

namespace tremora::digitizer {
namespace {

std::string GsbuSecond(const PlayOptions& o, const PlaySecond& s) {
    GsbuPacketContent packet;
    packet.time = s.time;
    packet.qualityCode = s.fix ? 7 : 4;
    packet.converterCode = GsbuConverterCodeOf(o.model);
    packet.filterDelayMs = 0;
    packet.crc = o.crc;
    const int channels = o.model == "GBV-116" ? 1 : 3;
    const int shift = 24 - GsbuResolutionOf(o.model);
    packet.channels.resize(channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < o.rate; ++i)
            packet.channels[c].push_back(DigitizerSineSample(c, s.index * o.rate + i, o.rate, o.amplitude) * (1 << shift));
    std::string bytes = GsbuPacketBytes(packet);
    if (s.bad) bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    return bytes;
}

const DigitizerProtocol kGsbu = {
    "gsbu", "GSBU recorders in packet protocol (device type 200)", "GBV-316",
    "GBV-116, GBV-316, GBD-318, GSR-18, GSR-24", 100, GsbuSecond, nullptr,
};

const DigitizerProtocol* const kProtocols[] = {
    &kGsbu,
};

}  // namespace

const DigitizerProtocol* const* DigitizerProtocols(size_t& count) {
    count = sizeof kProtocols / sizeof kProtocols[0];
    return kProtocols;
}

const DigitizerProtocol* FindDigitizerProtocol(const std::string& name) {
    for (const DigitizerProtocol* p : kProtocols)
        if (name == p->name) return p;
    return nullptr;
}

}  // namespace tremora::digitizer
