// Bytes as they came off a line, captured with tremora-digitizer --capture,
// replayed through each driver's framing and decoding in the chunks the
// port handed them over. The captures are under tests/devices/data with the
// frames they hold (NAME.expected): a capture of a real digitizer slots in
// beside them as one more row (TREMORA_WRITE_EXPECTED=1 writes its
// .expected from what the decoders make of it, to be read before it is kept).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "devices/dm24/dm24_format.h"
#include "devices/edm006/edm006_format.h"
#include "devices/gsbu/gsbu_format.h"
#include "devices/hrd24/hrd24_format.h"
#include "devices/k2/k2_format.h"
#include "devices/ps2400/ps2400_format.h"
#include "devices/rd3/rd3_format.h"
#include "devices/sadc/sadc_format.h"
#include "devices/seisad18/seisad18_format.h"
#include "tests/devices/frame_feed.h"

namespace tremora {
namespace {

// The sizes in reads add up to the length of bytes, so a decoder can walk both together and hand
// its framer the same chunks the port delivered.
struct Capture {
    std::string bytes;
    std::vector<size_t> reads;  // the size of each read, in order
};

// "TREMCAP1", then per read its microseconds (8 bytes), its size (4) and its bytes.
bool ReadCapture(const std::string& path, Capture& capture) {
    // A file that cannot be opened leaves the text empty, and the comparison with the eight-byte
    // mark then fails, so it needs no check of its own.
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.compare(0, 8, "TREMCAP1") != 0) return false;
    for (size_t at = 8; at + 12 <= all.size();) {
        // The size is little-endian and sits after the 8 bytes of microseconds, which are skipped.
        // For the first read, at is 8, the size is at 16 and the data begin at 20; a size of 5
        // puts the next read at 25.
        const uint32_t size = GetLE32(reinterpret_cast<const uint8_t*>(all.data() + at + 8));
        if (at + 12 + size > all.size()) return false;
        capture.bytes += all.substr(at + 12, size);
        capture.reads.push_back(size);
        at += 12 + size;
    }
    // A file with the mark but no reads is refused, as it would test nothing.
    return !capture.reads.empty();
}

// The pointer belongs to the string and holds as long as that string lives unchanged.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Channels are passed to the callback counting from 1. A decoder that counts from 0 has to
// subtract one itself, as the GSBU case does. Each number brings its own leading space, so callers
// add none before the call.
std::string Samples(const std::function<int32_t(int)>& sample, int channels) {
    std::string text;
    for (int c = 1; c <= channels; ++c) text += " " + std::to_string(sample(c));
    return text;
}

// Takes the line ending off a sentence, so that a frame stays on one line of the expected text.
std::string Line(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

// One line per good frame: what the driver takes from it.
using Describe = std::function<std::string(const uint8_t*)>;

// The lines are compared with the .expected file as a whole, while bad has to be 0 for the capture
// to pass.
struct Decoded {
    std::string lines;
    size_t bad = 0;
};

struct StreamCase {
    // Serves as the base name of the .cap and .expected files and as the test's name, so it has to
    // keep to letters, digits and underscores, which is what GoogleTest accepts.
    const char* name;
    // The driver's own framing over the capture, read by read.
    std::function<Decoded(const Capture&)> decode;
};

// The description is made for good frames alone, so a Describe function may decode without
// checking the frame again.
void Take(Decoded& out, bool good, const Describe& describe, const uint8_t* frame) {
    if (good) out.lines += describe(frame) + "\n";
    else ++out.bad;
}

// For the drivers built on the shared frame finder.
std::function<Decoded(const Capture&)> Framed(std::string sync, size_t frameSize,
                                              std::function<bool(const uint8_t*)> good, Describe describe) {
    // Everything is captured by copy, because the returned function runs long after Framed and the
    // locals of Cases have gone.
    return [=](const Capture& capture) {
        Decoded out;
        // The read sizes go along with the bytes, so frames split across two reads are put
        // together as they would be on the line.
        for (const test::FoundFrame& f : test::FeedFrames(capture.bytes, sync, frameSize, good, capture.reads))
            Take(out, f.good, describe, Bytes(f.bytes));
        return out;
    };
}

std::function<Decoded(const Capture&)> GsbuFramed(int channels, int rate, const char* model) {
    return [=](const Capture& capture) {
        const size_t length = GsbuPacketLength(channels, rate, false);
        // The result is dereferenced at once, so the model's name has to be one that FindGsbuModel
        // knows.
        const GsbuModel& m = *FindGsbuModel(model);
        GsbuFramer framer;
        StartGsbuFramer(framer, length);
        Decoded out;
        size_t at = 0;
        // Each read is appended at its place in the capture, and every packet that is ready is
        // taken out before the next read goes in.
        for (size_t n : capture.reads) {
            EXPECT_EQ(GsbuAppend(framer, Bytes(capture.bytes) + at, n), 0u);
            at += n;
            while (GsbuPacketReady(framer)) {
                const uint8_t* p = GsbuPacket(framer);
                const bool good = CheckGsbuPacket(p, length, false, m).result == GsbuCheck::Ok;
                // When GsbuKeepPacket declines, the loop goes back without dropping anything, so
                // that call must itself have moved the framer on. Such a packet adds neither a
                // line nor a bad count; one that is kept although its check failed counts as bad.
                if (!GsbuKeepPacket(framer, good)) continue;
                Take(out, good, [&](const uint8_t* q) {
                    bool fix = false;
                    const uint8_t quality = GsbuTimeQuality(GsbuQualityCode(q), fix);
                    // Rows count from 0, so at a rate of 25 the last one is 24.
                    const int last = rate - 1;
                    return FormatTimeOfDay(GsbuPacketTime(q)) + " quality " + std::to_string(quality) +
                           (fix ? " fix" : " no fix") + " first" +
                           Samples([&](int c) { return GsbuSample(q, channels, 0, c - 1, m); }, channels) +
                           " last" + Samples([&](int c) { return GsbuSample(q, channels, last, c - 1, m); }, channels);
                }, p);
                // Dropped after the description is made, since p points at the packet the framer
                // holds.
                GsbuDropPacket(framer);
            }
        }
        return out;
    };
}

// "G", a byte, the block's length and after the block a 16-bit sum; the
// reader skips to the next "G" when the sum fails.
Decoded Dm24Framed(const Capture& capture) {
    // Works on the capture in one piece and does not look at the read sizes.
    const uint8_t* s = Bytes(capture.bytes);
    const size_t size = capture.bytes.size();
    const auto be16 = [](const uint8_t* p) { return BigEndian16(p[0], p[1]); };
    Decoded out;
    for (size_t at = 0; at + kDm24FrameHeaderSize <= size;) {
        const size_t length = be16(s + at + 2);
        // The order of the tests matters. The length comes from whatever two bytes stand there and
        // can be as large as 65535, so the block and its sum must be known to fit before the
        // checksum reads them.
        if (s[at] != 'G' || at + kDm24FrameHeaderSize + length + 2 > size ||
            Dm24Checksum(s + at, s + at + kDm24FrameHeaderSize, length) !=
                be16(s + at + kDm24FrameHeaderSize + length)) {
            // Moves on by one byte and not by the claimed length, so a real frame that starts
            // inside a false one is still found. Skipped bytes are not counted as bad; a frame
            // lost this way shows as a missing line.
            ++at;
            continue;
        }
        // A block whose sum holds still counts as bad when it cannot be decoded or carries neither
        // status nor samples. That also makes front() and back() below valid, as the last branch
        // is reached with samples present.
        Dm24Block block;
        if (!DecodeDm24Block(s + at + kDm24FrameHeaderSize, length, block) || (!block.status && block.samples.empty()))
            ++out.bad;
        else if (block.status)
            out.lines += block.serial + block.tail + " " + FormatTimeOfDay(block.time) + " status " + block.text + "\n";
        else
            out.lines += block.serial + block.tail + " " + FormatTimeOfDay(block.time) + " rate " +
                         std::to_string(block.rate) + " seconds " +
                         std::to_string(block.seconds) + " first " + std::to_string(block.samples.front()) +
                         " last " + std::to_string(block.samples.back()) + " of " +
                         std::to_string(block.samples.size()) + "\n";
        // Steps over the header, the block and the two bytes of the sum.
        at += kDm24FrameHeaderSize + length + 2;
    }
    return out;
}

// The framer takes the stream byte by byte; a frame counts when both its sums hold.
Decoded K2Framed(const Capture& capture) {
    K2Framer framer;
    StartK2Framer(framer);
    Decoded out;
    for (char byte : capture.bytes) {
        // K2Take reports when a byte completes a frame; until then there is nothing to look at.
        // The frame is used before the next byte is taken, because it is a reference into the
        // framer.
        if (!K2Take(framer, static_cast<uint8_t>(byte))) continue;
        const std::vector<uint8_t>& frame = framer.frame;
        const uint8_t* payload = nullptr;
        size_t size = 0;
        // The header is checked before the payload is located, and K2Payload fills the pointer and
        // size used below.
        if (!K2HeaderGood(frame) || !K2Payload(frame, payload, size) || !K2PayloadGood(frame)) {
            ++out.bad;
            continue;
        }
        const uint8_t type = K2FrameType(frame);
        // A data frame that fails to decode or whose samples are not good matches no later branch
        // and ends up as bad, as does a frame of an unlisted type. The status branch needs a
        // payload longer than the index of its status byte before it reads that byte.
        K2Data data;
        if (type == kK2DataFrame && DecodeK2Data(payload, size, data) && data.samplesGood)
            out.lines += "data channel " + std::to_string(data.channel) + " " +
                         FormatTimeOfDay(K2Time(data.seconds, data.milliseconds)) + " " +
                         std::to_string(data.samples[0]) + ".." + std::to_string(data.samples[kK2SamplesPerFrame - 1]) +
                         "\n";
        else if (type == kK2StatusFrame && size > kK2StatusBitsAt)
            out.lines += "status quality " + std::to_string(K2StatusQuality(payload[kK2StatusBitsAt])) + "\n";
        else if (type == kK2TimeFrame)
            out.lines += "time frame of " + std::to_string(size) + " bytes\n";
        else
            ++out.bad;
    }
    return out;
}

// The station's own framers, read by read; any byte passed over between
// packets or seconds counts as bad, which a clean line never needs.
std::function<Decoded(const Capture&)> SadcFramed(unsigned channels, unsigned rate, unsigned bits) {
    return [=](const Capture& capture) {
        SadcFramer framer;
        StartSadcFramer(framer, channels, rate, bits, true);
        Decoded out;
        size_t at = 0;
        for (size_t n : capture.reads) {
            SadcAppend(framer, Bytes(capture.bytes) + at, n, TimeStamp{});
            at += n;
            while (SadcPacketReady(framer)) {
                const uint8_t* p = SadcPacket(framer);
                // Read when a packet is ready, so it covers bytes passed over ahead of a packet.
                // Any value but 0 makes the test fail.
                out.bad += framer.hunted;
                const SadcPacketTime time = DecodeSadcPacketTime(p);
                // Holds one channel's samples and is used again for each channel. It must have
                // room for rate values, since the decoder gets a bare pointer.
                std::vector<int32_t> samples(rate);
                out.lines += FormatTimeOfDay(time.time) + (time.gps ? " gps" : " no gps");
                for (unsigned c = 0; c < channels; ++c) {
                    DecodeSadcChannel(p, framer.length, c, bits, rate, samples.data());
                    out.lines += " " + std::to_string(samples.front()) + ".." + std::to_string(samples.back());
                }
                out.lines += "\n";
                // The packet is released after all its channels are decoded, as p points into the
                // framer.
                SadcDropPacket(framer);
            }
        }
        return out;
    };
}

// A second is checked by the sums the one after it sends, so the last second
// of a capture goes unchecked.
std::function<Decoded(const Capture&)> Seisad18Framed(unsigned channels, unsigned rate) {
    return [=](const Capture& capture) {
        Seisad18Framer framer;
        StartSeisad18Framer(framer, channels, rate);
        std::vector<Seisad18Second> seconds;
        // Keeps count of bytes: framed for the seconds that are finished, lastFramed for the one
        // still being filled.
        size_t at = 0, framed = 0, lastFramed = 0;
        for (size_t n : capture.reads) {
            Seisad18Append(framer, Bytes(capture.bytes) + at, n, TimeStamp{});
            at += n;
            uint8_t frame[kSeisad18FrameSize];
            bool begins;
            TimeStamp time;
            while (Seisad18NextFrame(framer, frame, begins, time)) {
                // A frame that begins a second closes the one before, whose bytes move to framed.
                // The first frame handed out has to begin a second, because AddSeisad18Frame below
                // needs one to add to.
                if (begins) {
                    seconds.emplace_back();
                    EmptySeisad18Second(seconds.back(), channels, rate);
                    framed += lastFramed;
                    lastFramed = 0;
                }
                AddSeisad18Frame(seconds.back(), frame);
                lastFramed += kSeisad18FrameSize;
            }
        }
        // Bytes that are in no second were passed over; a cut last second is not one.
        const bool cut = !seconds.empty() && !Seisad18SecondComplete(seconds.back());
        // A last second that is incomplete is dropped, and its bytes are subtracted separately
        // below; a complete one is counted like the rest.
        if (cut) seconds.pop_back();
        else framed += lastFramed;
        Decoded out;
        // What remains of all bytes after whole seconds, a cut second and the framer's leftover is
        // what was passed over. Of 1000 bytes, with 900 in whole seconds, 80 in a cut one and 15
        // still in the buffer, 5 are bad. A capture without one whole second counts as 1, so it
        // cannot pass as clean.
        out.bad = seconds.empty() ? 1 : at - framed - (cut ? lastFramed : 0) - framer.buffer.size();
        for (size_t k = 0; k < seconds.size(); ++k) {
            const Seisad18Second& second = seconds[k];
            for (unsigned g = 0; g < second.groups; ++g) {
                out.lines += "group " + std::to_string(g) + " status " +
                             std::to_string(Seisad18TimeStatus(second, g));
                // With three seconds, the first two are checked against their followers and the
                // third is printed without the word and without counting as bad.
                if (k + 1 < seconds.size() && Seisad18GroupChecks(second, seconds[k + 1], g)) out.lines += " checked";
                else if (k + 1 < seconds.size()) ++out.bad;
                // Group g holds channels 3g to 3g + 2, counting from 0, so group 1 has 3, 4 and 5.
                for (unsigned c = 3 * g; c < 3 * g + 3; ++c)
                    out.lines += " " + std::to_string(Seisad18SecondSample(second, c, 0)) + ".." +
                                 std::to_string(Seisad18SecondSample(second, c, rate - 1));
                out.lines += "\n";
            }
        }
        return out;
    };
}

std::vector<StreamCase> Cases() {
    // These sizes must agree with the indexes in the descriptions below: 50 samples in an RD3
    // frame make 49 the last, and 75 in a PS2400 packet make it 74. Note that the two functions
    // take channels and samples in opposite order.
    const size_t hrd24 = Hrd24PacketSize(7), rd3 = Rd3FrameSize(3, 50), ps2400 = Ps2400PacketSize(75, 3);
    return {
        {"hrd24", Framed(Hrd24Sync(), hrd24, [hrd24](const uint8_t* p) { return Hrd24PacketGood(p, hrd24); },
         [](const uint8_t* p) {
             // Stays empty for packets of other types, which then get a line without sample
             // values.
             std::vector<int32_t> samples;
             if (Hrd24PacketType(p) == kHrd24DataPacket) Hrd24Samples(p, 7, samples);
             return "sequence " + std::to_string(Hrd24Sequence(p)) + " type " + std::to_string(Hrd24PacketType(p)) +
                    " channel " + std::to_string(Hrd24Channel(p)) + " at " + std::to_string(Hrd24PacketMicros(p)) +
                    (samples.empty() ? "" : " first " + std::to_string(samples.front()) + " last " +
                                                std::to_string(samples.back()) + " of " +
                                                std::to_string(samples.size()));
         })},
        {"edm006", Framed(Edm006Sync(), kEdm006PacketSize, [](const uint8_t* p) { return Edm006PacketGood(p); },
         [](const uint8_t* p) {
             return "first" + Samples([p](int c) { return Edm006Sample(p, 3, 0, c); }, 3) + " last" +
                    Samples([p](int c) { return Edm006Sample(p, 3, 74, c); }, 3);
         })},
        {"rd3", Framed(Rd3Sync(), rd3, [rd3](const uint8_t* p) { return Rd3FrameGood(p, rd3); },
         [](const uint8_t* p) {
             return "first" + Samples([p](int c) { return Rd3Sample(p, 3, 0, c, Rd3ExponentBase(1)); }, 3) + " last" +
                    Samples([p](int c) { return Rd3Sample(p, 3, 49, c, Rd3ExponentBase(1)); }, 3);
         })},
        {"ps2400", Framed(Ps2400Sync(), ps2400, [ps2400](const uint8_t* p) { return Ps2400PacketGood(p, ps2400); },
         [](const uint8_t* p) {
             return "first" + Samples([p](int c) { return Ps2400Sample(p, 3, 0, c); }, 3) + " last" +
                    Samples([p](int c) { return Ps2400Sample(p, 3, 74, c); }, 3) + " " + Line(Ps2400Sentence(p));
         })},
        {"gsbu", GsbuFramed(3, 25, "GBV-316")},
        {"dm24", Dm24Framed},
        {"k2", K2Framed},
        {"sadc", SadcFramed(3, 20, 16)},
        {"seisad18", Seisad18Framed(3, 20)},
    };
}

class CapturedStream : public testing::TestWithParam<StreamCase> {};

TEST_P(CapturedStream, DecodesToTheFramesItHolds) {
    const StreamCase& c = GetParam();
    const std::string data = std::string(TREMORA_SOURCE_DIR) + "/tests/devices/data/" + c.name;
    Capture capture;
    ASSERT_TRUE(ReadCapture(data + ".cap", capture)) << data << ".cap";
    const Decoded decoded = c.decode(capture);
    EXPECT_EQ(decoded.bad, 0u);
    // Read before any rewriting, so a run that writes the file still compares with the old text: a
    // new row fails on that run and can pass on the next.
    std::ifstream in(data + ".expected");
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::getenv("TREMORA_WRITE_EXPECTED")) std::ofstream(data + ".expected") << decoded.lines;
    // A missing file reads as empty text, which would equal the output of a decoder that found
    // nothing; this check rules that out.
    EXPECT_FALSE(expected.empty()) << data << ".expected";
    EXPECT_EQ(decoded.lines, expected);
}

// Names each test after its case, so a failure shows which driver it concerns.
INSTANTIATE_TEST_SUITE_P(Simulator, CapturedStream, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tremora
