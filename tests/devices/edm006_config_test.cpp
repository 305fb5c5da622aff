// The EDM006 device.cnf record and editor.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/edm006/edm006.h"
#include "devices/framework/device_types.h"

namespace tremora {
namespace {

// Checks the configuration record at byte level, the sample rate derived from it, and the editor
// form that reads and writes it. The record is the link between the parts: the form is opened on
// it, edited, accepted, stored back into it, and then decoded for comparison.
TEST(Edm006Cnf, FieldsSitAtTheirOffsetsAndRoundTrip) {
    uint8_t record[kEdm006CnfSize];
    Edm006Config c;
    c.channels = 1;
    c.port = "COM16";
    c.timeCorrection = -2.0;
    EncodeEdm006Cnf(c, record);
    EXPECT_EQ(record[2], 1);
    // The port text starts at offset 3, so the last character of "COM16" is at 7 and its closing
    // zero at 8.
    EXPECT_EQ(record[7], '6');
    EXPECT_EQ(record[8], 0);
    // The eight bytes of the double lie lowest first from 9 to 16, which puts the sign and
    // exponent last.
    EXPECT_EQ(record[16], 0xC0);  // sign and exponent of -2.0
    Edm006Config back = DecodeEdm006Cnf(record);
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(back.port, "COM16");
    EXPECT_EQ(back.timeCorrection, -2.0);
    EXPECT_EQ(Edm006DeviceName(back), "EDM006 at COM16");
    // A single channel is sampled at 225 sps, three times the 75 sps of the default configuration.
    EXPECT_EQ(Edm006SampleRate(back), 225);
    EXPECT_EQ(Edm006SampleRate(Edm006Config{}), 75);
}

TEST(Edm006Editor, FieldsChecksAndStoring) {
    uint8_t record[kEdm006CnfSize];
    Edm006Defaults(record);
    Form form = Edm006EditorForm(record);
    EXPECT_EQ(form.title, " Device configuration");
    EXPECT_EQ(form.Value("heading"), "Earth Data Ltd - EDM006");
    EXPECT_EQ(form.Find("port")->label, "Device is connected to");
    EXPECT_EQ(form.Find("port")->choices.size(), 16u);
    EXPECT_EQ(form.Find("channels")->choices, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(form.Find("channels")->labelAfter, "channel(s).");
    EXPECT_EQ(form.Value("correction"), "0.000");

    form.Set("correction", "later");
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.message, "The time correction value is missing or invalid.\n");
    EXPECT_EQ(refusal.focusField, "correction");

    std::string error;
    // The new correction also replaces the text that was refused above, so the next Accept can
    // succeed.
    ASSERT_TRUE(ApplyAssignments(form, {"port=COM4", "channels=1", "correction=1.5"}, error)) << error;
    ASSERT_TRUE(form.Accept(refusal));
    Edm006StoreForm(form, record);
    Edm006Config c = DecodeEdm006Cnf(record);
    EXPECT_EQ(c.port, "COM4");
    EXPECT_EQ(c.channels, 1);
    EXPECT_EQ(c.timeCorrection, 1.5);
    EXPECT_EQ(Edm006SettingsLines(c), std::vector<std::string>{": Time Correction=1.500"});
}

}  // namespace
}  // namespace tremora
