// The GSBU device.cnf record and editor.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/framework/device_types.h"
#include "devices/gsbu/gsbu.h"

namespace tremora {
namespace {

// Covers the configuration record of a recorder family and the editor whose choices depend on the
// selected model. Fields are checked at their byte offsets first; the later tests open a form on
// an encoded record, change it through Set or ApplyAssignments, let Accept judge it, and store it
// back. Setting one field can change others: the model decides the full-scale list, and one clock
// option clears the other.
TEST(GsbuCnf, FieldsSitAtTheirOffsetsAndRoundTrip) {
    uint8_t record[kGsbuCnfSize];
    GsbuConfig c;
    c.channels = 1;
    c.port = "COM16";
    c.speed = "19200";
    c.model = "GBV-116";
    c.rate = 250;
    c.timeCorrection = -2.0;
    c.flags = 0x05;
    c.fullScale = 2;
    EncodeGsbuCnf(c, record);
    EXPECT_EQ(record[2], 1);
    EXPECT_EQ(record[7], '6');
    EXPECT_EQ(record[8], 0);
    EXPECT_EQ(record[9], '1');
    EXPECT_EQ(record[16], 'G');
    EXPECT_EQ(record[24], 250);
    EXPECT_EQ(record[32], 0xC0);  // sign and exponent of -2.0
    EXPECT_EQ(record[33], 0x05);
    EXPECT_EQ(record[37], 2);
    GsbuConfig back = DecodeGsbuCnf(record);
    EXPECT_EQ(back.port, "COM16");
    EXPECT_EQ(back.speed, "19200");
    EXPECT_EQ(back.model, "GBV-116");
    EXPECT_EQ(back.rate, 250);
    EXPECT_EQ(back.timeCorrection, -2.0);
    EXPECT_EQ(back.flags, 0x05u);
    EXPECT_EQ(back.fullScale, 2);
    EXPECT_EQ(GsbuDeviceName(back), "GBV-116 at COM16");
}

// Encodes the configuration into the caller's buffer and opens the form on it. The buffer must
// have room for kGsbuCnfSize bytes, and its former content is overwritten.
Form EditorOn(const GsbuConfig& c, uint8_t* record) {
    EncodeGsbuCnf(c, record);
    return GsbuEditorForm(record);
}

TEST(GsbuEditor, FullScaleFollowsTheModelAndTheClockOptionsExcludeEachOther) {
    uint8_t record[kGsbuCnfSize];
    GsbuConfig c;
    // Index 2 is outside the one-entry list of the default model, but it stays remembered and is
    // used once a model with a longer list is chosen.
    c.fullScale = 2;
    Form form = EditorOn(c, record);
    EXPECT_EQ(form.title, " Device configuration");
    EXPECT_EQ(form.Value("heading"), "GeoSIG Ltd. - GSBU Recorders");
    EXPECT_EQ(form.Find("model")->choices,
              (std::vector<std::string>{"GBD-318", "GBV-116", "GBV-316", "GSR-18", "GSR-24"}));
    EXPECT_EQ(form.Find("port")->choices.back(), "COM16");
    FormField* scale = form.Find("fullscale");
    // The default model has a single full scale, so there is nothing to choose and the field is
    // disabled. The escape in the text is the plus-minus sign.
    EXPECT_EQ(scale->choices, std::vector<std::string>{"\u00b12.5"});
    EXPECT_FALSE(scale->enabled);
    form.Set("model", "GSR-24");
    // Looked up again after the model was set, instead of relying on the pointer obtained before
    // the change.
    scale = form.Find("fullscale");
    // The stored index counts in the list of three texts, 2.5, 5 and 20, so 2 means 20. In this
    // shorter list the same text is at position 1; the match is by meaning, not by position.
    EXPECT_EQ(scale->choices, (std::vector<std::string>{"\u00b15", "\u00b120"}));
    EXPECT_TRUE(scale->enabled);
    EXPECT_EQ(scale->value, "\u00b120") << "the stored index is selected when the list has it";

    // The default configuration has this option on, so ticking the other one has something to
    // clear.
    EXPECT_TRUE(form.Checked("syncclock"));
    form.Set("pcclock", "1");
    EXPECT_FALSE(form.Checked("syncclock"));
    form.Set("syncclock", "1");
    EXPECT_FALSE(form.Checked("pcclock"));
}

TEST(GsbuEditor, OkChecksTheRateAgainstTheModelThenTheCorrection) {
    struct Case {
        const char* model;
        const char* rate;
        const char* message;  // null: accepted
    } cases[] = {
        {"GBV-316", "250", "Selected device supports 25,50,100 and 200 sps only"},
        {"GBD-318", "250", "Selected device supports 25,50,100 and 200 sps only"},
        {"GSR-18", "50", "Selected device supports 100, 200 and 250 sps only"},
        {"GSR-24", "25", "Selected device supports 50, 100 and 200 sps only"},
        {"GSR-24", "250", "Selected device supports 50, 100 and 200 sps only"},
        {"GSR-18", "250", nullptr},
        {"GBV-116", "25", nullptr},
        {"GSR-24", "50", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.model) + " " + k.rate);
        uint8_t record[kGsbuCnfSize];
        // Each case gets a new form with default values, so a model or rate from the case before
        // cannot influence the result.
        Form form = EditorOn(GsbuConfig{}, record);
        form.Set("model", k.model);
        form.Set("rate", k.rate);
        FormRefusal refusal;
        // The null message doubles as the expected result: Accept must return true exactly for the
        // rows without one.
        EXPECT_EQ(form.Accept(refusal), k.message == nullptr);
        if (k.message) {
            EXPECT_EQ(refusal.message, k.message);
            EXPECT_EQ(refusal.caption, "Incorrect sampling rate");
            EXPECT_EQ(refusal.focusField, "rate");
        }
    }
    uint8_t record[kGsbuCnfSize];
    Form form = EditorOn(GsbuConfig{}, record);
    // Model and rate keep their defaults, which pass the rate check, so the refusal comes from the
    // correction.
    form.Set("correction", "soon");
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.message, "The time correction value is missing or invalid.\n");
    EXPECT_EQ(refusal.focusField, "correction");
}

TEST(GsbuEditor, StoringSetsTheFlagsAndTheChannelsOfTheModel) {
    uint8_t record[kGsbuCnfSize];
    Form form = EditorOn(GsbuConfig{}, record);
    std::string error;
    ASSERT_TRUE(ApplyAssignments(form,
                                 {"model=GBV-116", "rate=50", "port=COM3", "speed=9600", "protection=CRC32",
                                  "pcclock=1", "correction=0.25"},
                                 error))
        << error;
    FormRefusal refusal;
    ASSERT_TRUE(form.Accept(refusal)) << refusal.message;
    GsbuStoreForm(form, record);
    GsbuConfig c = DecodeGsbuCnf(record);
    // The channel count is not among the assignments; storing derives it from the model, 1 for
    // GBV-116 and 3 for GSR-24 further down.
    EXPECT_EQ(c.channels, 1);
    EXPECT_EQ(c.model, "GBV-116");
    EXPECT_EQ(c.rate, 50);
    EXPECT_EQ(c.port, "COM3");
    EXPECT_EQ(c.speed, "9600");
    // Ticking pcclock cleared the syncclock option that is on by default, so kGsbuSyncClock is
    // absent here.
    EXPECT_EQ(c.flags, kGsbuCrc32 | kGsbuPcClockTagging);
    EXPECT_EQ(c.timeCorrection, 0.25);
    EXPECT_EQ(c.fullScale, 0);

    // Here choices are given by position. For GSR-24, fullscale=1 is the second entry of its two,
    // plus-minus 20, and protection=0 is the entry without CRC32. Ticking syncclock clears pcclock
    // again.
    ASSERT_TRUE(ApplyAssignments(form, {"model=GSR-24", "fullscale=1", "protection=0", "syncclock=1"}, error)) << error;
    GsbuStoreForm(form, record);
    c = DecodeGsbuCnf(record);
    EXPECT_EQ(c.channels, 3);
    EXPECT_EQ(c.fullScale, 2) << "the position of the text in the list of all three";
    // The record still held the CRC32 and PC clock flags from the first store, so equality shows
    // that storing replaces the flags and does not add to them.
    EXPECT_EQ(c.flags, kGsbuSyncClock);
    // Speed and correction were not assigned the second time and keep the 9600 and 0.25 set
    // before.
    EXPECT_EQ(GsbuSettingsLines(c), (std::vector<std::string>{": Time Correction=0.250", ": Synchronize system clock=TRUE",
                                                             ": Communication speed=9600 baud",
                                                             ": Use system clock for time tagging=FALSE"}));
}

}  // namespace
}  // namespace tremora
