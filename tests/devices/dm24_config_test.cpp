// The CMG-DM24 device.cnf record and editor.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/dm24/dm24.h"
#include "devices/framework/device_types.h"

namespace tremora {
namespace {

// Turns a device configuration into its fixed-size byte record and back, and drives the editor
// form that works on the same record. The first test sets fields, encodes them, checks single
// bytes and then decodes. The second starts from the default record, opens a form on it, and goes
// through refusals and corrections; only after an accepted form is Dm24StoreForm called, and the
// record is then decoded to see what was kept.
TEST(Dm24Cnf, FieldsSitAtTheirOffsetsAndRoundTrip) {
    uint8_t record[kDm24CnfSize];
    Dm24Config c;
    c.channels = 6;
    c.rate = 200;
    c.serial = "3A7B";
    c.tails[5] = "X9";
    c.port = "COM12";
    c.speed = "115200";
    c.stopBits = 2;
    c.synchronize = 0x01020304;
    EncodeDm24Cnf(c, record);
    EXPECT_EQ(record[3], 200);
    EXPECT_EQ(record[4], '3');
    EXPECT_EQ(record[8], 0);
    EXPECT_EQ(record[24], 'X');
    EXPECT_EQ(record[27], 'C');
    EXPECT_EQ(record[33], '1');
    EXPECT_EQ(record[38], '0');
    EXPECT_EQ(record[40], 2);
    // The four bytes at 41 to 44 hold synchronize with the lowest byte first, so 0x01020304 puts
    // 0x04 at 41 and 0x01 at 44.
    EXPECT_EQ(record[41], 0x04);
    EXPECT_EQ(record[44], 0x01);
    Dm24Config back = DecodeDm24Cnf(record);
    EXPECT_EQ(back.serial, "3A7B");
    EXPECT_EQ(back.tails[5], "X9");
    // tails[0] was not set above, so this is the default that Dm24Config starts with, carried
    // through the record.
    EXPECT_EQ(back.tails[0], "Z2");
    EXPECT_EQ(back.port, "COM12");
    EXPECT_EQ(back.speed, "115200");
    EXPECT_EQ(back.stopBits, 2);
    EXPECT_EQ(back.synchronize, 0x01020304u);
    EXPECT_EQ(Dm24DeviceName(back), "CMG DM24 at COM12");
    // With three channels the settings text lists three stream IDs, though the configuration still
    // holds six tails. Any nonzero synchronize, here 0x01020304, reads as TRUE.
    back.channels = 3;
    EXPECT_EQ(Dm24SettingsLines(back),
              (std::vector<std::string>{": Communication speed=115200baud, 2 stop bits.", ": Synchronize system clock=TRUE",
                                        ": Stream ID for channel 1=\"Z2\".", ": Stream ID for channel 2=\"N2\".",
                                        ": Stream ID for channel 3=\"E2\"."}));
}

TEST(Dm24Editor, TheSerialAndTheTailsOfTheEnabledChannelsAreChecked) {
    uint8_t record[kDm24CnfSize];
    Dm24Defaults(record);
    Form form = Dm24EditorForm(record);
    EXPECT_EQ(form.Value("heading"), "Guralp - CMG DM24");
    EXPECT_FALSE(form.Find("tail4")->enabled);
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.message,
              "The serialnumber for the digitizer is missing or invalid. \nUse the Scream program to find the correct "
              "serialnumber. \n");
    EXPECT_EQ(refusal.focusField, "serial");

    std::string error;
    ASSERT_TRUE(ApplyAssignments(form, {"serial=T001", "tail2=N", "tail3=E"}, error)) << error;
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.message,
              "Please enter the last 2 characters of a Stream-ID. \nUse the Scream program to find the Stream-IDs. \n");
    EXPECT_EQ(refusal.focusField, "tail2") << "the lowest-numbered wrong channel";

    ASSERT_TRUE(ApplyAssignments(form, {"tail2=N2", "tail3=E2"}, error)) << error;
    form.Find("tail5")->value = "";  // not checked with three channels
    EXPECT_TRUE(form.Accept(refusal)) << refusal.message;
    // Six channels bring the emptied tail5 under the check. tail4 still has its default and
    // passes, so the focus lands on tail5.
    ASSERT_TRUE(ApplyAssignments(form, {"channels=6"}, error)) << error;
    EXPECT_TRUE(form.Find("tail4")->enabled);
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.focusField, "tail5");

    ASSERT_TRUE(ApplyAssignments(form, {"tail5=z9", "rate=40", "speed=38400", "stopbits=2", "synchronize=1", "port=COM4"},
                                 error))
        << error;
    ASSERT_TRUE(form.Accept(refusal)) << refusal.message;
    Dm24StoreForm(form, record);
    Dm24Config c = DecodeDm24Cnf(record);
    EXPECT_EQ(c.serial, "T001");
    EXPECT_EQ(c.channels, 6);
    EXPECT_EQ(c.rate, 40);
    // Form fields count channels from 1 and the array from 0, so tail5 is tails[4]. The lower-case
    // letter is stored as typed.
    EXPECT_EQ(c.tails[4], "z9");
    EXPECT_EQ(c.speed, "38400");
    EXPECT_EQ(c.stopBits, 2);
    EXPECT_EQ(c.synchronize, 1u);
    EXPECT_EQ(c.port, "COM4");
}

}  // namespace
}  // namespace tremora
