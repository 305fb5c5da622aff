// The K2 device.cnf record and editor.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/framework/device_types.h"
#include "devices/k2/k2.h"

namespace tremora {
namespace {

TEST(K2Cnf, FieldsSitAtTheirOffsetsAndRoundTrip) {
    uint8_t record[kK2CnfSize];
    K2Config c;
    c.channels = 12;
    c.port = "COM10";
    c.speed = "57600";
    c.timeCorrection = -0.5;
    c.synchronize = 1;
    EncodeK2Cnf(c, record);
    EXPECT_EQ(record[2], 12);
    EXPECT_EQ(record[7], '0');
    EXPECT_EQ(record[9], '5');
    EXPECT_EQ(record[23], 0xBF);  // sign and exponent of -0.5
    EXPECT_EQ(record[24], 1);
    K2Config back = DecodeK2Cnf(record);
    EXPECT_EQ(back.port, "COM10");
    EXPECT_EQ(back.speed, "57600");
    EXPECT_EQ(back.timeCorrection, -0.5);
    EXPECT_EQ(back.synchronize, 1u);
    EXPECT_EQ(K2DeviceName(back), "K2 at COM10");
    EXPECT_EQ(K2SettingsLines(back),
              (std::vector<std::string>{": Communication speed=57600", ": Time correction=-0.500"}));
}

TEST(K2Editor, ListsSelectTheConfigurationAndOkStoresIt) {
    uint8_t record[kK2CnfSize];
    K2Defaults(record);
    Form form = K2EditorForm(record);
    EXPECT_EQ(form.Value("heading"), "Kinemetrics - K2");
    EXPECT_EQ(form.Value("channels"), "4");
    EXPECT_EQ(form.Find("channels")->choices.size(), 12u);
    EXPECT_EQ(form.Find("speed")->choices, (std::vector<std::string>{"9600", "19200", "38400", "57600"}));
    EXPECT_EQ(form.Find("port")->choices.size(), 16u);
    std::string error;
    // Assigning a text that is no number succeeds; only Accept looks at the value, and it names
    // the field to return to.
    ASSERT_TRUE(ApplyAssignments(form, {"correction=x"}, error)) << error;
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.message, "The time correction value is missing or invalid.\n");
    EXPECT_EQ(refusal.focusField, "correction");
    ASSERT_TRUE(ApplyAssignments(form, {"correction=1.25", "channels=12", "port=COM2", "speed=9600", "synchronize=1"},
                                 error))
        << error;
    // The same form is accepted once the value is mended, so an earlier refusal leaves nothing
    // behind.
    ASSERT_TRUE(form.Accept(refusal)) << refusal.message;
    K2StoreForm(form, record);
    K2Config c = DecodeK2Cnf(record);
    EXPECT_EQ(c.channels, 12);
    EXPECT_EQ(c.port, "COM2");
    EXPECT_EQ(c.speed, "9600");
    EXPECT_EQ(c.timeCorrection, 1.25);
    EXPECT_EQ(c.synchronize, 1u);
}

}  // namespace
}  // namespace tremora
