// The K2's byte stream through the framer, each frame checked and decoded;
// and DM24 blocks through the assembly queues, a second taken after each.
#include <cstddef>
#include <cstdint>

#include "devices/dm24/dm24_format.h"
#include "devices/dm24/dm24_queue.h"
#include "devices/k2/k2_format.h"

using namespace tremora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t setting = data[0];
    data += 1;
    size -= 1;
    if (setting & 1) {
        K2Framer framer;
        StartK2Framer(framer);
        for (size_t i = 0; i < size; ++i) {
            if (!K2Take(framer, data[i])) continue;
            K2HeaderGood(framer.frame);
            K2PayloadGood(framer.frame);
            const uint8_t* payload;
            size_t length;
            if (!K2Payload(framer.frame, payload, length)) continue;
            K2Data decoded;
            if (DecodeK2Data(payload, length, decoded)) K2Time(decoded.seconds, decoded.milliseconds);
            if (length > kK2StatusBitsAt) K2StatusQuality(payload[kK2StatusBitsAt]);
        }
        return 0;
    }
    // Blocks of up to 255 bytes, each length taken from the input.
    const int rates[] = {20, 25, 40, 50, 100, 200};
    const int channels = setting & 2 ? 6 : 3, rate = rates[(setting >> 2) % 6];
    Dm24Queue queue;
    StartDm24Queue(queue, channels, rate);
    Dm24Item items[kDm24QueueChannels];
    for (size_t at = 0; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        const int channel = data[at] % 7;
        ++at;
        Dm24Block block;
        if (DecodeDm24Block(data + at, n, block) && !block.status && block.rate == rate)
            QueueDm24Block(queue, channel, block);
        at += n;
        TakeDm24Second(queue, items);
    }
    return 0;
}
