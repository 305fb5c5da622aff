/*
 * Converts block headers between their packed byte form and BlockHeader; both directions must use
 * the same offsets.
 */
#include "trigger/channel_link.h"

#include "core/byteorder.h"

namespace tremora {
namespace trigger_link {

BlockHeader DecodeBlockHeader(const uint8_t* slot) {
    BlockHeader h;
    h.slot = GetLE32(slot);
    h.time = DecodeTimeStamp(slot + 4);
    h.timeQuality = slot[20];
    h.gap = GetLE32(slot + 21);
    h.discontinuity = GetLE32(slot + 25);
    h.triggerFlag = GetLE32(slot + 29);
    h.triggerOffset = GetLE16(slot + 33);
    // The fields are packed without alignment, so they are read through byte helpers; this one
    // fills bytes 35 to 42, the end of the 43-byte header.
    h.mean = GetLEDouble(slot + 35);
    return h;
}

void EncodeBlockHeader(const BlockHeader& h, uint8_t* slot) {
    PutLE32(slot, h.slot);
    EncodeTimeStamp(h.time, slot + 4);
    slot[20] = h.timeQuality;
    PutLE32(slot + 21, h.gap);
    PutLE32(slot + 25, h.discontinuity);
    PutLE32(slot + 29, h.triggerFlag);
    PutLE16(slot + 33, h.triggerOffset);
    PutLEDouble(slot + 35, h.mean);
}

}  // namespace trigger_link
}  // namespace tremora
