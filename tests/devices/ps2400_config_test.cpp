// The PS2400 device.cnf record and editor.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/framework/device_types.h"
#include "devices/ps2400/ps2400.h"

namespace tremora {
namespace {

TEST(Ps2400Cnf, FieldsSitAtTheirOffsetsAndRoundTrip) {
    uint8_t record[kPs2400CnfSize];
    Ps2400Config c;
    c.port = "COM12";
    c.speed = "115200";
    c.rate = 250;
    c.bytesPerSample = 4;
    c.timeCorrection = -2.0;
    c.useSystemClock = 1;
    c.syncClock = 1;
    EncodePs2400Cnf(c, record);
    EXPECT_EQ(std::memcmp(record + 9, "115200\0", 7), 0) << "the speed fills its seven bytes";
    EXPECT_EQ(record[16], 250);
    EXPECT_EQ(record[17], 4);
    EXPECT_EQ(record[25], 0xC0);  // sign and exponent of -2.0
    EXPECT_EQ(record[26], 1);
    EXPECT_EQ(record[30], 1);
    Ps2400Config back = DecodePs2400Cnf(record);
    EXPECT_EQ(back.port, "COM12");
    EXPECT_EQ(back.speed, "115200");
    EXPECT_EQ(back.rate, 250);
    EXPECT_EQ(back.bytesPerSample, 4);
    EXPECT_EQ(back.timeCorrection, -2.0);
    EXPECT_EQ(back.useSystemClock, 1u);
    EXPECT_EQ(back.syncClock, 1u);
    EXPECT_EQ(Ps2400DeviceName(back), "PS2400 at COM12");
    EXPECT_EQ(Ps2400SettingsLines(back),
              (std::vector<std::string>{": Communication speed=115200", ": Nr of bytes pr sample=4",
                                        ": Time correction=-2.000", ": synchronize system clock=TRUE",
                                        ": Use system clock for time tagging=TRUE"}));
}

TEST(Ps2400Editor, FieldsChecksAndStoring) {
    uint8_t record[kPs2400CnfSize];
    Ps2400Defaults(record);
    Form form = Ps2400EditorForm(record);
    EXPECT_EQ(form.title, " Device configuration");
    EXPECT_EQ(form.Value("heading"), "Earth Data Ltd - PS2400");
    EXPECT_EQ(form.Find("speed")->choices, (std::vector<std::string>{"9600", "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(form.Find("rate")->choices,
              (std::vector<std::string>{"25", "50", "75", "100", "125", "150", "200", "250"}));
    EXPECT_EQ(form.Find("bytes")->choices, (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(form.Value("rate"), "75");
    EXPECT_FALSE(form.Checked("syncclock"));

    // The form takes any text here. Accept is what refuses it, with a message and the name of the
    // field to go back to.
    form.Set("correction", "x");
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.message, "The time correction value is missing or invalid.\n");
    EXPECT_EQ(refusal.focusField, "correction");

    std::string error;
    ASSERT_TRUE(ApplyAssignments(form,
                                 {"port=COM2", "speed=57600", "rate=200", "bytes=4", "correction=0.5", "syncclock=1",
                                  "systemclock=1"},
                                 error))
        << error;
    // Having been refused once does not keep the form from being accepted with a good value.
    ASSERT_TRUE(form.Accept(refusal));
    Ps2400StoreForm(form, record);
    Ps2400Config c = DecodePs2400Cnf(record);
    EXPECT_EQ(c.port, "COM2");
    EXPECT_EQ(c.speed, "57600");
    EXPECT_EQ(c.rate, 200);
    EXPECT_EQ(c.bytesPerSample, 4);
    EXPECT_EQ(c.timeCorrection, 0.5);
    EXPECT_EQ(c.syncClock, 1u);
    EXPECT_EQ(c.useSystemClock, 1u);
    // The channel count was not among the assignments, so the 3 from the defaults must survive the
    // storing.
    EXPECT_EQ(c.channels, 3);
}

}  // namespace
}  // namespace tremora
