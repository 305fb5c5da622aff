// The HRD24 device.cnf record and editor.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/framework/device_types.h"
#include "devices/hrd24/hrd24.h"

namespace tremora {
namespace {

TEST(Hrd24Cnf, FieldsSitAtTheirOffsetsAndRoundTrip) {
    uint8_t record[kHrd24CnfSize];
    Hrd24Config c;
    c.channels = 6;
    c.port = "COM16";
    c.speed = "38400";
    c.rate = 250;
    c.bundles = 27;
    c.timeCorrection = -2.0;
    EncodeHrd24Cnf(c, record);
    EXPECT_EQ(record[15], 250);
    EXPECT_EQ(record[16], 27);
    EXPECT_EQ(record[24], 0xC0);  // sign and exponent of -2.0
    Hrd24Config back = DecodeHrd24Cnf(record);
    EXPECT_EQ(back.channels, 6);
    EXPECT_EQ(back.port, "COM16");
    EXPECT_EQ(back.speed, "38400");
    EXPECT_EQ(back.rate, 250);
    EXPECT_EQ(back.bundles, 27);
    EXPECT_EQ(back.timeCorrection, -2.0);
    EXPECT_EQ(Hrd24DeviceName(back), "HRD24 at COM16");
    EXPECT_EQ(Hrd24SettingsLines(back), (std::vector<std::string>{": Communication speed=38400",
                                                                 ": Bundles pr. packet=27", ": Time correction=-2.000"}));
}

TEST(Hrd24Editor, FieldsChecksAndStoring) {
    uint8_t record[kHrd24CnfSize];
    Hrd24Defaults(record);
    Form form = Hrd24EditorForm(record);
    EXPECT_EQ(form.Value("heading"), "Nanometrics inc - HRD24");
    EXPECT_EQ(form.Find("speed")->choices, (std::vector<std::string>{"9600", "19200", "38400"}));
    EXPECT_EQ(form.Find("channels")->choices.size(), 6u);
    EXPECT_EQ(form.Find("rate")->choices,
              (std::vector<std::string>{"10", "20", "40", "50", "80", "100", "125", "200", "250"}));
    const std::vector<std::string>& bundles = form.Find("bundles")->choices;
    // The choices are the odd numbers from 1 to 255, which makes 128 of them.
    EXPECT_EQ(bundles.size(), 128u);
    EXPECT_EQ(bundles.front(), "1");
    EXPECT_EQ(bundles[1], "3");
    EXPECT_EQ(bundles.back(), "255");
    EXPECT_EQ(form.Value("bundles"), "7");
    // Text that is not a number is accepted by Set and refused by Accept, which names the message
    // and the field that should get the focus.
    form.Set("correction", "none");
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.message, "The time correction value is missing or invalid.\n");
    EXPECT_EQ(refusal.focusField, "correction");

    std::string error;
    // The same form is used again after the refusal: the new correction replaces the invalid text,
    // and Accept then passes.
    ASSERT_TRUE(ApplyAssignments(form, {"port=COM2", "speed=38400", "channels=4", "rate=100", "bundles=13",
                                        "correction=-0.25"},
                                 error))
        << error;
    ASSERT_TRUE(form.Accept(refusal));
    // The form is stored after Accept has succeeded, since storing relies on fields that can be
    // read as numbers.
    Hrd24StoreForm(form, record);
    Hrd24Config c = DecodeHrd24Cnf(record);
    EXPECT_EQ(c.port, "COM2");
    EXPECT_EQ(c.speed, "38400");
    EXPECT_EQ(c.channels, 4);
    EXPECT_EQ(c.rate, 100);
    EXPECT_EQ(c.bundles, 13);
    EXPECT_EQ(c.timeCorrection, -0.25);
}

}  // namespace
}  // namespace tremora
