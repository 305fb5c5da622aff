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
#include <sstream>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "devices/edm006/edm006_format.h"
#include "devices/hrd24/hrd24_format.h"
#include "devices/ps2400/ps2400_format.h"
#include "devices/rd3/rd3_format.h"
#include "tests/devices/frame_feed.h"

namespace tremora {
namespace {

struct Capture {
    std::string bytes;
    std::vector<size_t> reads;  // the size of each read, in order
};

// "TREMCAP1", then per read its microseconds (8 bytes), its size (4) and its bytes.
bool ReadCapture(const std::string& path, Capture& capture) {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.compare(0, 8, "TREMCAP1") != 0) return false;
    for (size_t at = 8; at + 12 <= all.size();) {
        const uint32_t size = GetLE32(reinterpret_cast<const uint8_t*>(all.data() + at + 8));
        if (at + 12 + size > all.size()) return false;
        capture.bytes += all.substr(at + 12, size);
        capture.reads.push_back(size);
        at += 12 + size;
    }
    return !capture.reads.empty();
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Samples(const std::function<int32_t(int)>& sample, int channels) {
    std::string text;
    for (int c = 1; c <= channels; ++c) text += " " + std::to_string(sample(c));
    return text;
}

std::string Line(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

struct StreamCase {
    const char* name;
    std::string sync;
    size_t frameSize;
    std::function<bool(const uint8_t*)> good;
    // One line per good frame: what the driver takes from it.
    std::function<std::string(const uint8_t*)> describe;
};

std::vector<StreamCase> Cases() {
    const size_t hrd24 = Hrd24PacketSize(7), rd3 = Rd3FrameSize(3, 50), ps2400 = Ps2400PacketSize(75, 3);
    return {
        {"hrd24", Hrd24Sync(), hrd24, [hrd24](const uint8_t* p) { return Hrd24PacketGood(p, hrd24); },
         [](const uint8_t* p) {
             std::vector<int32_t> samples;
             if (Hrd24PacketType(p) == kHrd24DataPacket) Hrd24Samples(p, 7, samples);
             return "sequence " + std::to_string(Hrd24Sequence(p)) + " type " + std::to_string(Hrd24PacketType(p)) +
                    " channel " + std::to_string(Hrd24Channel(p)) + " at " + std::to_string(Hrd24PacketMicros(p)) +
                    (samples.empty() ? "" : " first " + std::to_string(samples.front()) + " last " +
                                                std::to_string(samples.back()) + " of " + std::to_string(samples.size()));
         }},
        {"edm006", Edm006Sync(), kEdm006PacketSize, [](const uint8_t* p) { return Edm006PacketGood(p); },
         [](const uint8_t* p) {
             return "first" + Samples([p](int c) { return Edm006Sample(p, 3, 0, c); }, 3) + " last" +
                    Samples([p](int c) { return Edm006Sample(p, 3, 74, c); }, 3);
         }},
        {"rd3", Rd3Sync(), rd3, [rd3](const uint8_t* p) { return Rd3FrameGood(p, rd3); },
         [](const uint8_t* p) {
             return "first" + Samples([p](int c) { return Rd3Sample(p, 3, 0, c, Rd3ExponentBase(1)); }, 3) + " last" +
                    Samples([p](int c) { return Rd3Sample(p, 3, 49, c, Rd3ExponentBase(1)); }, 3);
         }},
        {"ps2400", Ps2400Sync(), ps2400, [ps2400](const uint8_t* p) { return Ps2400PacketGood(p, ps2400); },
         [](const uint8_t* p) {
             return "first" + Samples([p](int c) { return Ps2400Sample(p, 3, 0, c); }, 3) + " last" +
                    Samples([p](int c) { return Ps2400Sample(p, 3, 74, c); }, 3) + " " + Line(Ps2400Sentence(p));
         }},
    };
}

class CapturedStream : public testing::TestWithParam<StreamCase> {};

TEST_P(CapturedStream, DecodesToTheFramesItHolds) {
    const StreamCase& c = GetParam();
    const std::string data = std::string(TREMORA_SOURCE_DIR) + "/tests/devices/data/" + c.name;
    Capture capture;
    ASSERT_TRUE(ReadCapture(data + ".cap", capture)) << data << ".cap";
    std::ostringstream decoded;
    size_t bad = 0;
    for (const test::FoundFrame& f : test::FeedFrames(capture.bytes, c.sync, c.frameSize, c.good, capture.reads)) {
        if (f.good) decoded << c.describe(Bytes(f.bytes)) << "\n";
        else ++bad;
    }
    EXPECT_EQ(bad, 0u);
    std::ifstream in(data + ".expected");
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::getenv("TREMORA_WRITE_EXPECTED")) std::ofstream(data + ".expected") << decoded.str();
    EXPECT_FALSE(expected.empty()) << data << ".expected";
    EXPECT_EQ(decoded.str(), expected);
}

INSTANTIATE_TEST_SUITE_P(Simulator, CapturedStream, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tremora
