// Decoding throughput of the serial digitizers' protocols: a stream of the
// simulator's frames through each pure decoder. "line_ratio" is how many
// times faster than the line's fastest speed the decoder runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/byteorder.h"
#include "devices/dm24/dm24_format.h"
#include "devices/edm006/edm006_format.h"
#include "devices/framework/frame_finder.h"
#include "devices/gsbu/gsbu_format.h"
#include "devices/hrd24/hrd24_format.h"
#include "devices/k2/k2_format.h"
#include "devices/ps2400/ps2400_format.h"
#include "devices/rd3/rd3_format.h"
#include "digitizer/dm24_encoder.h"
#include "digitizer/edm006_encoder.h"
#include "digitizer/gsbu_encoder.h"
#include "digitizer/hrd24_encoder.h"
#include "digitizer/k2_encoder.h"
#include "digitizer/ps2400_encoder.h"
#include "digitizer/rd3_encoder.h"
#include "digitizer/simulator.h"

namespace tremora {
namespace {

// Bytes per second of a line at the given speed (8N1: 10 bits a byte).
double LineBytesPerSecond(double baud) { return baud / 10.0; }

// Call this after the timing loop, when the iteration count is final. The counter is given the
// seconds the line needs for one iteration's bytes; the library multiplies it by the iterations
// and divides by the elapsed time. At 38400 baud the line carries 3840 bytes a second, so 7680
// bytes are 2 s of line time, and decoding them in 1 ms gives a ratio of 2000.
void Report(benchmark::State& state, size_t bytesPerIteration, double fastestBaud) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytesPerIteration));
    state.counters["line_ratio"] = benchmark::Counter(double(bytesPerIteration) / LineBytesPerSecond(fastestBaud),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

// Ten packets of one second and three channels are encoded before the timing starts, so only
// framing, checking and decoding are measured.
void GsbuDecode(benchmark::State& state) {
    const int rate = 250;
    std::string stream;
    for (int s = 0; s < 10; ++s) {
        digitizer::GsbuPacketContent p;
        p.time = MakeTime(2026, 12, 18, 12, 0, s);
        p.converterCode = 2;
        p.crc = true;
        p.channels.resize(3);
        // Each value is shifted left by two bits, so the two lowest bits of every sample are zero.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < rate; ++i) p.channels[c].push_back(digitizer::DigitizerSineSample(c, i, rate, 1 << 20) << 2);
        stream += digitizer::GsbuPacketBytes(p);
    }
    const GsbuModel& model = *FindGsbuModel("GSR-18");
    // The channel count, rate and check flag must agree with the packets built above, because the
    // loop below cuts the stream into pieces of this length.
    const size_t length = GsbuPacketLength(3, rate, true);
    GsbuFramer framer;
    StartGsbuFramer(framer, length);
    // The sum collects something from every decoded packet and is handed to DoNotOptimize, which
    // keeps the compiler from dropping the decoding as unused work.
    int64_t sum = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += length) {
            GsbuAppend(framer, reinterpret_cast<const uint8_t*>(stream.data() + at), length);
            while (GsbuPacketReady(framer)) {
                const uint8_t* p = GsbuPacket(framer);
                if (CheckGsbuPacket(p, length, true, model).result == GsbuCheck::Ok) {
                    sum += GsbuPacketTime(p).second;
                    for (int c = 0; c < 3; ++c)
                        for (int i = 0; i < rate; ++i) sum += GsbuSample(p, 3, i, c, model);
                }
                // The packet is dropped whether its check passed or not; otherwise the loop would
                // meet the same packet again and never end.
                GsbuDropPacket(framer);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    Report(state, stream.size(), 38400);
}
BENCHMARK(GsbuDecode);

// Ten-second blocks of three streams at 200 sps, with 16-bit differences.
void Dm24Decode(benchmark::State& state) {
    const int rate = 200;
    std::string stream;
    for (int c = 0; c < 3; ++c) {
        digitizer::Dm24DataContent block;
        // The three identifiers come out as T001Z2, T001N2 and T001E2.
        block.streamId = std::string("T001") + "ZNE"[c] + "2";
        block.time = MakeTime(2026, 12, 18, 12, 0, 0);
        block.rate = rate;
        block.compression = 2;
        // 500 samples at 200 a second make 2.5 seconds of signal in each stream's block.
        for (int i = 0; i < 500; ++i) block.samples.push_back(digitizer::DigitizerSineSample(c, i, rate, 20000));
        stream += digitizer::Dm24Frame(digitizer::Dm24DataBlock(block));
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    Dm24Block decoded;
    int64_t sum = 0;
    for (auto _ : state) {
        // No framer is used here; the loop walks from frame to frame by the length each one
        // carries. The test covers only the four header bytes, which is enough because the stream
        // holds nothing but whole frames.
        for (size_t at = 0; at + 4 <= stream.size();) {
            const size_t n = BigEndian16(bytes[at + 2], bytes[at + 3]);
            // The payload length n is in header bytes 2 and 3, high byte first, and the checksum
            // follows the payload. With n = 1000 the checksum is at offsets 1004 and 1005 and the
            // next frame starts at 1006. The block is decoded only if the checksum agrees.
            if (Dm24Checksum(bytes + at, bytes + at + 4, n) == BigEndian16(bytes[at + 4 + n], bytes[at + 5 + n]) &&
                DecodeDm24Block(bytes + at + 4, n, decoded))
                sum += decoded.samples.back();
            at += 4 + n + 2;
        }
        benchmark::DoNotOptimize(sum);
    }
    Report(state, stream.size(), 115200);
}
BENCHMARK(Dm24Decode);

// A second of twelve channels: framing, unescaping, both checks and the samples.
void K2Decode(benchmark::State& state) {
    std::string stream;
    for (int c = 0; c < 12; ++c) {
        std::vector<int32_t> samples;
        // Doubling makes every sample even. Each of the twelve channels gets one frame of 100
        // samples.
        for (int i = 0; i < 100; ++i) samples.push_back(2 * digitizer::DigitizerSineSample(c, i, 100, 20000));
        stream += digitizer::K2Frame(kK2DataFrame, digitizer::K2DataPayload(c, 1000000000, 0, samples));
    }
    K2Framer framer;
    StartK2Framer(framer);
    int64_t sum = 0;
    for (auto _ : state) {
        for (unsigned char byte : stream) {
            // The framer takes one byte at a time, and most bytes end here because they complete
            // no frame. The two checks read framer.frame, so they run only after K2Take has
            // returned true, the header's before the payload's.
            if (!K2Take(framer, byte) || !K2HeaderGood(framer.frame) || !K2PayloadGood(framer.frame)) continue;
            const uint8_t* payload;
            size_t size;
            K2Data data;
            // K2Payload sets the pointer and size that DecodeK2Data reads, so it has to come
            // first. Index 99 is the last of the 100 samples put in each frame.
            if (K2Payload(framer.frame, payload, size) && DecodeK2Data(payload, size, data)) sum += data.samples[99];
        }
        benchmark::DoNotOptimize(sum);
    }
    Report(state, stream.size(), 57600);
}
BENCHMARK(K2Decode);

// Frames of a burst-sending digitizer through the shared finder, checked and
// every sample decoded.
template <typename Decode>
void FindAndDecode(benchmark::State& state, const std::string& stream, const std::string& sync, size_t length,
                   double fastestBaud, Decode decode) {
    // The finder lives across iterations, so the first frame of the stream follows its last one as
    // on an endless line. The length must be the encoder's frame size, since it is also the step
    // through the stream.
    FrameFinder finder;
    StartFrameFinder(finder, sync, length);
    int64_t sum = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += length) {
            AppendToFrameFinder(finder, reinterpret_cast<const uint8_t*>(stream.data() + at), length);
            while (FrameCandidateReady(finder)) {
                const uint8_t* p = FrameCandidate(finder);
                // The decoder checks the frame itself, adds its samples to the sum and returns
                // whether the frame was good. That verdict goes to KeepFrameCandidate, whose
                // answer decides whether DropFrame is called for this candidate.
                const bool good = decode(p, sum);
                if (KeepFrameCandidate(finder, good)) DropFrame(finder, good);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    Report(state, stream.size(), fastestBaud);
}

void Edm006Decode(benchmark::State& state) {
    std::string stream;
    for (int s = 0; s < 10; ++s) {
        std::vector<std::vector<int32_t>> samples(3);
        // Channels count from 0 while packets are built, but from 1 when samples are read back
        // below.
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 75; ++k) samples[c].push_back(digitizer::DigitizerSineSample(c, k, 75, 1 << 20));
        stream += digitizer::Edm006PacketBytes(samples);
    }
    FindAndDecode(state, stream, Edm006Sync(), kEdm006PacketSize, 19200, [](const uint8_t* p, int64_t& sum) {
        if (!Edm006PacketGood(p)) return false;
        for (int c = 1; c <= 3; ++c)
            for (int k = 0; k < 75; ++k) sum += Edm006Sample(p, 3, k, c);
        return true;
    });
}
BENCHMARK(Edm006Decode);

void Ps2400Decode(benchmark::State& state) {
    const int rate = 250, bytes = 4;
    std::string stream;
    for (int s = 0; s < 10; ++s) {
        digitizer::Ps2400PacketContent p;
        p.bytesPerSample = bytes;
        // Both markers carry the packet's number, so they agree within a packet and differ from
        // one packet to the next.
        p.markerA = p.markerB = static_cast<uint32_t>(s);
        p.sentence = digitizer::Ps2400RmcSentence(MakeTime(2026, 12, 18, 12, 0, s), true);
        p.channels.resize(3);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < rate; ++k) p.channels[c].push_back(digitizer::DigitizerSineSample(c, k, rate, 1 << 20));
        stream += digitizer::Ps2400PacketBytes(p);
    }
    const size_t size = Ps2400PacketSize(rate, bytes);
    // Only size is captured, as it is computed at run time; rate and bytes are constants with
    // literal values, which a lambda can use without capturing them.
    FindAndDecode(state, stream, Ps2400Sync(), size, 115200, [size](const uint8_t* p, int64_t& sum) {
        if (!Ps2400PacketGood(p, size)) return false;
        TimeStamp time;
        sum += static_cast<int>(Ps2400GpsState(p, time)) + time.second;
        for (int c = 1; c <= 3; ++c)
            for (int k = 0; k < rate; ++k) sum += Ps2400Sample(p, bytes, k, c);
        return true;
    });
}
BENCHMARK(Ps2400Decode);

void Rd6Decode(benchmark::State& state) {
    const int rate = 200;
    std::string stream;
    for (int s = 0; s < 10; ++s) {
        std::vector<std::vector<digitizer::Rd3Value>> values(6);
        // The last argument of Rd3ValueOf, 8, is passed again to Rd3Sample when decoding; the two
        // must stay equal for the samples to come back on the same scale.
        for (int c = 0; c < 6; ++c)
            for (int k = 0; k < rate; ++k)
                values[c].push_back(digitizer::Rd3ValueOf(digitizer::DigitizerSineSample(c, k, rate, 1 << 20), 8));
        stream += digitizer::Rd3FrameBytes(values);
    }
    const size_t size = Rd3FrameSize(6, rate);
    FindAndDecode(state, stream, Rd3Sync(), size, 38400, [size](const uint8_t* p, int64_t& sum) {
        if (!Rd3FrameGood(p, size)) return false;
        for (int c = 1; c <= 6; ++c)
            for (int k = 0; k < rate; ++k) sum += Rd3Sample(p, 6, k, c, 8);
        return true;
    });
}
BENCHMARK(Rd6Decode);

void Hrd24Decode(benchmark::State& state) {
    const int bundles = 27;
    std::string stream;
    std::vector<int32_t> samples;
    for (int k = 0; k < 4000; ++k) samples.push_back(digitizer::DigitizerSineSample(0, k, 200, 1 << 20));
    size_t at = 0;
    // How many samples fit in a packet is known only once it is encoded, so each call reports the
    // number in taken and the next packet starts there. The sample before the packet's first is
    // passed along as well, with 0 for the very first packet. The loop ends when all 4000 samples
    // are packed, and it relies on every packet taking at least one.
    for (uint32_t n = 0; at < samples.size(); ++n) {
        digitizer::Hrd24PacketHead head;
        head.sequence = n;
        size_t taken = 0;
        stream += digitizer::Hrd24DataPacket(head, bundles, samples, at, at == 0 ? 0 : samples[at - 1], taken);
        at += taken;
    }
    const size_t size = Hrd24PacketSize(bundles);
    // The vector is kept outside the lambda so that one object serves all packets instead of a new
    // one being made for each.
    std::vector<int32_t> decoded;
    FindAndDecode(state, stream, Hrd24Sync(), size, 38400, [&decoded](const uint8_t* p, int64_t& sum) {
        if (!Hrd24PacketGood(p, Hrd24PacketSize(bundles))) return false;
        Hrd24Samples(p, bundles, decoded);
        sum += decoded.back() + Hrd24Sequence(p);
        return true;
    });
}
BENCHMARK(Hrd24Decode);

}  // namespace
}  // namespace tremora

BENCHMARK_MAIN();
