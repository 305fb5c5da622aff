/*
 * Checks the parts the device drivers share: the sample block and its place in the rings, the time
 * helpers, the time correction field and the table of device types. A block is a packed header
 * followed by 32-bit samples, and the tests look at raw bytes as well as at the round trip, so an
 * encoder and a decoder that are wrong in the same way still fail. Block addresses are computed
 * from a DeviceInfo, which holds the ring pointers, counts and sizes. The remaining tests are
 * tables of cases run against one function each, with no device thread started.
 */
#include "devices/framework/sample_block.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/forms.h"
#include "devices/framework/device_editor.h"
#include "devices/framework/device_types.h"

namespace tremora {
namespace {

TEST(SampleBlock, HeaderFieldsSitAtTheirOffsetsAndRoundTrip) {
    SampleBlock b;
    // The multi-byte fields have bytes that differ from one another, so a swapped byte order or a
    // shifted offset gives a wrong value below.
    b.slot = 0x01020304;
    b.time = MakeTime(2024, 3, 1, 12, 34, 56, 789);
    b.timeQuality = 3;
    b.gap = 1;
    b.discontinuity = 0x0A0B0C0D;
    b.triggerFlag = 0x11223344;
    b.triggerOffset = 0xBEEF;
    b.mean = -12.625;
    uint8_t bytes[kSampleBlockHeaderSize + 8];
    // The fill makes bytes the encoder did not write recognisable; byte 43, the first one behind
    // the header, must still be 0xEE afterwards.
    std::memset(bytes, 0xEE, sizeof bytes);
    EncodeSampleBlockHeader(b, bytes);

    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(bytes[4], 2024 & 0xFF);  // year, the first field of the time stamp
    EXPECT_EQ(bytes[18], 789 & 0xFF);  // millisecond, its last
    EXPECT_EQ(bytes[20], 3);
    EXPECT_EQ(bytes[21], 1);
    EXPECT_EQ(bytes[25], 0x0D);
    EXPECT_EQ(bytes[29], 0x44);
    EXPECT_EQ(bytes[33], 0xEF);
    EXPECT_EQ(bytes[34], 0xBE);
    EXPECT_EQ(bytes[42], 0xC0);  // the sign byte of -12.625
    EXPECT_EQ(bytes[43], 0xEE) << "the header ends at byte 43";

    SampleBlock back = DecodeSampleBlockHeader(bytes);
    EXPECT_EQ(back.slot, b.slot);
    EXPECT_EQ(CompareTime(back.time, b.time), 0);
    EXPECT_EQ(back.time.millisecond, 789);
    EXPECT_EQ(back.timeQuality, b.timeQuality);
    EXPECT_EQ(back.gap, b.gap);
    EXPECT_EQ(back.discontinuity, b.discontinuity);
    EXPECT_EQ(back.triggerFlag, b.triggerFlag);
    EXPECT_EQ(back.triggerOffset, b.triggerOffset);
    // Exact comparison is right here, because -12.625 has an exact binary form and the header
    // carries the mean as an eight-byte double in bytes 35 to 42.
    EXPECT_EQ(back.mean, b.mean);

    // Samples start right behind the 43 header bytes, four bytes each and low byte first. Sample 1
    // is therefore at 43+4 = 47, and -2 begins there with 0xFE.
    PutSample(bytes, 1, -2);
    EXPECT_EQ(GetSample(bytes, 1), -2);
    EXPECT_EQ(bytes[47], 0xFE);
}

TEST(SampleBlock, BlockAddressStaysInsideTheRings) {
    DeviceInfo info;
    info.channelCount = 3;
    info.slotCount = 60;
    info.slotSize = 523;
    static uint8_t rings[3][60 * 523];
    for (int c = 0; c < 3; ++c) info.rings[c] = rings[c];

    // Channels count from 1 and slots from 0. With 3 channels and 60 slots, channels 0 and 4 and
    // slot 60 give null, while channel 3, slot 59 is the last block, 59*523 bytes into the third
    // ring.
    EXPECT_EQ(BlockAddress(nullptr, 1, 0), nullptr);
    EXPECT_EQ(BlockAddress(&info, 1, 60), nullptr);
    EXPECT_EQ(BlockAddress(&info, 0, 0), nullptr);
    EXPECT_EQ(BlockAddress(&info, 4, 0), nullptr);
    EXPECT_EQ(BlockAddress(&info, 1, 0), rings[0]);
    EXPECT_EQ(BlockAddress(&info, 3, 59), rings[2] + 59 * 523);

    // A channel the descriptor counts but that has no ring gives nothing.
    info.channelCount = 5;
    EXPECT_EQ(BlockAddress(&info, 5, 0), nullptr);
}

TEST(SampleBlock, TimeQualityOfTheTimeSourcesStatus) {
    struct Case {
        uint8_t syncStatus, quality;
    } cases[] = {{0, 2}, {1, 1}, {2, 3}, {3, 0}, {255, 0}};
    for (const Case& c : cases) EXPECT_EQ(TimeQualityFromSyncStatus(c.syncStatus), c.quality) << int(c.syncStatus);
}

TEST(SampleBlock, TimeCorrectionMovesTheBlockTime) {
    struct Case {
        double correction;
        int second, millisecond;
    } cases[] = {{0.0, 0, 0}, {1.25, 1, 250}, {-0.5, 59, 500}, {-61.0, 59, 0}};
    for (const Case& c : cases) {
        // The start is one minute past midnight on New Year's Day, so the corrections must carry:
        // -0.5 s gives 00:00:59.500, and -61 s goes back to 23:59:59 of the previous year.
        TimeStamp t = MakeTime(2024, 1, 1, 0, 1, 0, 0);
        ApplyTimeCorrection(t, c.correction);
        EXPECT_EQ(t.second, c.second) << c.correction;
        EXPECT_EQ(t.millisecond, c.millisecond) << c.correction;
    }
}

TEST(DeviceEditor, TimeCorrectionFieldReadsBackOrRefuses) {
    Form form;
    form.fields.push_back(TimeCorrectionField("correction", -0.25));
    EXPECT_EQ(form.Value("correction"), "-0.250");
    EXPECT_EQ(form.Find("correction")->maxLength, 20u);

    struct Case {
        const char* text;
        bool accepted;
        double value;
    } cases[] = {{"1.5", true, 1.5}, {"-2", true, -2.0}, {"0.125 s", true, 0.125},
                 {"", false, 0},     {"abc", false, 0},  {"nan", false, 0}};
    // Text behind a number is ignored ("0.125 s" reads as 0.125), but there must be a number, and
    // "nan" does not count as one. The accepted values are exact in binary, so they can be
    // compared with EXPECT_EQ.
    for (const Case& c : cases) {
        form.Set("correction", c.text);
        double value = 99;
        FormRefusal refusal;
        EXPECT_EQ(ReadTimeCorrection(form, "correction", value, refusal), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(refusal.message, "The time correction value is missing or invalid.\n");
            EXPECT_EQ(refusal.caption, "Tremora message");
            EXPECT_EQ(refusal.focusField, "correction");
        }
    }
}

TEST(DeviceTypes, TwelveCodesWithTheirRecordSizes) {
    // The sizes are those of the stored device.cnf records, so a changed size here means that
    // records already written no longer fit. A code must match exactly: 11 finds nothing although
    // 10 exists.
    struct Case {
        uint16_t code;
        size_t size;
    } cases[] = {{10, 27},  {15, 276}, {100, 17}, {105, 34}, {200, 41}, {210, 18},
                 {300, 26}, {310, 25}, {400, 20}, {500, 28}, {510, 41}, {600, 45}};
    size_t count;
    DeviceTypes(count);
    EXPECT_EQ(count, 12u);
    for (const Case& c : cases) {
        const DeviceDriver* type = FindDeviceType(c.code);
        ASSERT_NE(type, nullptr) << c.code;
        EXPECT_EQ(type->recordSize, c.size) << c.code;
    }
    EXPECT_EQ(FindDeviceType(11), nullptr);
    EXPECT_STREQ(FindDeviceType(15)->listText, "Data from TFS file");
}

}  // namespace
}  // namespace tremora
