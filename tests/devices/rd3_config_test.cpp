// The RD3/RD6 device.cnf record and editor.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/framework/device_types.h"
#include "devices/rd3/rd3.h"

namespace tremora {
namespace {

TEST(Rd3Cnf, FieldsSitAtTheirOffsetsAndRoundTrip) {
    uint8_t record[kRd3CnfSize];
    Rd3Config c;
    c.channels = 6;
    c.port = "COM10";
    c.speed = "38400";
    c.outputFormat = 4;
    c.rate = 300;
    c.timeCorrection = -2.0;
    EncodeRd3Cnf(c, record);
    EXPECT_EQ(record[15], 4);
    EXPECT_EQ(record[16], 300 & 0xFF);
    EXPECT_EQ(record[17], 1);
    EXPECT_EQ(record[25], 0xC0);  // sign and exponent of -2.0
    Rd3Config back = DecodeRd3Cnf(record);
    EXPECT_EQ(back.channels, 6);
    EXPECT_EQ(back.port, "COM10");
    EXPECT_EQ(back.speed, "38400");
    EXPECT_EQ(back.outputFormat, 4);
    EXPECT_EQ(back.rate, 300);
    EXPECT_EQ(back.timeCorrection, -2.0);
    EXPECT_EQ(Rd3DeviceName(back), "NMRD6 at COM10");
    EXPECT_EQ(Rd3DeviceName(Rd3Config{}), "NMRD3 at COM2");
    EXPECT_EQ(Rd3SettingsLines(back), (std::vector<std::string>{": Communication speed=38400", ": Output format type=4",
                                                               ": Time correction=-2.000"}));
}

TEST(Rd3Editor, TheSampleRateIsCheckedBeforeTheCorrection) {
    uint8_t record[kRd3CnfSize];
    Rd3Defaults(record);
    Form form = Rd3EditorForm(record);
    EXPECT_EQ(form.Value("heading"), "Nanometrics - RD3 / RD6, software rev 3/5.");
    EXPECT_EQ(form.Find("speed")->choices, (std::vector<std::string>{"9600", "14400", "19200", "38400"}));
    EXPECT_EQ(form.Value("format"), "3 (no filter)");
    EXPECT_EQ(form.Value("rate"), "50");
    EXPECT_EQ(form.Find("rules")->group, " Device preconfiguration");
    // This bad correction stays in the form during the whole loop, so a refusal that names the
    // rate proves that the rate is checked first.
    form.Set("correction", "x");
    for (const char* rate : {"", "fast", "0", "1001"}) {
        form.Set("rate", rate);
        FormRefusal refusal;
        EXPECT_FALSE(form.Accept(refusal));
        EXPECT_EQ(refusal.message, "The sample rate value is missing or invalid.\n") << rate;
        EXPECT_EQ(refusal.focusField, "rate");
    }
    // With a valid rate the check gets as far as the correction, which still holds "x".
    form.Set("rate", "100");
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.message, "The time correction value is missing or invalid.\n");

    std::string error;
    // The rate is not assigned here, so the 100 set above must survive into the record.
    ASSERT_TRUE(ApplyAssignments(form, {"model=RD6", "port=COM3", "speed=19200", "format=0", "correction=0.1"}, error))
        << error;
    ASSERT_TRUE(form.Accept(refusal));
    Rd3StoreForm(form, record);
    Rd3Config c = DecodeRd3Cnf(record);
    EXPECT_EQ(c.channels, 6);
    EXPECT_EQ(c.port, "COM3");
    EXPECT_EQ(c.speed, "19200");
    // The assignment format=0 is stored as output format 1.
    EXPECT_EQ(c.outputFormat, 1);
    EXPECT_EQ(c.rate, 100);
    EXPECT_DOUBLE_EQ(c.timeCorrection, 0.1);
}

}  // namespace
}  // namespace tremora
