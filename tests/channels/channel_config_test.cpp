/*
 * Pins down the binary channel record and the handling of the numbered channel directories. The
 * first tests encode a record into a byte buffer, check it at fixed offsets, decode it again, and
 * damage single fields to see the soundness check refuse them. The others build directories on
 * disk, load them into the shared list, and shift channels up or down together with their ring
 * buffers. Existing stations have such files on disk, so a failing offset means that the format
 * has changed, not merely the code.
 */
#include "channels/channel_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "channel_fixture.h"
#include "core/byteorder.h"

namespace tremora {
namespace {

TEST(ChannelCnf, FieldsLieAtTheirOffsetsAndReadBack) {
    ChannelConfig c;
    c.station = "BRNZ";
    c.component = "BH N";
    c.filterEnabled = 1;
    c.filterLow = 0.5f;
    c.filterHigh = 12.25f;
    c.triggerEnabled = 1;
    c.staLength = 0.75f;
    c.ltaLength = 45.0f;
    c.triggerRatio = 4.5f;
    c.detriggerRatio = 1.25f;
    c.ringBufferEnabled = 0;
    c.recordFiltered = 1;
    c.deviceName = "DM24 at COM3";
    c.deviceChannel = 3;
    c.memoryMinutes = 13;

    uint8_t b[kChannelCnfSize];
    // Fills the buffer with a value the record does not contain, so a byte the encoder fails to
    // write shows up in the checks below.
    std::memset(b, 0xEE, sizeof b);
    EncodeChannelConfig(c, b);
    EXPECT_STREQ(reinterpret_cast<char*>(b + 0), "BRNZ");
    EXPECT_STREQ(reinterpret_cast<char*>(b + 6), "BH N");
    // The fields are packed without padding: six bytes of station and five of component put the
    // first number at offset 11. It is not aligned, so it is read through the byte-order helpers
    // and not through a pointer cast.
    EXPECT_EQ(GetLE32(b + 11), 1u);
    EXPECT_EQ(GetLEFloat(b + 15), 0.5f);
    EXPECT_EQ(GetLEFloat(b + 19), 12.25f);
    EXPECT_EQ(GetLE32(b + 23), 1u);
    EXPECT_EQ(GetLEFloat(b + 27), 0.75f);
    EXPECT_EQ(GetLEFloat(b + 31), 45.0f);
    EXPECT_EQ(GetLEFloat(b + 35), 4.5f);
    EXPECT_EQ(GetLEFloat(b + 39), 1.25f);
    EXPECT_EQ(GetLE32(b + 43), 0u);
    EXPECT_EQ(GetLE32(b + 47), 1u);
    EXPECT_STREQ(reinterpret_cast<char*>(b + 51), "DM24 at COM3");
    EXPECT_EQ(b[116], 3);
    EXPECT_EQ(b[117], 13);
    // Unused bytes of the text fields are zero, as in the files the station has always written.
    EXPECT_EQ(b[50], 0);
    // The last byte of the device name field, which spans 65 bytes from 51 to 115. The name is far
    // shorter, so 0xEE here would mean that the rest of the field had not been cleared.
    EXPECT_EQ(b[115], 0);

    ChannelConfig back = DecodeChannelConfig(b);
    EXPECT_TRUE(ChannelConfigIsSound(b));
    uint8_t again[kChannelCnfSize];
    EncodeChannelConfig(back, again);
    // Comparing the encoded bytes covers every field and the filling at once, including fields
    // that have no check of their own after decoding.
    EXPECT_EQ(std::memcmp(b, again, sizeof b), 0);
    EXPECT_EQ(back.component, "BH N");
    EXPECT_EQ(back.deviceName, "DM24 at COM3");
}

TEST(ChannelCnf, TooLongTextsKeepTheirTerminator) {
    ChannelConfig c;
    c.station = "TOOLONG";
    c.deviceName = std::string(80, 'x');
    uint8_t b[kChannelCnfSize] = {};
    EncodeChannelConfig(c, b);
    EXPECT_TRUE(ChannelConfigIsSound(b));
    // The station field has six bytes, one of them for the terminator, so "TOOLONG" is cut to five
    // characters. The device name field of 65 bytes keeps 64 of the 80 in the same way.
    EXPECT_EQ(DecodeChannelConfig(b).station, "TOOLO");
    EXPECT_EQ(DecodeChannelConfig(b).deviceName, std::string(64, 'x'));
}

TEST(ChannelCnf, UnsoundRecordsAreRecognised) {
    uint8_t good[kChannelCnfSize] = {};
    ChannelConfig c;
    // The detector has to be on, because two of the cases below are only wrong while it is in use.
    c.triggerEnabled = 1;
    EncodeChannelConfig(c, good);
    // The starting record must be sound; otherwise the refusals below would prove nothing about
    // the one field that was changed.
    ASSERT_TRUE(ChannelConfigIsSound(good));

    struct Case { const char* what; size_t offset; uint8_t value; } bytes[] = {
        {"station without terminator", 5, 'X'},
        {"component without terminator", 10, 'X'},
        {"device name without terminator", 115, 'X'},
        {"no memory minutes", 117, 0},
    };
    for (const Case& k : bytes) {
        uint8_t b[kChannelCnfSize];
        std::memcpy(b, good, sizeof b);
        // Changing the last byte alone is not enough, since a shorter text ends at an earlier
        // zero. The whole field is filled, so that no terminator is left in its 6, 5 or 65 bytes.
        if (k.offset == 5) std::memset(b, 'X', 6);
        if (k.offset == 10) std::memset(b + 6, 'X', 5);
        if (k.offset == 115) std::memset(b + 51, 'X', 65);
        b[k.offset] = k.value;
        EXPECT_FALSE(ChannelConfigIsSound(b)) << k.what;
    }
    struct FloatCase { const char* what; size_t offset; float value; } floats[] = {
        {"filter low not a number", 15, std::numeric_limits<float>::quiet_NaN()},
        {"infinite LTA", 31, std::numeric_limits<float>::infinity()},
        {"STA of zero with the detector on", 27, 0.0f},
        {"negative LTA with the detector on", 31, -5.0f},
    };
    for (const FloatCase& k : floats) {
        uint8_t b[kChannelCnfSize];
        std::memcpy(b, good, sizeof b);
        // The float cases overwrite one value in a fresh copy, so each refusal has a single cause.
        PutLEFloat(b + k.offset, k.value);
        EXPECT_FALSE(ChannelConfigIsSound(b)) << k.what;
    }
}

using ChannelList_ = ChannelTree;

TEST_F(ChannelList_, LoadsChannelDirectoriesInNameOrder) {
    MakeChannel(3, Station("CCC"));
    ChannelConfig first = Station("AAA");
    first.triggerEnabled = 1;
    first.deviceChannel = 4;
    MakeChannel(1, first);
    // A file name in another case, and a directory with an extension.
    CreateDirectoryTree(ChannelDirPath("Channel05.old"));
    uint8_t bytes[kChannelCnfSize] = {};
    EncodeChannelConfig(Station("OLD"), bytes);
    WriteWholeFile(ChannelDirPath("Channel05.old") + "/CHANNEL.CNF", bytes, sizeof bytes);
    // A short file still lists its channel.
    CreateDirectoryTree(ChannelDirPath("Channel04"));
    // Sixty bytes end inside the device name, which starts at 51. The device channel at 116 is
    // therefore missing, and the list shows it as 0.
    WriteWholeFile(ChannelDirPath("Channel04") + "/channel.cnf", bytes, 60);
    // No configuration: skipped with a warning. Files and other names: not channels.
    CreateDirectoryTree(ChannelDirPath("Channel02"));
    WriteWholeFile(ChannelDirPath("Channel06"), bytes, sizeof bytes);
    CreateDirectoryTree(ChannelDirPath("Channel7"));
    CreateDirectoryTree(ChannelDirPath("Monitor01"));

    LoadChannels();
    const ChannelList& list = Channels();
    // Numbers 1, 3 and 4 and the directory with the extension. The channels were made in the order
    // 3, 1, so the loader has to sort them.
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.entries[0].dirName, "Channel01");
    EXPECT_EQ(list.entries[0].triggerEnabled, 1u);
    EXPECT_EQ(list.entries[0].deviceName, "Internal Wave-Generator");
    EXPECT_EQ(list.entries[0].deviceChannel, 4);
    EXPECT_EQ(list.entries[1].dirName, "Channel03");
    EXPECT_EQ(list.entries[2].dirName, "Channel04");
    EXPECT_EQ(list.entries[2].deviceChannel, 0);
    EXPECT_EQ(list.entries[3].dirName, "Channel05.old");
    // The number is read from the digits and the extension is ignored, whereas the search by
    // number further down wants the exact name.
    EXPECT_EQ(ChannelNumberFromName(list.entries[3].dirName), 5u);
    EXPECT_TRUE(Logged("Tremora: No 'channel.cnf' file found in '" + ChannelDirPath("Channel02") +
                           "'. Channel will be ignored.",
                       kLogWarning));

    EXPECT_EQ(FindChannelIndex(3), 1);
    EXPECT_EQ(FindChannelIndex(5), -1);  // Channel05.old is not Channel05
    // Channel02 exists as a directory but was not listed for lack of a configuration, so its
    // number still counts as free.
    EXPECT_EQ(FirstFreeChannelNumber(), 2);
    ChannelConfig read;
    EXPECT_TRUE(ReadChannelConfig(ChannelDirPath("Channel05.old"), read));
    EXPECT_EQ(read.station, "OLD");
    // Listing a channel tolerates a short file, but reading its full record does not.
    EXPECT_FALSE(ReadChannelConfig(ChannelDirPath("Channel04"), read));
}

TEST_F(ChannelList_, FirstFreeNumberWithAFullStation) {
    for (unsigned n = 1; n <= 208; ++n) CreateDirectoryTree(ChannelDirPath(ChannelDirName(n)));
    for (unsigned n = 1; n <= 208; ++n) WriteChannelConfig(ChannelDirPath(ChannelDirName(n)), Station("S"));
    LoadChannels();
    ASSERT_EQ(Channels().Count(), 208);
    // Three-digit numbers are found and follow Channel99.
    EXPECT_EQ(Channels().entries[98].dirName, "Channel99");
    // Plain text order would put Channel100 right after Channel10. Here an entry's index must be
    // its number less one, even past 99.
    EXPECT_EQ(Channels().entries[99].dirName, "Channel100");
    EXPECT_EQ(FirstFreeChannelNumber(), kNoFreeChannelNumber);
    EXPECT_EQ(FindChannelIndex(208), 207);
}

TEST_F(ChannelList_, ShiftingUpMakesRoomHighestFirstAndMovesRingBuffers) {
    MakeChannel(1, Station("ONE"), true);
    MakeChannel(2, Station("TWO"), false);
    MakeChannel(3, Station("THREE"), true);
    // The argument is the first number to free. Channel 3 moves to 4 before 2 moves to 3, since
    // otherwise the target of a rename would still exist. Number 2 is left empty for the caller to
    // fill.
    ASSERT_TRUE(ShiftChannelUp(2));
    EXPECT_EQ(StationIn(1), "ONE");
    EXPECT_FALSE(DirectoryExists(ChannelDirPath("Channel02")));
    EXPECT_EQ(StationIn(3), "TWO");
    EXPECT_EQ(StationIn(4), "THREE");
    EXPECT_EQ(RingMarkerIn(1), "ONE");
    // TWO, which is now number 3, had no ring buffer, so the one of THREE must have left this
    // place.
    EXPECT_FALSE(DirectoryExists(RingBufferDirPath("Channel03")));
    EXPECT_EQ(RingMarkerIn(4), "THREE");
}

TEST_F(ChannelList_, RemovingAChannelClosesTheGap) {
    MakeChannel(1, Station("ONE"), true);
    MakeChannel(2, Station("TWO"), true);
    MakeChannel(3, Station("THREE"), true);
    MakeChannel(4, Station("FOUR"), false);
    // Removing and closing the gap are separate steps in this order: Channel02 has to be gone
    // before THREE can take its name.
    ASSERT_TRUE(RemoveChannelFiles("Channel02"));
    EXPECT_FALSE(DirectoryExists(ChannelDirPath("Channel02")));
    EXPECT_FALSE(DirectoryExists(RingBufferDirPath("Channel02")));
    // Here the argument is the highest number in use, not the gap. THREE moves to 2 first, which
    // frees 3 for FOUR.
    ASSERT_TRUE(ShiftChannelDown(4));
    EXPECT_EQ(StationIn(1), "ONE");
    EXPECT_EQ(StationIn(2), "THREE");
    EXPECT_EQ(StationIn(3), "FOUR");
    EXPECT_FALSE(DirectoryExists(ChannelDirPath("Channel04")));
    EXPECT_EQ(RingMarkerIn(2), "THREE");
    EXPECT_FALSE(DirectoryExists(RingBufferDirPath("Channel03")));
}

}  // namespace
}  // namespace tremora
