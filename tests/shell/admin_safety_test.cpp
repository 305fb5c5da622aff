// Administration through the real program never loses recorded data or
// changes which channel is which without being told to, and the trigger sets
// keep watching the same stations when channels are renumbered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using test::RunProgram;

// A station's settings in a temporary directory, administered by running the program once per
// command. Nothing but the files on disk carries over from one command to the next. dir must stay
// declared before settings, whose initializer uses it.
struct Admin {
    test::TempDir dir;
    std::string settings = test::MakeStationSettings(dir.path());

    test::ProgramResult Config(std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", settings, "config"});
        return RunProgram("tremora", words);
    }
    std::string Listing() {
        return Config({"list-channels"}).out + Config({"list-triggersets"}).out + Config({"list-devices"}).out;
    }
    // A ring file that has been written to, as the ring-buffer thread names it.
    std::string Recorded(int channel) {
        // The fixed zero before the number fits channels 1 to 9. Channel 2 gives a file in
        // Channel02 with ST2 in its name.
        std::string path = dir.Sub("Ringbuffers/Channel0" + std::to_string(channel) +
                                   "/R00001-2026-01-01-0000-00-000600-2-ST" + std::to_string(channel) + "__-A__E");
        test::WriteTextFile(path, "recorded");
        return path;
    }
};

TEST(AdminSafety, CommandsThatLoseDataOrRenumberNeedYes) {
    Admin a;
    ASSERT_EQ(a.Config({"add-device", "10"}).status, 0);
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(a.Config({"add-channel", "station=ST" + std::to_string(n),
                            "deviceChannel=Physical channel " + std::to_string(n), "ringBuffer=1", "trigger=1"})
                      .status,
                  0);
    // The set watches 2 and 3 but dumps 1 as well, so removing channel 1 tests both effects: a
    // number that drops out of a list and numbers that move down.
    ASSERT_EQ(a.Config({"add-triggerset", "Reg", "trigChannels=2,3", "dumpChannels=1,2,3", "minChannels=2"}).status, 0);
    std::string first = a.Recorded(1), second = a.Recorded(2);
    const std::string before = a.Listing();

    // Each refusal is searched for within the error output, so an entry may hold just the
    // beginning of the message.
    const struct {
        std::vector<std::string> words;
        std::string refusal;
    } refused[] = {
        {{"remove-channel", "1"},
         "remove-channel 1 would delete the recorded ring buffer of Channel01 (" + a.dir.Sub("Ringbuffers/Channel01") +
             ": 1 recorded files, 0.0 MB) and renumber Channel02 to Channel01, Channel03 to Channel02 (the trigger "
             "sets follow). Nothing was changed; add --yes to do it."},
        {{"create-ring", "2"}, "create-ring 2 would delete the recorded ring buffer of Channel02"},
        {{"add-channel", "number=1", "station=NEW", "deviceChannel=Physical channel 4", "ringBuffer=0"},
         "add-channel number=1 would renumber Channel01 to Channel02, Channel02 to Channel03, Channel03 to Channel04"},
        {{"remove-device", "Internal", "Wave-Generator"},
         "remove-device Internal Wave-Generator would leave Channel01, Channel02, Channel03 bound to a device that no "
         "longer exists"},
    };
    // The commands run one after another on the same station. This works because a refused command
    // must leave the listings and both ring files as they were, which is checked after each one.
    for (const auto& c : refused) {
        auto r = a.Config(c.words);
        EXPECT_EQ(r.status, 1) << c.words[0];
        EXPECT_NE(r.err.find("tremora config: " + c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(a.Listing(), before) << c.words[0];
        EXPECT_TRUE(std::filesystem::exists(first) && std::filesystem::exists(second));
    }

    // Confirmed: the set keeps watching stations ST2 and ST3 and recording ST2 and ST3.
    auto removed = a.Config({"remove-channel", "1", "--yes"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_NE(removed.out.find("Trigger set 'Reg' follows the renumbered channels: Channel01 was removed, Channel02 is "
                               "now Channel01, Channel03 is now Channel02."),
              std::string::npos)
        << removed.out;
    // Watched 2,3 becomes 1,2; dumped 1,2,3 loses the removed 1 and the rest becomes 1,2 too.
    EXPECT_NE(a.Config({"list-triggersets"}).out.find("trigChannels=1,2 dumpChannels=1,2"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(first));
    // The ring of the former Channel02 has moved to Channel01 with its file name unchanged. That
    // name contains ST2, so it cannot be mistaken for the deleted file of ST1, checked just
    // before.
    EXPECT_TRUE(std::filesystem::exists(a.dir.Sub("Ringbuffers/Channel01/") +
                                        std::filesystem::path(second).filename().string()));

    ASSERT_EQ(a.Config({"add-channel", "number=1", "station=NEW", "deviceChannel=Physical channel 4", "ringBuffer=0",
                        "--yes"})
                  .status,
              0);
    // Inserting at number 1 moves 1,2 back up to 2,3. The new channel does not join the set.
    EXPECT_NE(a.Config({"list-triggersets"}).out.find("trigChannels=2,3 dumpChannels=2,3"), std::string::npos);
    std::string channels = a.Config({"list-channels"}).out;
    EXPECT_EQ(channels.find("Channel01\tNEW"), 0u) << channels;
    EXPECT_NE(channels.find("Channel02\tST2"), std::string::npos) << channels;
}

// A device whose name follows its settings keeps its channels, and a channel
// can be bound to another device; a refusal names the field and the value.
TEST(AdminSafety, DevicesAreModifiedAndChannelsRebound) {
    Admin a;
    ASSERT_EQ(a.Config({"add-device", "10"}).status, 0);
    ASSERT_EQ(a.Config({"add-device", "15", "directory=" + a.dir.Sub("In1"), "channels=2", "rate=50"}).status, 0);
    ASSERT_EQ(a.Config({"add-channel", "station=AAA", "deviceChannel=Physical channel 1", "ringBuffer=0"}).status, 0);

    std::string devices = a.Config({"list-devices"}).out;
    size_t at = devices.find("TFS at ");
    ASSERT_NE(at, std::string::npos) << devices;
    // The name is cut from the listing, from TFS up to the next tab, so that the commands below
    // use exactly what the program calls the device.
    const std::string tfs = devices.substr(at, devices.find('\t', at) - at);
    auto bound = a.Config({"modify-channel", "1", "device=" + tfs, "deviceChannel=2"});
    EXPECT_EQ(bound.status, 0) << bound.err;
    EXPECT_NE(bound.out.find("Channel01 now reads physical channel 2 of '" + tfs + "'."), std::string::npos);

    // No device is named here, so the number is checked against the one the channel was bound to
    // just before. Its two channels give the range 1 to 2 in the message.
    auto wrong = a.Config({"modify-channel", "1", "deviceChannel=9"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "tremora config: modify-channel: deviceChannel \"9\" is not a channel of '" + tfs +
                             "' (1 to 2)\n");
    auto missing = a.Config({"modify-channel", "1", "device=Nothing"});
    EXPECT_EQ(missing.err, "tremora config: modify-channel: device \"Nothing\" is not configured\n");

    // The device's name contains its directory, so this command also renames it and tfs holds the
    // old name from here on. The channel listing must show In2, which proves that the binding
    // followed.
    auto modified = a.Config({"modify-device", tfs, "directory=" + a.dir.Sub("In2")});
    EXPECT_EQ(modified.status, 0) << modified.err;
    std::string channels = a.Config({"list-channels"}).out;
    EXPECT_NE(channels.find("TFS at "), std::string::npos);
    EXPECT_NE(channels.find("In2"), std::string::npos) << channels;
    EXPECT_EQ(a.Config({"list-devices"}).out.find("In1"), std::string::npos);
}

}  // namespace
}  // namespace tremora
