/*
 * Checks the file-stream device's settings in three forms: the packed record, the editor form and
 * the text lines for the log. The record tests encode into a buffer, look at single offsets and
 * decode it again, so that a moved field is caught even where encoding and decoding agree. The
 * editor tests build a form from a configuration, set fields and call Accept, which tidies the
 * directory, creates it and checks the values; ReadFileStreamForm comes after an accepted form.
 * Tests that let a directory be created work below a scratch directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/byteorder.h"
#include "core/files.h"
#include "devices/filestream/filestream_config.h"
#include "tests/devices/filestream_fixture.h"

namespace tremora {
namespace {

using filestream_test::ScratchDir;

TEST(FileStreamConfig, DefaultsAtTheirOffsets) {
    ::setenv("HOME", "/home/observer", 1);
    // HOME has to be set first, because the default directory is built from it.
    FileStreamConfig c = FileStreamDefaults();
    uint8_t bytes[kFileStreamConfigSize];
    EncodeFileStreamConfig(c, bytes);
    EXPECT_EQ(GetLE16(bytes), 15);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 100);
    EXPECT_EQ(GetLE16(bytes + 4), 10);
    EXPECT_EQ(bytes[6], 5);
    EXPECT_EQ(GetLEDouble(bytes + 7), 0.0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 15)), "/home/observer/Tremora/Incoming");
    // The directory starts at byte 15 and the rest of its field must be zero, so nothing left in
    // the uninitialised buffer reaches the record.
    for (size_t i = 15 + c.directory.size(); i < kFileStreamConfigSize; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(FileStreamDeviceName(c.directory), "TFS at -home-observer-Tremora-Incoming");
}

TEST(FileStreamConfig, RoundTripKeepsEveryFieldAndAClosingNul) {
    FileStreamConfig c;
    c.channels = 64;
    c.rate = 250;
    c.readTimeout = 360;
    c.maxAge = 10;
    c.timeCorrection = -0.125;
    c.directory = std::string(300, 'd');  // longer than the field
    uint8_t bytes[kFileStreamConfigSize];
    EncodeFileStreamConfig(c, bytes);
    EXPECT_EQ(bytes[kFileStreamConfigSize - 1], 0);
    FileStreamConfig back = DecodeFileStreamConfig(bytes);
    EXPECT_EQ(back.type, 15);
    EXPECT_EQ(back.channels, 64);
    EXPECT_EQ(back.rate, 250);
    EXPECT_EQ(back.readTimeout, 360);
    EXPECT_EQ(back.maxAge, 10);
    EXPECT_EQ(back.timeCorrection, -0.125);
    // The 300 characters are cut to 260, which leaves room for the closing NUL.
    EXPECT_EQ(back.directory, std::string(260, 'd'));
}

TEST(FileStreamConfig, DeviceNameDropsColonsAndTurnsSlashesIntoDashes) {
    EXPECT_EQ(FileStreamDeviceName("/data/in:coming/"), "TFS at -data-incoming-");
}

TEST(FileStreamEditor, ShowsTheConfigurationAndStoresTheChoices) {
    ScratchDir scratch;
    FileStreamConfig c;
    c.rate = 40;
    c.channels = 12;
    c.directory = scratch.path();
    c.timeCorrection = 0.5;
    Form form = FileStreamEditorForm(c);
    EXPECT_EQ(form.title, " Device configuration");
    EXPECT_EQ(form.Value("heading"), "Tremora File Stream, data from TFS file.");
    EXPECT_EQ(form.Find("rate")->choices, (std::vector<std::string>{"40", "50", "75", "100", "200", "250"}));
    EXPECT_EQ(form.Find("channels")->choices.size(), 64u);
    EXPECT_EQ(form.Find("timeout")->choices.back(), "360");
    EXPECT_EQ(form.Value("rate"), "40");
    EXPECT_EQ(form.Value("channels"), "12");
    EXPECT_EQ(form.Value("correction"), "0.500");

    std::string error;
    // The directory has leading blanks and a trailing slash, and the correction has a trailing
    // letter; all of it must be accepted and tidied.
    ASSERT_TRUE(ApplyAssignments(form,
                                 {"rate=250", "channels=64", "maxage=10", "timeout=120",
                                  "directory=  " + scratch.Sub("in") + "/", "correction=-1.25s"},
                                 error))
        << error;
    FormRefusal refusal;
    ASSERT_TRUE(form.Accept(refusal)) << refusal.message;
    ReadFileStreamForm(form, c);
    EXPECT_EQ(c.rate, 250);
    EXPECT_EQ(c.channels, 64);
    EXPECT_EQ(c.maxAge, 10);
    EXPECT_EQ(c.readTimeout, 120);
    EXPECT_EQ(c.directory, scratch.Sub("in"));  // leading blanks and the trailing slash removed
    EXPECT_TRUE(DirectoryExists(c.directory));  // created
    EXPECT_EQ(c.timeCorrection, -1.25);
}

TEST(FileStreamEditor, RefusesWithTheMessageAndTheFieldToFix) {
    ScratchDir scratch;
    FileStreamConfig c;
    c.directory = scratch.path();
    struct Case {
        std::string field, value, message, focus;
    };
    // The paths are padded to an exact length counted from here, so the scratch path itself has to
    // be shorter than the 57-character limit.
    std::string base = scratch.path() + "/";
    // The word 'inf' can be read as a number but is refused like text; a time correction has to be
    // finite.
    const Case cases[] = {
        {"directory", base + std::string(58 - base.size(), 'x'), "Path is to long, maximum length is 57 characters.\n",
         "directory"},
        {"directory", scratch.Sub("file/below"), "Unable to create directory.\n", "directory"},
        {"directory", "", "Unable to create directory.\n", "directory"},
        {"correction", "abc", "The time correction value is missing or invalid.\n", "correction"},
        {"correction", "", "The time correction value is missing or invalid.\n", "correction"},
        {"correction", "inf", "The time correction value is missing or invalid.\n", "correction"},
    };
    // A plain file in the place of a parent directory makes 'file/below' impossible to create.
    WriteWholeFile(scratch.Sub("file"), "x", 1);
    for (const Case& k : cases) {
        Form form = FileStreamEditorForm(c);
        form.Set(k.field, k.value);
        FormRefusal refusal;
        EXPECT_FALSE(form.Accept(refusal)) << k.value;
        EXPECT_EQ(refusal.message, k.message) << k.value;
        EXPECT_EQ(refusal.caption, "Tremora message");
        EXPECT_EQ(refusal.focusField, k.focus) << k.value;
    }
    // 57 characters are accepted and the long one was not created.
    Form form = FileStreamEditorForm(c);
    std::string longest = base + std::string(57 - base.size(), 'y');
    // 58 characters are entered, but the slash is removed before the length is measured, which
    // leaves 57.
    form.Set("directory", longest + "/");
    FormRefusal refusal;
    EXPECT_TRUE(form.Accept(refusal)) << refusal.message;
    EXPECT_TRUE(DirectoryExists(longest));
    EXPECT_FALSE(DirectoryExists(base + std::string(58 - base.size(), 'x')));
}

TEST(FileStreamEditor, TooLongPathIsCleanedInTheField) {
    FileStreamConfig c;
    Form form = FileStreamEditorForm(c);
    std::string tooLong = "/" + std::string(60, 'z');
    form.Set("directory", "   " + tooLong + "/");
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    // The field shows the cleaned text even though the form was refused: 65 characters entered, 61
    // left.
    EXPECT_EQ(form.Value("directory"), tooLong);
}

// Each line begins with a colon because the device name is put in front of it in the log.
TEST(FileStreamConfig, SettingsLines) {
    FileStreamConfig c;
    c.directory = "/srv/in";
    c.timeCorrection = 0.5;
    EXPECT_EQ(FileStreamSettingsLines(c),
              (std::vector<std::string>{": Directory for incoming datafiles='/srv/in'.",
                                        ": Maximum age for datafiles=5 minutes.", ": Read timeout=10 seconds.",
                                        ": Time Correction=0.500"}));
}

}  // namespace
}  // namespace tremora
