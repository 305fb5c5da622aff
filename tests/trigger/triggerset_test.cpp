/*
 * Checks the trigger set file and the rules around it: the byte layout, which files are read,
 * which names are listed or allowed, and what counts as a missing channel. Encoding and decoding
 * are tested on plain buffers, while reading and listing use set files in the station's temporary
 * directory. In the channel arrays, channel n stands at index n - 1.
 */
#include "trigger/triggerset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/byteorder.h"
#include "tests/trigger/trigger_fixture.h"

namespace tremora {
namespace {

// The two bytes of each number differ, as in 0x0102, so swapped bytes or a shifted offset would
// show.
TEST(TriggerSetFile, FieldsStandAtTheirOffsetsAndRoundTrip) {
    TriggerSet set;
    set.name = "Regional";
    set.preEvent = 0x0102;
    set.maxDuration = 0x0304;
    set.postEvent = 0x0506;
    set.minChannels = 0x0708;
    set.window = 0x090A;
    set.runCommand = 1;
    set.command = "/usr/local/bin/on event";
    set.parameters = "%2 %1";
    set.maxDelay = 0x0B0C;
    set.trigChannels[0] = 1;
    // Index 207 is the last of 208 entries of four bytes: 593 + 4 * 207 = 1421, so the array ends
    // at 1425, where the dump channels begin. Those take another 832 bytes and end at 2257, the
    // offset of modified.
    set.trigChannels[207] = 1;
    set.dumpChannels[11] = 1;
    set.modified = 1;
    uint8_t bytes[kTriggerSetFileSize];
    EncodeTriggerSet(set, bytes);
    EXPECT_EQ(0, std::memcmp(bytes, "Regional\0", 9));
    EXPECT_EQ(GetLE16(bytes + 65), 0x0102);
    EXPECT_EQ(GetLE16(bytes + 67), 0x0304);
    EXPECT_EQ(GetLE16(bytes + 69), 0x0506);
    EXPECT_EQ(GetLE16(bytes + 71), 0x0708);
    EXPECT_EQ(GetLE16(bytes + 73), 0x090A);
    EXPECT_EQ(GetLE32(bytes + 75), 1u);
    EXPECT_EQ(0, std::memcmp(bytes + 79, "/usr/local/bin/on event\0", 24));
    EXPECT_EQ(0, std::memcmp(bytes + 335, "%2 %1\0", 6));
    EXPECT_EQ(GetLE16(bytes + 591), 0x0B0C);
    EXPECT_EQ(GetLE32(bytes + 593), 1u);
    EXPECT_EQ(GetLE32(bytes + 593 + 4 * 207), 1u);
    EXPECT_EQ(GetLE32(bytes + 1425 + 4 * 11), 1u);
    EXPECT_EQ(GetLE32(bytes + 2257), 1u);

    // Comparing the encoded bytes covers the whole file, also fields that have no check of their
    // own.
    TriggerSet back = DecodeTriggerSet(bytes);
    uint8_t again[kTriggerSetFileSize];
    EncodeTriggerSet(back, again);
    EXPECT_EQ(0, std::memcmp(bytes, again, kTriggerSetFileSize));
    EXPECT_EQ(back.command, set.command);
    EXPECT_EQ(back.parameters, set.parameters);
}

TEST(TriggerSetFile, DefaultsAndTextsThatFillTheirFields) {
    TriggerSet set;
    EXPECT_EQ(set.preEvent, 10);
    EXPECT_EQ(set.maxDuration, 60);
    EXPECT_EQ(set.postEvent, 10);
    EXPECT_EQ(set.minChannels, 1);
    EXPECT_EQ(set.window, 2);
    EXPECT_EQ(set.maxDelay, 10);
    // Fields without their NUL (a file from elsewhere) give texts one short of
    // the field, so that writing them back keeps the terminator.
    uint8_t bytes[kTriggerSetFileSize];
    std::memset(bytes, 'x', sizeof bytes);
    TriggerSet garbage = DecodeTriggerSet(bytes);
    // The name field has 65 bytes and the command field 256, so the texts are cut to 64 and 255
    // characters.
    EXPECT_EQ(garbage.name.size(), 64u);
    EXPECT_EQ(garbage.command.size(), 255u);
    uint8_t back[kTriggerSetFileSize];
    EncodeTriggerSet(garbage, back);
    EXPECT_EQ(back[64], 0);
    EXPECT_EQ(back[79 + 255], 0);
}

class TriggerSetDirectory : public TriggerStation {};

TEST_F(TriggerSetDirectory, OnlyFilesOfTheExactSizeAreRead) {
    TriggerSet set;
    std::string path = TriggerSetPath("Short");
    // Includes one byte less and one byte more than the right size, so neither a short nor a
    // longer file passes.
    for (size_t size : {size_t(0), size_t(100), kTriggerSetFileSize - 1, kTriggerSetFileSize + 1}) {
        test::WriteTextFile(path, std::string(size, '\x01'));
        EXPECT_FALSE(ReadTriggerSet(path, set)) << size;
    }
    EXPECT_FALSE(ReadTriggerSet(TriggerSetPath("Missing"), set));
    SaveSet(MakeSet("Whole", {1}, {1, 2}));
    ASSERT_TRUE(ReadTriggerSet(TriggerSetPath("Whole"), set));
    EXPECT_EQ(set.dumpChannels[1], 1u);
}

TEST_F(TriggerSetDirectory, NamesAreTheFirstFiveSetFiles) {
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) SaveSet(MakeSet(name, {1}, {1}));
    // The directory has the set files' extension and the text file has not; neither may appear
    // among the names.
    std::filesystem::create_directory(Settings().triggersetsDir + "/Folder.trg");
    test::WriteTextFile(Settings().triggersetsDir + "/notes.txt", "x");
    TriggerSetNames names = LoadTriggerSetNames();
    ASSERT_EQ(names.count, 5);
    EXPECT_EQ(names.names[0], "a");
    EXPECT_EQ(names.names[4], "e");
    // The comparison ignores case. It looks at the loaded names and not at the disk: f has a file
    // but is the sixth, so it does not count as in use.
    EXPECT_EQ(TriggerSetNameInUse("C"), 1);
    EXPECT_EQ(TriggerSetNameInUse("f"), 0);
    EXPECT_EQ(TriggerSetNameInUse("Folder"), 0);
}

TEST(TriggerSetNamesCheck, ValidFileNames) {
    struct Case {
        std::string text;
        int valid;
    } cases[] = {
        {"Regional", 1}, {"North net 2", 1}, {"", 0}, {"a/b", 0}, {"a\\b", 0}, {"c:", 0}, {"x*", 0}, {"why?", 0},
        {"\"q\"", 0},    {"<a", 0},          {"b>", 0}, {"p|q", 0}, {".", 0},    {"..", 0}, {"...", 1},
        {std::string(260, 'n'), 1}, {std::string(261, 'n'), 0},
    };
    // The longest valid name has 260 characters. Only one or two dots alone are refused; three are
    // a valid name.
    for (const Case& c : cases) EXPECT_EQ(IsValidFileName(c.text), c.valid) << c.text;
}

TEST(TriggerSetChannels, EntriesBeyondTheConfiguredChannelsAreMissing) {
    TriggerSet set;
    // Index 9 is channel 10, the last of ten and so not missing. Index 11 is channel 12, which is,
    // and clearing must take only that one.
    set.trigChannels[9] = 1;
    EXPECT_EQ(RefersToMissingChannels(set, 10), 0);
    set.dumpChannels[11] = 1;
    EXPECT_EQ(RefersToMissingChannels(set, 10), 1);
    ClearMissingChannels(set, 10);
    EXPECT_EQ(RefersToMissingChannels(set, 10), 0);
    EXPECT_EQ(set.trigChannels[9], 1u);
    EXPECT_EQ(set.dumpChannels[11], 0u);
}

}  // namespace
}  // namespace tremora
