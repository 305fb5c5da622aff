// The headless channel verbs, run as the station program.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using test::RunProgram;

// Each step runs the program anew, so only the settings and the files under the temporary
// directory carry over from one step to the next. The steps build on each other and cannot be
// reordered.
TEST(ChannelCommands, AddModifyListAndRemove) {
    test::TempDir dir;
    const std::string settings = test::MakeStationSettings(dir.path());
    // The words are taken by value, so putting the common arguments in front does not alter the
    // lists in the table below, whose words are used again as labels.
    auto config = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"--settings", settings, "config"});
        return RunProgram("tremora", words);
    };
    // Collects names only. Comparing two results reveals entries created, removed or renamed, but
    // not a file rewritten in place.
    auto tree = [&]() {
        std::string names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Sub("Channels")))
            names += e.path().lexically_relative(dir.Sub("Channels")).string() + " ";
        return names;
    };
    ASSERT_EQ(config({"add-device", "10"}).status, 0);

    auto added = config({"add-channel", "station=BRN", "ringBuffer=0", "deviceChannel=Physical channel 2"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("This channel will be referred to by the system as 'Channel01'."), std::string::npos);

    // Refused forms: the editor's message on standard error, nothing on disk.
    const std::string before = tree();
    // One channel exists at this point, so 1 and 2 are the only numbers an add may use and 3 is
    // refused. A station of one blank counts as empty. Messages are searched for as parts of
    // standard error, which may hold more text.
    struct Refusal { std::vector<std::string> words; std::string message; } refusals[] = {
        {{"add-channel", "station= ", "ringBuffer=0"}, "The field is empty.\nPlease enter a value.\n"},
        {{"add-channel", "station=X", "ringBuffer=0", "number=3"}, "The channel number is invalid."},
        {{"add-channel", "station=X", "ringBuffer=0", "filter=1", "filterLow=9", "filterHigh=2"},
         "The 'FilterHigh' value must be\ngreater than the 'FilterLow' value.\n"},
        {{"add-channel", "station=X", "ringBuffer=0", "colour=red"}, "unknown field \"colour\""},
        {{"modify-channel", "1", "trigger=1", "lta=0"}, "Value must be greater than zero, please correct.\n"},
        {{"modify-channel", "7", "station=Y"}, "no channel number 7"},
        {{"remove-channel", "2"}, "no channel number 2"},
    };
    for (const Refusal& r : refusals) {
        auto result = config(r.words);
        EXPECT_EQ(result.status, 1) << r.words[1];
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(tree(), before);
    }

    auto modified = config({"modify-channel", "1", "trigger=1", "sta=0.5", "component=BH Z"});
    EXPECT_EQ(modified.status, 0) << modified.err;
    // Inserting before others and removing one below others renumber: confirmed with --yes.
    EXPECT_EQ(config({"add-channel", "station=SEC", "ringBuffer=0", "number=1"}).status, 1);
    // Without the confirmation the same command ended with status 1. With it SEC takes number 1
    // and BRN moves to 2.
    ASSERT_EQ(config({"add-channel", "station=SEC", "ringBuffer=0", "number=1", "--yes"}).status, 0);
    auto list = config({"list-channels"});
    EXPECT_EQ(list.status, 0);
    // SEC shows the defaults, as only its station was given. BRN has kept its changed settings
    // through the move; of its trigger values only the STA was set, and the other three are
    // defaults.
    EXPECT_EQ(list.out,
              "Channel01\tSEC\tA  E\tInternal Wave-Generator\tphysical channel 1\tfilter off\ttrigger off\t"
              "ring buffer off\tmemory 5 min\n"
              "Channel02\tBRN\tBH Z\tInternal Wave-Generator\tphysical channel 2\tfilter off\t"
              "trigger STA 0.50 s LTA 200.00 s on 3.00 off 1.50\tring buffer off\tmemory 5 min\n");

    EXPECT_EQ(config({"remove-channel", "1", "--yes"}).status, 0);
    list = config({"list-channels"});
    // Fourteen characters cover "Channel01", a tab, "BRN" and a tab, which is enough to show that
    // BRN has moved back to 1.
    EXPECT_EQ(list.out.substr(0, 14), "Channel01\tBRN\t");
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("Channels/Channel02")));
}

}  // namespace
}  // namespace tremora
