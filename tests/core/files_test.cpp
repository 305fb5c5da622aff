/*
 * Checks the helpers for wildcards, directories and whole files, and the setting of form fields
 * from text. The file test works below a temporary directory, while the wildcard and form tests
 * need no files. Form fields are set through strings such as "rate=200", which ApplyAssignments
 * either applies or refuses.
 */
#include "core/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/forms.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

// "*.*" also matches a name without a dot, each "?" stands for exactly one character, and the
// pattern has to cover the whole name, so "*.trg" refuses "Set1.trgx". Passing true as the third
// argument ignores case.
TEST(Files, WildcardsFollowTheOriginalPlatform) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.*", "Channel.cnf", true}, {"*.*", "README", true},   {"*.trg", "Set1.trg", true},
        {"*.trg", "Set1.trgx", false}, {"Channel??", "Channel01", true}, {"Channel??", "Channel1", false},
        {"*.dat", "x.dat", true},      {"*", "", true},          {"a*b", "axxb", true},
    };
    for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    EXPECT_TRUE(WildcardMatch("channel.cnf", "Channel.CNF", true));
}

// The steps build on one file, which is written, shortened, held open and finally deleted, so
// their order matters.
TEST(Files, WholeFilesAndDirectories) {
    test::TempDir dir;
    std::string deep = dir.Sub("a/b/c");
    EXPECT_TRUE(CreateDirectoryTree(deep));
    EXPECT_FALSE(CreateDirectoryTree(""));
    uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(WriteWholeFile(deep + "/r.bin", bytes, 10));
    uint8_t back[10] = {};
    EXPECT_TRUE(ReadWholeFile(deep + "/r.bin", back, 10));
    EXPECT_EQ(back[9], 10);
    EXPECT_FALSE(ReadWholeFile(deep + "/r.bin", back, 11));  // shorter than asked
    EXPECT_FALSE(ReadWholeFile(deep + "/none.bin", back, 1));
    ASSERT_TRUE(WriteWholeFile(deep + "/r.bin", bytes, 4));  // truncated at the new size
    EXPECT_EQ(std::filesystem::file_size(deep + "/r.bin"), 4u);
    // Returns the name as the directory spells it, not as it was asked for.
    EXPECT_EQ(FindNameNoCase(deep, "R.BIN"), "r.bin");
    EXPECT_TRUE(PathExists(deep + "/r.bin"));

    // The exclusive hold also shuts out a second open from the same process, until the handle is
    // closed.
    int held = OpenExclusive(deep + "/r.bin", OpenMode::ReadWrite);
    ASSERT_GE(held, 0);
    EXPECT_FALSE(ReadWholeFile(deep + "/r.bin", back, 4));  // held by someone else
    CloseFile(held);

    std::string path = dir.path();
    // Extends the path in place and pads the month to two digits, 3 becoming 03. If the base
    // directory does not exist, the call fails and leaves the path alone.
    EXPECT_TRUE(AddYearMonthDirs(path, MakeTime(2002, 3, 7)));
    EXPECT_EQ(path, dir.Sub("2002/03"));
    std::string missing = dir.Sub("none");
    EXPECT_FALSE(AddYearMonthDirs(missing, MakeTime(2002, 3, 7)));
    EXPECT_EQ(missing, dir.Sub("none"));

    // Removes the files but keeps the directory itself.
    EXPECT_TRUE(DeleteAllFiles(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_FALSE(PathExists(deep + "/r.bin"));
}

TEST(Forms, AssignmentsRespectKindsAndChoices) {
    Form form;
    form.fields = {TextField("station", "Station", "ABC", 5), CheckField("filter", "Filter", false),
                   ChoiceField("rate", "Rate", {"50", "100", "200"}, "100"), ReadOnlyField("size", "Size", "1")};
    // Runs after an assignment and may write to a read-only field, which "size=3" from outside may
    // not.
    form.onChange = [](Form& f, const std::string&) { f.Find("size")->value = f.Value("rate"); };
    std::string error;
    EXPECT_TRUE(ApplyAssignments(form, {"station=LONG", "filter=yes", "rate=200"}, error)) << error;
    EXPECT_EQ(form.Value("station"), "LONG");
    EXPECT_TRUE(form.Checked("filter"));
    EXPECT_EQ(form.Value("size"), "200");
    // In a list of numbers "2" is no item, not the third one.
    for (const char* bad : {"station=LONGNAME", "size=3", "nosuch=1", "rate=75", "rate=2", "filter=maybe", "station"})
        EXPECT_FALSE(ApplyAssignments(form, {bad}, error)) << bad;
    form.fields.push_back(ChoiceField("input", "Device channels:", {"Physical channel 1", "Physical channel 2"},
                                      "Physical channel 1"));
    // Where the items are not plain numbers, a bare "2" does select one, here "Physical channel
    // 2".
    EXPECT_TRUE(ApplyAssignments(form, {"input=2"}, error)) << error;
    EXPECT_EQ(form.Value("input"), "Physical channel 2");
}

}  // namespace
}  // namespace tremora
