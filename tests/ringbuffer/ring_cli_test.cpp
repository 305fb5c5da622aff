// The headless ring verb, run as the station program.
#include <gtest/gtest.h>

#include <filesystem>

#include "ringbuffer/ring_files.h"
#include "tests/ringbuffer/ring_test_util.h"
#include "tests/support/program_runner.h"

namespace tremora {
namespace {

// Returns the plain file names of dir in sorted order. directory_iterator promises no order, so
// without the sort two listings of an unchanged directory could compare unequal further down.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RingCommands, CreateRingRebuildsThroughTheEditorWithProgress) {
    TempDir dir;
    const std::string settings = test::MakeStationSettings(dir.path());
    auto config = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", settings, "config"});
        return test::RunProgram("tremora", words);
    };
    ASSERT_EQ(config({"add-device", "10"}).status, 0);
    auto added = config({"add-channel", "station=XYZ", "fileMinutes=60"});
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string ring = dir.Sub("Ringbuffers/Channel01"), channel = dir.Sub("Channels/Channel01");
    // One day in 60-minute files makes 1440 / 60 = 24 ring files, and the status file is the 25th
    // entry. The ring's configuration is kept in the channel directory and does not count here.
    EXPECT_EQ(Names(ring).size(), 25u);

    auto created = config({"create-ring", "1", "days=2", "fileMinutes=30", "bytesPerSample=2"});
    ASSERT_EQ(created.status, 0) << created.err;
    // Two days in 30-minute files give 2 * 1440 / 30 = 96 files. The progress ends at 98 because
    // the creation counts two steps more than there are files.
    for (const char* text : {"Ringbuffer settings for channel 1\n", "Number of files in buffer: 96\n",
                             "Creating ringbuffer.\n", "Removing existing buffer...\n",
                             "Creating new ringbuffer...\n", "Please wait... \n", "98/98\n",
                             "Created the ringbuffer of Channel01.\n"})
        EXPECT_NE(created.out.find(text), std::string::npos) << text;
    RingBufferConfig c;
    ASSERT_TRUE(ReadRingBufferConfig(channel, c));
    EXPECT_EQ(c.days, 2);
    EXPECT_EQ(c.fileMinutes, 30);
    EXPECT_EQ(c.bytesPerSample, 2);
    std::vector<std::string> names = Names(ring);
    // The 96 ring files plus the status file. This sorted list is also the reference that the
    // refused commands below must leave unchanged.
    ASSERT_EQ(names.size(), 97u);
    for (uint32_t n = 1; n <= 96; ++n) EXPECT_EQ(FileSize(JoinPath(ring, RingFileBaseName(n))), c.fileSize);

    // Refused or failed: the ring and the channel stay as they were.
    struct Refusal {
        std::vector<std::string> words;
        std::string message;
    } refusals[] = {
        {{"create-ring", "1", "days=7", "fileMinutes=1"},
         "Invalid configuration:\nTotal number of files in buffer exceeds system limit of 9999 files.\n"},
        {{"create-ring", "1", "colour=red"}, "Unknown field \"colour\""},
        {{"create-ring", "4"}, "no channel number 4"},
    };
    // The first case asks for 7 * 1440 / 1 = 10080 files, which is over the limit. A refusal must
    // come before the old buffer is removed, hence the second look at the directory.
    for (const Refusal& r : refusals) {
        auto result = config(r.words);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(Names(ring), names);
        EXPECT_TRUE(PathExists(JoinPath(channel, "Channel.cnf")));
    }
    // A command without its channel number ends with status 2, while a complete command that is
    // refused ends with 1.
    EXPECT_EQ(config({"create-ring"}).status, 2);

    // This becomes channel 2, which has no ring that create-ring could rebuild.
    ASSERT_EQ(config({"add-channel", "station=ABC", "ringBuffer=0"}).status, 0);
    auto without = config({"create-ring", "2"});
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("This channel has no ringbuffer!  \n"), std::string::npos) << without.err;
}

}  // namespace
}  // namespace tremora
