// The recorder byte stream of the serial digitizer: framed in chunks, each
// packet checked and decoded for every model.
#include <cstddef>
#include <cstdint>

#include "devices/gsbu/gsbu_format.h"

using namespace tremora;

// The first three bytes choose the setup and the rest is the stream. For example, 9 in the first
// byte gives 2 channels, and 3 in the third gives a checksum and model 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int channels = 1 + data[0] % 8;
    const int rates[] = {25, 50, 100, 200, 250};
    const int rate = rates[data[1] % 5];
    const bool crc = data[2] & 1;
    const GsbuModel& model = kGsbuModels[(data[2] >> 1) % 5];
    data += 3;
    size -= 3;
    const size_t length = GsbuPacketLength(channels, rate, crc);
    GsbuFramer framer;
    StartGsbuFramer(framer, length);
    size_t at = 0;
    while (at < size) {
        // The chunk's first byte sets its length, 1 to 97, and is also part of the data: 200 gives
        // 7 bytes.
        size_t chunk = 1 + (data[at] % 97);
        if (at + chunk > size) chunk = size - at;
        size_t taken = GsbuAppend(framer, data + at, chunk);
        // When the framer takes nothing the chunk is skipped, otherwise the loop would never end.
        at += taken ? taken : chunk;
        while (GsbuPacketReady(framer)) {
            if (!GsbuKeepPacket(framer, CheckGsbuPacket(GsbuPacket(framer), length, crc, model).result == GsbuCheck::Ok))
                continue;
            const uint8_t* packet = GsbuPacket(framer);
            CheckGsbuPacket(packet, length, crc, model);
            GsbuPacketTime(packet);
            GsbuFilterDelay(packet);
            bool fix;
            GsbuTimeQuality(GsbuQualityCode(packet), fix);
            for (int i = 0; i < rate; ++i)
                for (int c = 0; c < channels; ++c) GsbuSample(packet, channels, i, c, model);
            // The packet pointer is used only up to here, before the framer lets the packet go.
            GsbuDropPacket(framer);
        }
    }
    return 0;
}
