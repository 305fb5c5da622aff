// The protocols the simulator plays: one function per protocol for the bytes
// of a second (and one for answers where the digitizer listens), and one line
// in the table below.
#include "digitizer/dm24_encoder.h"
#include "digitizer/edm006_encoder.h"
#include "digitizer/gsbu_encoder.h"
#include "digitizer/hrd24_encoder.h"
#include "digitizer/k2_encoder.h"
#include "digitizer/ps2400_encoder.h"
#include "digitizer/rd3_encoder.h"
#include "digitizer/sadc_encoder.h"
#include "digitizer/seisad18_encoder.h"
#include "digitizer/simulator.h"
#include "platform/clock.h"

namespace tremora::digitizer {
namespace {

// Keeps nothing between calls, like the other functions of a second here: the bytes follow from
// the options and the PlaySecond alone.
std::string GsbuSecond(const PlayOptions& o, const PlaySecond& s) {
    GsbuPacketContent packet;
    packet.time = s.time;
    packet.qualityCode = s.fix ? 7 : 4;
    packet.converterCode = GsbuConverterCodeOf(o.model);
    packet.filterDelayMs = 0;
    packet.crc = o.crc;
    const int channels = o.model == "GBV-116" ? 1 : 3;
    // Samples are scaled up to 24 bits: a resolution of 18 gives a shift of 6, so a count of 100
    // goes into the packet as 6400.
    const int shift = 24 - GsbuResolutionOf(o.model);
    packet.channels.resize(channels);
    // The sample number runs on from second to second: at 100 sps, second 3 starts at sample 300.
    // The sine therefore has no jump where two packets meet.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < o.rate; ++i)
            packet.channels[c].push_back(DigitizerSineSample(c, s.index * o.rate + i, o.rate, o.amplitude) * (1 << shift));
    std::string bytes = GsbuPacketBytes(packet);
    if (s.bad) bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    return bytes;
}

// One block of one second per stream, and a status block every ten seconds.
std::string Dm24Second(const PlayOptions& o, const PlaySecond& s) {
    // Each stream's name is the serial followed by one of these tails, in channel order; the first
    // three serve a digitizer with 3 channels.
    static const char* const kTails[] = {"Z2", "N2", "E2", "ZA", "NA", "EA"};
    std::string bytes;
    if (s.index % 10 == 0) {
        const char* text = s.fix ? "GPS: Clock sync'd to GPS, pwm=1234" : "GPS: No FIX SV#'s";
        bytes += Dm24Frame(Dm24StatusBlock("SYS001", o.serial + "00", s.time, text));
    }
    const int channels = o.channels == 6 ? 6 : 3;
    for (int c = 0; c < channels; ++c) {
        Dm24DataContent block;
        block.streamId = o.serial + kTails[c];
        block.time = s.time;
        block.rate = o.rate;
        const int64_t first = s.index * o.rate;
        // The block is told the sample before its first one. At 100 sps, second 2 starts at sample
        // 200 and gets sample 199; at the start of play nothing precedes it, so the value is 0.
        block.before = first == 0 ? 0 : DigitizerSineSample(c, first - 1, o.rate, o.amplitude);
        for (int i = 0; i < o.rate; ++i) block.samples.push_back(DigitizerSineSample(c, first + i, o.rate, o.amplitude));
        std::string frame = Dm24Frame(Dm24DataBlock(block));
        if (s.bad && c == 0) frame.back() = static_cast<char>(frame.back() ^ 0x5A);
        bytes += frame;
    }
    return bytes;
}

// Fields by position: name, description, default model, models, default rate, the function for a
// second and the one for answers. A null answer function makes RunPlayer keep what the station
// sends without replying.
const DigitizerProtocol kDm24 = {
    "dm24", "CMG-DM24 compressed blocks, one stream per channel (device type 600)", "CMG-DM24", "CMG-DM24", 100,
    Dm24Second, nullptr,
};

// Per second a time frame and one data frame per channel (samples in even
// counts), a status frame every ten seconds and after each request.
std::string K2Status(bool fix) { return K2Frame(0x81, K2StatusPayload(fix ? 0x00 : 0x12)); }

// The time frame comes first, and the data frames repeat its seconds. The rate is fixed at 100
// samples, whatever --rate says.
std::string K2Second(const PlayOptions& o, const PlaySecond& s) {
    const int channels = o.channels >= 1 && o.channels <= 12 ? o.channels : 4;
    // The payloads take seconds since 1980. The milliseconds of the stamp go separately into each
    // data payload, so a fractional clock offset is kept there.
    const uint32_t seconds = K2Seconds(TimeStampToMicros(s.time) / 1000000);
    std::string bytes = K2Frame(0x83, K2TimePayload(seconds));
    if (s.index % 10 == 0) bytes += K2Status(s.fix);
    for (int c = 0; c < channels; ++c) {
        std::vector<int32_t> samples;
        // Doubled because the payload halves each count; odd counts would lose their lowest bit.
        for (int i = 0; i < 100; ++i) samples.push_back(2 * DigitizerSineSample(c, s.index * 100 + i, 100, o.amplitude));
        // Without escapes the sample bytes begin at index 26: 1 start byte, 9 of header and 16
        // ahead of the samples in the payload. Index 40 is thus a sample byte.
        std::string frame = K2Frame(0x8A, K2DataPayload(c, seconds, s.time.millisecond, samples));
        // A changed sample breaks the payload's sum; 0x11 and 0x10 need no escape.
        if (s.bad && c == 0) frame[40] = static_cast<char>(frame[40] == 0x10 ? 0x11 : 0x10);
        bytes += frame;
    }
    return bytes;
}

// A request is recognised by a frame mark alone; its content is not read. Without one the answer
// is empty and Send writes nothing. RunPlayer calls this while it waits, so the status goes out
// between two seconds.
std::string K2Answer(const PlayOptions& o, const std::string& fromStation) {
    return fromStation.find('\xC0') != std::string::npos ? K2Status(o.fix) : std::string();
}

const DigitizerProtocol kK2 = {
    "k2", "K2 serial data stream, compressed, 100 sps (device type 500)", "K2", "K2", 100, K2Second, K2Answer,
};

const DigitizerProtocol kGsbu = {
    "gsbu", "GSBU recorders in packet protocol (device type 200)", "GBV-316",
    "GBV-116, GBV-316, GBD-318, GSR-18, GSR-24", 100, GsbuSecond, nullptr,
};

// The model names the resolution (SADC16, SADC18, SADC24); the packets carry
// the digitizer's clock and GPS flag, as firmware 1.61 and later sends them.
std::string SadcSecond(const PlayOptions& o, const PlaySecond& s) {
    SadcPacketContent packet;
    packet.bits = o.model == "SADC24" ? 24 : o.model == "SADC18" ? 18 : 16;
    packet.dateAndTime = true;
    packet.time = s.time;
    packet.gps = s.fix;
    const int channels = o.channels > 0 ? o.channels : 3;
    packet.channels.resize(channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < o.rate; ++i) packet.channels[c].push_back(DigitizerSineSample(c, s.index * o.rate + i, o.rate, o.amplitude));
    std::string bytes = SadcPacketBytes(packet);
    if (s.bad) bytes.erase(bytes.size() / 2, 1);  // a byte lost on the line
    return bytes;
}

// 0x81 anywhere in the bytes of one read counts as the query. The number 161 gives the text "SADC
// V161" and a line end.
std::string SadcAnswer(const PlayOptions&, const std::string& fromStation) {
    return fromStation.find('\x81') != std::string::npos ? SadcRevisionAnswer(161) : std::string();
}

const DigitizerProtocol kSadc = {
    "sadc", "SADC10/18/20 with date and time (device type 510)", "SADC16", "SADC16, SADC18, SADC24",
    100, SadcSecond, SadcAnswer,
};

// One or three channels sharing 225 samples a second.
std::string Edm006Second(const PlayOptions& o, const PlaySecond& s) {
    const int channels = o.channels == 1 ? 1 : 3;
    // 1 channel runs at 225 sps and 3 run at 75 each; --rate is not used.
    const int rate = 225 / channels;
    std::vector<std::vector<int32_t>> samples(channels);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < rate; ++k) samples[c].push_back(DigitizerSineSample(c, s.index * rate + k, rate, o.amplitude));
    std::string bytes = Edm006PacketBytes(samples);
    if (s.bad) bytes[31] = 0x23;
    return bytes;
}

const DigitizerProtocol kEdm006 = {
    "edm006", "EDM006, 1 or 3 channels (--channels), stamped by the station (device type 100)", "EDM006", "EDM006",
    75, Edm006Second, nullptr,
};

// Three channels; the sentence dates the packet while there is a fix.
std::string Ps2400Second(const PlayOptions& o, const PlaySecond& s) {
    Ps2400PacketContent packet;
    packet.bytesPerSample = o.model == "PS2400-32" ? 4 : 3;
    packet.sentence = Ps2400RmcSentence(s.time, s.fix);
    // Equal markers let the sentence date the packet. In second 5 both are 5 with a fix; without
    // one, B is 6.
    packet.markerA = static_cast<uint32_t>(s.index);
    packet.markerB = s.fix ? packet.markerA : packet.markerA + 1;
    // Overrides the line above: with --no-fix and no time of return, B holds this value in each
    // second and does not follow A.
    if (!o.fix && o.fixBackAt < 0) packet.markerB = 0xFFFFFFFFu;  // a model without GPS
    packet.channels.resize(3);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < o.rate; ++k)
            packet.channels[c].push_back(DigitizerSineSample(c, s.index * o.rate + k, o.rate, o.amplitude));
    std::string bytes = Ps2400PacketBytes(packet);
    // The last byte is the high byte of the packet's sum, so the sum no longer fits the contents.
    if (s.bad) bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    return bytes;
}

const DigitizerProtocol kPs2400 = {
    "ps2400", "PS2400, three channels dated by its GPS sentence (device type 105)", "PS2400",
    "PS2400 (3 bytes a sample), PS2400-32 (4 bytes)", 75, Ps2400Second, nullptr,
};

// The channel count comes from --channels (3, 6, 9 or 12).
std::vector<std::vector<int32_t>> Seisad18Channels(const PlayOptions& o, int64_t index) {
    // 0 or less counts as not given and plays 3 channels. The encoder works in whole groups of
    // three, so a count that is not a multiple of 3 loses the channels left over.
    const int channels = o.channels > 0 ? o.channels : 3;
    std::vector<std::vector<int32_t>> samples(channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < o.rate; ++i) samples[c].push_back(DigitizerSineSample(c, index * o.rate + i, o.rate, o.amplitude));
    return samples;
}

std::string Seisad18Second(const PlayOptions& o, const PlaySecond& s) {
    Seisad18SecondContent second;
    second.channels = Seisad18Channels(o, s.index);
    // Recomputed from the preceding index rather than remembered. For second 0 that is index -1,
    // whose sample numbers are negative; the sine simply runs on backwards there, so the sums are
    // still defined.
    second.previousSums = Seisad18Sums(Seisad18Channels(o, s.index - 1));
    second.timeStatus = s.fix ? 0 : 1;
    std::string bytes = Seisad18SecondBytes(second);
    if (s.bad) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    return bytes;
}

const DigitizerProtocol kSeisad18 = {
    "seisad18", "SEISAD18 frame stream (device type 210)", "SEISAD18", "SEISAD18", 100, Seisad18Second, nullptr,
};

// Exponents of base 8, as the digitizer sends them with its filters on.
std::string Rd3Second(const PlayOptions& o, const PlaySecond& s) {
    const int channels = o.model == "RD6" ? 6 : 3;
    std::vector<std::vector<Rd3Value>> values(channels);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < o.rate; ++k)
            values[c].push_back(Rd3ValueOf(DigitizerSineSample(c, s.index * o.rate + k, o.rate, o.amplitude), 8));
    std::string bytes = Rd3FrameBytes(values);
    if (s.bad) bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    return bytes;
}

const DigitizerProtocol kRd3 = {
    "rd3", "RD3/RD6 in burst mode, output format 1, 2 or 4, stamped by the station (device type 300)", "RD3",
    "RD3, RD6", 50, Rd3Second, nullptr,
};

// Bundles per packet as the digitizer is advised to send them at its rate.
int Hrd24Bundles(int rate) { return rate >= 200 ? 27 : rate >= 100 ? 13 : 7; }

// Every difference in a 32-bit group, so that each channel's second takes the
// same number of packets and the sequence follows from the second alone; a
// status packet with the fix first.
std::string Hrd24Second(const PlayOptions& o, const PlaySecond& s) {
    const int bundles = Hrd24Bundles(o.rate);
    // Room for 4 differences a bundle at 32 bits each. At 50 sps this means 7 bundles, 28 samples
    // a packet and, rounded up, 2 packets a second.
    const int perPacket = 4 * bundles;
    const int packets = (o.rate + perPacket - 1) / perPacket;
    Hrd24PacketHead head;
    head.type = 2;
    head.seconds = static_cast<uint32_t>(TimeStampToMicros(s.time) / 1000000);
    std::string bytes = Hrd24StatusPacket(head, bundles, s.fix ? 0 : 3);
    const int channels = o.channels >= 1 && o.channels <= 6 ? o.channels : 3;
    for (int c = 0; c < channels; ++c) {
        std::vector<int32_t> samples;
        for (int k = 0; k < o.rate; ++k) samples.push_back(DigitizerSineSample(c, s.index * o.rate + k, o.rate, o.amplitude));
        // The first difference of the second is taken against the last sample of the one before;
        // play starts from 0.
        const int32_t previous = s.index == 0 ? 0 : DigitizerSineSample(c, s.index * o.rate - 1, o.rate, o.amplitude);
        size_t at = 0;
        for (int j = 0; j < packets; ++j) {
            Hrd24PacketHead data;
            // Each packet is dated by its first sample. At 50 sps, a second packet that starts at
            // sample 28 lies 0.56 s into the second, which gives a fraction of 5600.
            const int64_t micros = TimeStampToMicros(s.time) + int64_t(at) * 1000000 / o.rate;
            data.seconds = static_cast<uint32_t>(micros / 1000000);
            data.fraction = static_cast<uint16_t>(micros % 1000000 / 100);
            // With 2 packets a second, second 3 sends 6 and 7, and each channel uses the same
            // numbers. This works because `packets` does not depend on the sample values.
            data.sequence = static_cast<uint32_t>(s.index * packets + j);
            data.channel = static_cast<uint8_t>(c);
            size_t taken = 0;
            std::string packet =
                Hrd24DataPacket(data, bundles, samples, at, at == 0 ? previous : samples[at - 1], taken, true);
            if (s.bad && c == 0 && j == 0) packet.back() = static_cast<char>(packet.back() ^ 0x5A);
            bytes += packet;
            at += taken;
        }
    }
    return bytes;
}

const DigitizerProtocol kHrd24 = {
    "hrd24", "HRD24 compressed packets, one channel each (--channels 1 to 6); 7 bundles a packet below 100 sps, "
    "13 below 200, else 27 (device type 310)", "HRD24", "HRD24", 50, Hrd24Second, nullptr,
};

// The program knows a protocol only through this table, and the usage text lists them in this
// order.
const DigitizerProtocol* const kProtocols[] = {
    &kGsbu,
    &kDm24,
    &kK2,
    &kSadc,
    &kEdm006,
    &kPs2400,
    &kRd3,
    &kSeisad18,
    &kHrd24,
};

}  // namespace

const DigitizerProtocol* const* DigitizerProtocols(size_t& count) {
    count = sizeof kProtocols / sizeof kProtocols[0];
    return kProtocols;
}

// The match is exact, case included. Null means an unknown name, and callers must check for it.
const DigitizerProtocol* FindDigitizerProtocol(const std::string& name) {
    for (const DigitizerProtocol* p : kProtocols)
        if (name == p->name) return p;
    return nullptr;
}

}  // namespace tremora::digitizer
