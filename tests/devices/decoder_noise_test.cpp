// Every decoder on bytes that are mostly noise and damaged frames: nothing
// crashes, reads outside what it was given, or takes noise for a good frame.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "devices/dm24/dm24_format.h"
#include "devices/edm006/edm006_format.h"
#include "devices/gsbu/gsbu_format.h"
#include "devices/hrd24/hrd24_format.h"
#include "devices/k2/k2_format.h"
#include "devices/ps2400/ps2400_format.h"
#include "devices/rd3/rd3_format.h"
#include "devices/sadc/sadc_format.h"
#include "devices/seisad18/seisad18_format.h"
#include "digitizer/dm24_encoder.h"
#include "digitizer/edm006_encoder.h"
#include "digitizer/gsbu_encoder.h"
#include "digitizer/hrd24_encoder.h"
#include "digitizer/k2_encoder.h"
#include "digitizer/ps2400_encoder.h"
#include "digitizer/rd3_encoder.h"
#include "digitizer/sadc_encoder.h"
#include "digitizer/seisad18_encoder.h"
#include "tests/devices/frame_feed.h"

namespace tremora {
namespace {

using test::FeedFrames;
using test::FoundFrame;

// Good frames with some of their bytes changed, between runs of random bytes.
std::string Noise(std::mt19937& random, const std::string& frame, size_t bytes) {
    std::string out;
    // The result can run past the requested size by up to one frame and 599 random bytes, since
    // the length is tested only between rounds. The frame must not be empty, as its size is used
    // as a divisor below.
    while (out.size() < bytes) {
        std::string f = frame;
        // Zero to three bytes are overwritten. About a quarter of the frames draw zero and stay
        // intact, which is what lets the tests demand at least one good frame.
        for (int k = random() % 4; k > 0; --k) f[random() % f.size()] = static_cast<char>(random());
        out += f;
        for (int k = random() % 600; k > 0; --k) out += static_cast<char>(random());
    }
    return out;
}

TEST(DecoderNoise, GsbuPacketsFromNoise) {
    // The seed is fixed and the generator's raw output is used with plain remainders, so the
    // stream is the same on every run and a failure can be repeated.
    std::mt19937 random(11);
    digitizer::GsbuPacketContent p;
    p.time = MakeTime(2026, 12, 18, 21, 0, 0);
    p.channels.assign(3, std::vector<int32_t>(100, 77 << 8));
    const std::string stream = Noise(random, digitizer::GsbuPacketBytes(p), 1 << 20);
    // The framer cuts packets by this length, so the 3 channels and 100 samples must agree with
    // the content encoded above.
    const size_t length = GsbuPacketLength(3, 100, false);
    GsbuFramer framer;
    StartGsbuFramer(framer, length);
    size_t good = 0;
    int64_t sum = 0;
    for (size_t at = 0; at < stream.size();) {
        // Reads are 1 to length bytes long, cut short at the end of the stream, so packets are
        // usually split across reads. Everything that is ready is taken out before the next read
        // is appended.
        size_t n = std::min<size_t>(1 + random() % length, stream.size() - at);
        GsbuAppend(framer, reinterpret_cast<const uint8_t*>(stream.data() + at), n);
        at += n;
        while (GsbuPacketReady(framer)) {
            const uint8_t* packet = GsbuPacket(framer);
            if (CheckGsbuPacket(packet, length, false, *FindGsbuModel("GBV-316")).result == GsbuCheck::Ok) {
                ++good;
                // Index 99 is the last of the 100 samples. Adding up the values and testing the
                // sum keeps the compiler from discarding these reads of an accepted packet.
                sum += GsbuPacketTime(packet).year + GsbuSample(packet, 3, 99, 2, *FindGsbuModel("GBV-316"));
            }
            // Good and bad packets alike are dropped, which moves the loop on to the next one.
            GsbuDropPacket(framer);
        }
    }
    EXPECT_GT(good, 0u);
    EXPECT_NE(sum, 0);
}

TEST(DecoderNoise, Dm24BlocksOfAnyLength) {
    std::mt19937 random(12);
    digitizer::Dm24DataContent c;
    c.streamId = "T001Z2";
    c.samples.assign(100, 5);
    const std::string block = digitizer::Dm24DataBlock(c);
    // One block object serves all 20000 calls, so each decode starts with whatever the one before
    // left in it.
    Dm24Block d;
    size_t decoded = 0;
    for (int k = 0; k < 20000; ++k) {
        // The length runs from 0 up to and including the full block, so both an empty input and an
        // uncut block occur.
        std::string b = block.substr(0, random() % (block.size() + 1));
        // The test for an empty string also prevents a remainder by zero.
        for (int m = random() % 4; m > 0 && !b.empty(); --m) b[random() % b.size()] = static_cast<char>(random());
        decoded += DecodeDm24Block(reinterpret_cast<const uint8_t*>(b.data()), b.size(), d);
        // Checked whether or not the decode succeeded: damaged input must never grow the samples
        // beyond 4 x 255 = 1020.
        EXPECT_LE(d.samples.size(), 4u * 255);
    }
    EXPECT_GT(decoded, 0u);
}

TEST(DecoderNoise, K2FramesFromNoise) {
    std::mt19937 random(13);
    // -8388608 is -2^23, the lowest value that fits in 24 bits, so an error in sign extension
    // would change it.
    std::vector<int32_t> samples(100, -8388608);
    const std::string stream =
        Noise(random, digitizer::K2Frame(kK2DataFrame, digitizer::K2DataPayload(1, 5, 0, samples)), 1 << 20);
    K2Framer framer;
    StartK2Framer(framer);
    size_t frames = 0, good = 0;
    for (unsigned char byte : stream) {
        if (!K2Take(framer, byte)) continue;
        ++frames;
        EXPECT_LE(framer.frame.size(), kK2MaxFrame);
        const uint8_t* payload;
        size_t size;
        K2Data data;
        // The order matters. K2Payload sets payload and size, which start out uninitialised, and
        // the short circuit keeps DecodeK2Data from using them when an earlier step has failed.
        if (K2HeaderGood(framer.frame) && K2Payload(framer.frame, payload, size) && DecodeK2Data(payload, size, data) &&
            K2PayloadGood(framer.frame) && data.samplesGood)
            good += data.samples[0] == -8388608;
    }
    // Equality would mean that no frame was refused, although many of those in the stream were
    // damaged.
    EXPECT_GT(frames, good);
    EXPECT_GT(good, 0u);
}

// What a serial framer hands its reader from a stream read in reads of the
// given sizes: the frames that pass their checks and those that do not (each
// of which the reader reports as a bad block).
struct Framed {
    int good = 0, bad = 0;
};

// One row of the table that drives the test below. The test builds its streams from frame and
// sync, and feed takes a complete stream, cuts it into the given reads and returns the totals.
struct SerialFramer {
    const char* name;
    std::string frame;  // a good one
    std::string sync;   // what marks a frame's start on the line
    std::function<Framed(const std::string&, const std::vector<size_t>&)> feed;
};

Framed Count(const std::vector<FoundFrame>& found) {
    Framed f;
    for (const FoundFrame& frame : found) ++(frame.good ? f.good : f.bad);
    return f;
}

// A framer that looks for fixed-length frames behind their sync bytes.
SerialFramer Finder(const char* name, const std::string& frame, const std::string& sync,
                    std::function<bool(const uint8_t*, size_t)> good) {
    // The length is taken from the sample frame, so this suits only formats whose frames all have
    // the same length.
    const size_t size = frame.size();
    // The outer function is stored and called long after Finder has returned, so it holds copies
    // of sync, size and good. The inner one is used only while FeedFrames runs and can refer to
    // them.
    return {name, frame, sync, [=](const std::string& stream, const std::vector<size_t>& reads) {
                return Count(FeedFrames(stream, sync, size, [&](const uint8_t* p) { return good(p, size); }, reads));
            }};
}

std::vector<SerialFramer> SerialFramers() {
    std::vector<SerialFramer> framers;
    {
        std::vector<int32_t> samples(100);
        // The samples rise in steps of 2 from 2 x (0 - 50) = -100 to 2 x (99 - 50) = 98, so both
        // signs occur.
        for (int i = 0; i < 100; ++i) samples[i] = 2 * (i - 50);
        const std::string frame = digitizer::K2Frame(kK2DataFrame, digitizer::K2DataPayload(0, 5, 0, samples));
        // The read sizes are ignored because K2Take is given one byte at a time. The four ways of
        // reading are therefore the same test for this framer.
        framers.push_back({"K2", frame, "\xC0", [](const std::string& stream, const std::vector<size_t>&) {
                               Framed f;
                               K2Framer framer;
                               StartK2Framer(framer);
                               for (unsigned char byte : stream) {
                                   if (!K2Take(framer, byte)) continue;
                                   const uint8_t* payload;
                                   size_t size;
                                   K2Data data;
                                   const bool good = K2HeaderGood(framer.frame) &&
                                                     K2Payload(framer.frame, payload, size) &&
                                                     DecodeK2Data(payload, size, data) && data.samplesGood &&
                                                     K2PayloadGood(framer.frame);
                                   ++(good ? f.good : f.bad);
                               }
                               return f;
                           }});
    }
    {
        digitizer::GsbuPacketContent p;
        p.time = MakeTime(2026, 12, 18, 21, 0, 0);
        p.channels.assign(3, std::vector<int32_t>(50, 77 << 8));
        const std::string packet = digitizer::GsbuPacketBytes(p);
        framers.push_back({"GSBU", packet, "GB", [](const std::string& stream, const std::vector<size_t>& reads) {
                               // These must match the 3 channels of 50 samples in the packet built
                               // above. The function captures nothing, so the figures are repeated
                               // here.
                               const size_t length = GsbuPacketLength(3, 50, false);
                               Framed f;
                               GsbuFramer framer;
                               StartGsbuFramer(framer, length);
                               for (size_t at = 0, k = 0; at < stream.size(); ++k) {
                                   // The read sizes are used in turn and start over at the end of
                                   // the list; the last read is cut to what remains. A size of 0
                                   // would never advance the position, and an empty list would
                                   // divide by zero.
                                   const size_t n = std::min(reads[k % reads.size()], stream.size() - at);
                                   GsbuAppend(framer, reinterpret_cast<const uint8_t*>(stream.data() + at), n);
                                   at += n;
                                   while (GsbuPacketReady(framer)) {
                                       const bool good = CheckGsbuPacket(GsbuPacket(framer), length, false,
                                                                         *FindGsbuModel("GBV-316"))
                                                             .result == GsbuCheck::Ok;
                                       // When GsbuKeepPacket returns false, the packet is neither
                                       // counted nor dropped here, and the loop asks for the next
                                       // one. The loop therefore relies on that call having moved
                                       // the framer on.
                                       if (!GsbuKeepPacket(framer, good)) continue;
                                       ++(good ? f.good : f.bad);
                                       GsbuDropPacket(framer);
                                   }
                               }
                               return f;
                           }});
    }
    {
        digitizer::Hrd24PacketHead head;
        head.sequence = 7;
        // Filled in by the encoder call. Its value is not needed here.
        size_t taken;
        std::vector<int32_t> samples(50, 3);
        framers.push_back(Finder("HRD24", digitizer::Hrd24DataPacket(head, 7, samples, 0, 0, taken), Hrd24Sync(),
                                 Hrd24PacketGood));
    }
    {
        std::vector<std::vector<digitizer::Rd3Value>> values(3, std::vector<digitizer::Rd3Value>(10, {123, 1}));
        framers.push_back(Finder("RD3", digitizer::Rd3FrameBytes(values), Rd3Sync(), Rd3FrameGood));
    }
    {
        digitizer::Ps2400PacketContent p;
        p.sentence = digitizer::Ps2400RmcSentence(MakeTime(2026, 12, 18, 21, 30, 0), true);
        p.channels.assign(3, std::vector<int32_t>(25, 1234));
        framers.push_back(Finder("PS2400", digitizer::Ps2400PacketBytes(p), Ps2400Sync(), Ps2400PacketGood));
    }
    {
        std::vector<std::vector<int32_t>> channels(3, std::vector<int32_t>(kEdm006SamplesPerPacket, 55));
        // The check takes only a pointer, so it is wrapped to fit the two-argument form that
        // Finder expects.
        framers.push_back(Finder("EDM006", digitizer::Edm006PacketBytes(channels), Edm006Sync(),
                                 [](const uint8_t* p, size_t) { return Edm006PacketGood(p); }));
    }
    // The 24-bit packets also carry date and time, the 16-bit ones do not. The framer is started
    // with the same two settings, since they have to agree with the bytes encoded.
    for (const unsigned bits : {16u, 24u}) {
        digitizer::SadcPacketContent p;
        p.bits = bits;
        p.dateAndTime = bits == 24;
        p.time = MakeTime(2026, 12, 18, 21, 30, 0);
        p.channels.assign(3, std::vector<int32_t>(20, -300));
        const std::string packet = digitizer::SadcPacketBytes(p);
        // No check sum: a packet is good when it is the one sent.
        framers.push_back({bits == 16 ? "SADC" : "SADC 24 bits with date", packet, "\x81",
                           [packet, bits](const std::string& stream, const std::vector<size_t>& reads) {
                               Framed f;
                               SadcFramer framer;
                               StartSadcFramer(framer, 3, 20, bits, bits == 24);
                               // Compares the packet at the front with the one sent, byte for
                               // byte, and drops it either way. It may be called only while the
                               // framer has a packet to give.
                               const auto take = [&] {
                                   ++(std::string(reinterpret_cast<const char*>(SadcPacket(framer)), packet.size()) ==
                                              packet
                                          ? f.good
                                          : f.bad);
                                   SadcDropPacket(framer);
                               };
                               for (size_t at = 0, k = 0; at < stream.size(); ++k) {
                                   const size_t n = std::min(reads[k % reads.size()], stream.size() - at);
                                   SadcAppend(framer, reinterpret_cast<const uint8_t*>(stream.data() + at), n, TimeStamp{});
                                   at += n;
                                   while (SadcPacketReady(framer)) take();
                               }
                               // The stream has ended, so the framer is told of a pause. If that
                               // yields a packet which SadcPacketReady had not released, it is
                               // counted here and not lost.
                               if (SadcFramerPause(framer)) take();
                               return f;
                           }});
    }
    {
        // A second that checks against a second like itself.
        digitizer::Seisad18SecondContent s;
        s.channels.assign(3, std::vector<int32_t>(25));
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 25; ++i) s.channels[c][i] = 1000 * i - 7 * c;
        s.previousSums = digitizer::Seisad18Sums(s.channels);
        const std::string second = digitizer::Seisad18SecondBytes(s);
        framers.push_back({"SEISAD18", second, "\x55\x55\x55",
                           [second](const std::string& stream, const std::vector<size_t>& reads) {
                               Framed f;
                               Seisad18Framer framer;
                               StartSeisad18Framer(framer, 3, 25);
                               // The framer hands out frames smaller than a second. They are
                               // gathered here until the next second begins, and only then
                               // compared as a whole.
                               std::string taken;
                               const auto take = [&] {
                                   // The first frame that begins a second finds nothing gathered
                                   // yet, and that must not count as a bad second.
                                   if (taken.empty()) return;
                                   ++(taken == second ? f.good : f.bad);
                                   taken.clear();
                               };
                               for (size_t at = 0, k = 0; at < stream.size(); ++k) {
                                   const size_t n = std::min(reads[k % reads.size()], stream.size() - at);
                                   Seisad18Append(framer, reinterpret_cast<const uint8_t*>(stream.data() + at), n,
                                                  TimeStamp{});
                                   at += n;
                                   uint8_t frame[kSeisad18FrameSize];
                                   bool begins;
                                   TimeStamp time;
                                   while (Seisad18NextFrame(framer, frame, begins, time)) {
                                       // The finished second is counted before the new frame is
                                       // added, because a frame that begins a second belongs to
                                       // the next one.
                                       if (begins) take();
                                       taken.append(reinterpret_cast<const char*>(frame), sizeof frame);
                                   }
                               }
                               // No further second begins after the last one, so it has to be
                               // counted here.
                               take();
                               return f;
                           }});
    }
    return framers;
}

// Line noise between two good frames, with and without the bytes that mark a
// frame's start, read whole, byte by byte and in reads that cut across it:
// both frames are found, and noise that marks nothing raises no bad block.
TEST(DecoderNoise, NoiseBetweenFramesLosesNoFrame) {
    for (const SerialFramer& framer : SerialFramers()) {
        SCOPED_TRACE(framer.name);
        // Seeded anew for each framer, so the noise one framer gets does not depend on its place
        // in the table.
        std::mt19937 random(21);
        std::string plain;
        while (plain.size() < 45) {
            const char byte = static_cast<char>(random());
            // Bytes that occur anywhere in the sync are left out, so the 45 bytes of plain noise
            // cannot form even a part of it.
            if (framer.sync.find(byte) == std::string::npos) plain += byte;
        }
        const std::string& f = framer.frame;
        const std::string& sync = framer.sync;
        struct Case {
            const char* what;
            std::string stream;
            // True when no complete sync lies outside the two frames. In the last case the sync
            // lacks its final byte; for a framer with a one-byte sync nothing is left of it, and
            // the stream equals the first case.
            bool marksNothing;
        } cases[] = {
            {"noise after a good frame", f + plain + f, true},
            {"noise before the first frame", plain + f + f, true},
            {"noise holding the sync bytes before the first frame",
             plain.substr(0, 20) + sync + plain.substr(20) + f + f, false},
            {"noise holding the sync bytes", f + plain.substr(0, 20) + sync + plain.substr(20) + f, false},
            {"noise ending in the sync bytes", f + plain + sync + f, false},
            {"noise holding the sync bytes twice", f + sync + plain + sync + sync + plain + f, false},
            {"noise ending in a part of the sync bytes", f + plain + sync.substr(0, sync.size() - 1) + f, true},
        };
        // In order: reads as long as a frame, single bytes, a mix of uneven sizes, and reads just
        // over half a frame. The third list needs a frame longer than 3 bytes, or its last size
        // would be zero or wrap around.
        const std::vector<std::vector<size_t>> readings = {{f.size()}, {1}, {7, 13, f.size() - 3}, {f.size() / 2 + 1}};
        for (const Case& c : cases)
            for (const std::vector<size_t>& reads : readings) {
                SCOPED_TRACE(testing::Message() << c.what << ", reads of " << reads[0]);
                const Framed found = framer.feed(c.stream, reads);
                // Exactly two: fewer means a frame was lost to the noise, more means one was
                // counted twice or noise was accepted.
                EXPECT_EQ(found.good, 2);
                // Where the noise does hold a sync, a false start may be reported as a bad block,
                // so the number of bad ones is left open.
                if (c.marksNothing) {
                    EXPECT_EQ(found.bad, 0);
                }
            }
    }
}

}  // namespace
}  // namespace tremora
