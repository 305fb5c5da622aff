/*
 * Drives the channel dialogs as data, without a user interface: a test sets fields by name on a
 * Form, presses OK through Accept, and looks either at the refusal or at the ChannelConfig that
 * ReadChannelForm fills. A table of settings covers the refusals and their order, a second test
 * follows accepted values into the record, and a third looks at the form for an existing channel.
 * Forms are built anew for each case, so no state passes from one to the next.
 */
#include "channels/channel_editor.h"

#include <gtest/gtest.h>

namespace tremora {
namespace {

// The number is the device's channel count and decides how many items deviceChannel offers: four
// for the first entry, three for the second. The first entry is also the one a new form selects.
const std::vector<DeviceChoice> kDevices = {{"Internal Wave-Generator", 4}, {"DM24 at COM2", 3}};

// Both strings stay empty when the form was accepted, which is how the table states that no
// refusal is expected.
struct Refused {
    std::string message;
    std::string focus;
};

// Applies the settings in order (name, value) and presses OK.
Refused Press(Form form, const std::vector<std::pair<std::string, std::string>>& settings) {
    // Set has to succeed even for text that OK refuses later, such as "abc" for a frequency: the
    // form stores it and only Accept judges it. That also holds for filterLow while filtering is
    // off.
    for (const auto& [id, value] : settings) EXPECT_TRUE(form.Set(id, value)) << id;
    FormRefusal refusal;
    if (form.Accept(refusal)) return {};
    // The refusals share one caption, so it is checked here and not carried in the table.
    EXPECT_EQ(refusal.caption, "Tremora message");
    return {refusal.message, refusal.focusField};
}

// Some cases hold two bad values to pin the order of the checks. A bad number wins over an empty
// station, a bad filter value over a bad detector value, and text that is no number in
// detriggerRatio over a zero in sta, although sta was set first.
TEST(ChannelEditor, ChecksRunInOrderAndFocusTheOffendingField) {
    const std::string number = "The channel number is invalid.\nEnter the next free channel-number,\n"
                               "or the number of a channel that already exist.";
    const std::string empty = "The field is empty.\nPlease enter a value.";
    const std::string invalid = "No or invalid value entered.\nPlease enter a valid value.";
    const std::string order = "The 'FilterHigh' value must be\ngreater than the 'FilterLow' value.";
    const std::string negative = "The filterparameters can not be negative.";
    const std::string zero = "Value must be greater than zero, please correct.";
    // Settings are applied in the order given, on top of the form's defaults; fields not named
    // keep those defaults and have to pass as well.
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        std::string message, focus;
    } cases[] = {
        {{{"station", "ABC"}}, "", ""},
        {{{"station", "ABC"}, {"number", "1"}}, "", ""},
        {{{"station", "ABC"}, {"number", "0"}}, number, "number"},
        {{{"station", "ABC"}, {"number", "5"}}, number, "number"},  // channels 1 to 3 exist: 1 to 4
        {{{"station", "ABC"}, {"number", "x"}}, number, "number"},
        {{{"station", ""}, {"number", "9"}}, number, "number"},
        {{{"station", "   "}}, empty, "station"},
        {{{"station", "A"}, {"filter", "1"}, {"filterLow", "abc"}}, invalid, "filterLow"},
        {{{"station", "A"}, {"filter", "1"}, {"filterHigh", ""}}, invalid, "filterHigh"},
        {{{"station", "A"}, {"filter", "1"}, {"filterLow", "8"}, {"filterHigh", "3"}}, order, "filterHigh"},
        {{{"station", "A"}, {"filter", "1"}, {"filterLow", "5"}, {"filterHigh", "5"}}, order, "filterHigh"},
        {{{"station", "A"}, {"filter", "1"}, {"filterLow", "-1"}, {"filterHigh", "5"}}, negative, "filterLow"},
        {{{"station", "A"}, {"filter", "1"}, {"filterLow", "0"}, {"filterHigh", "5"}}, "", ""},
        {{{"station", "A"}, {"filterLow", "abc"}}, "", ""},  // not checked while filtering is off
        {{{"station", "A"}, {"trigger", "1"}, {"sta", "0"}}, zero, "sta"},
        {{{"station", "A"}, {"trigger", "1"}, {"sta", "0"}, {"detriggerRatio", "x"}}, invalid, "detriggerRatio"},
        {{{"station", "A"}, {"trigger", "1"}, {"lta", "-2"}}, zero, "lta"},
        {{{"station", "A"}, {"trigger", "1"}, {"triggerRatio", "nan"}}, invalid, "triggerRatio"},
        {{{"station", "A"}, {"sta", "0"}}, "", ""},  // not checked while the detector is off
        {{{"station", "A"}, {"filter", "1"}, {"filterLow", "x"}, {"trigger", "1"}, {"sta", "0"}}, invalid, "filterLow"},
    };
    for (const Case& k : cases) {
        // The 4 is the next free channel number and the form starts with it, so a case that leaves
        // the number alone passes that check.
        Refused r = Press(AddChannelForm(ChannelConfig{}, 4, kDevices), k.settings);
        // The last setting names the case in a failure message. Each case therefore needs at least
        // one setting, since back() on an empty vector is undefined.
        std::string what = k.settings.back().first + "=" + k.settings.back().second;
        EXPECT_EQ(r.message, k.message) << what;
        EXPECT_EQ(r.focus, k.focus) << what;
    }
}

TEST(ChannelEditor, AcceptedValuesFillTheRecord) {
    Form form = AddChannelForm(ChannelConfig{}, 4, kDevices);
    EXPECT_EQ(form.Value("number"), "4");
    EXPECT_EQ(form.Value("component"), "A  E");
    EXPECT_EQ(form.Value("filterLow"), "3.00");
    EXPECT_EQ(form.Value("lta"), "200.00");
    EXPECT_EQ(form.Value("memory"), "5");
    EXPECT_EQ(form.Find("component")->choices.size(), 47u);
    // These fields follow their check boxes, which are off in a default record. Setting filter to
    // 1 further down enables filterLow without another call.
    EXPECT_FALSE(form.Find("filterLow")->enabled);
    EXPECT_FALSE(form.Find("recordFiltered")->enabled);
    EXPECT_FALSE(form.Find("sta")->enabled);
    EXPECT_EQ(form.Value("device"), "Internal Wave-Generator");
    EXPECT_EQ(form.Find("deviceChannel")->choices.size(), 4u);

    // Choosing a device rebuilds the list of inputs at once, here from four items to three, so the
    // device is set before the input.
    form.Set("device", "DM24 at COM2");
    EXPECT_EQ(form.Find("deviceChannel")->choices,
              (std::vector<std::string>{"Physical channel 1", "Physical channel 2", "Physical channel 3"}));
    for (auto [id, value] : std::vector<std::pair<std::string, std::string>>{
             {"number", "2"}, {"station", " BR NZ "}, {"component", "BH Z"}, {"filter", "1"},
             {"filterLow", "0.5"}, {"filterHigh", "12.5"}, {"recordFiltered", "1"}, {"ringBuffer", "0"},
             {"memory", "4"}, {"trigger", "1"}, {"sta", "0.8"}, {"lta", "60"}, {"triggerRatio", "4"},
             {"detriggerRatio", "2"}, {"deviceChannel", "Physical channel 3"}})
        ASSERT_TRUE(form.Set(id, value)) << id;
    EXPECT_TRUE(form.Find("filterLow")->enabled);
    FormRefusal refusal;
    ASSERT_TRUE(form.Accept(refusal)) << refusal.message;

    ChannelConfig c;
    unsigned number = 0;
    ReadChannelForm(form, c, &number);
    EXPECT_EQ(number, 2u);
    // Blanks are dropped from the station code inside as well as at the ends, " BR NZ " giving
    // "BRNZ", while the component keeps its inner blank.
    EXPECT_EQ(c.station, "BRNZ");
    EXPECT_EQ(c.component, "BH Z");
    EXPECT_EQ(c.filterEnabled, 1u);
    EXPECT_FLOAT_EQ(c.filterLow, 0.5f);
    EXPECT_FLOAT_EQ(c.filterHigh, 12.5f);
    EXPECT_EQ(c.recordFiltered, 1u);
    EXPECT_EQ(c.ringBufferEnabled, 0u);
    EXPECT_EQ(c.memoryMinutes, 4);
    EXPECT_EQ(c.triggerEnabled, 1u);
    EXPECT_FLOAT_EQ(c.staLength, 0.8f);
    EXPECT_FLOAT_EQ(c.ltaLength, 60.0f);
    EXPECT_FLOAT_EQ(c.triggerRatio, 4.0f);
    EXPECT_FLOAT_EQ(c.detriggerRatio, 2.0f);
    EXPECT_EQ(c.deviceName, "DM24 at COM2");
    // The text of the chosen item becomes a number counted from one: "Physical channel 3" is
    // stored as 3.
    EXPECT_EQ(c.deviceChannel, 3);
}

// Find returns null for a field the form does not have, so code that handles both forms has to
// test the pointer before using it.
TEST(ChannelEditor, ModifyShowsTheRecordWithoutTheAddOnlyFields) {
    ChannelConfig c;
    c.station = "XYZ";
    c.component = "S  T";
    // Differs from the 5 a new channel starts with, so the later check proves that the value came
    // from the record.
    c.memoryMinutes = 13;
    c.triggerEnabled = 1;
    Form form = ModifyChannelForm(c);
    EXPECT_EQ(form.title, "Modify channel");
    for (const char* id : {"number", "ringBuffer", "device", "deviceChannel"}) EXPECT_EQ(form.Find(id), nullptr) << id;
    EXPECT_EQ(form.Value("station"), "XYZ");
    EXPECT_EQ(form.Value("component"), "S  T");
    EXPECT_EQ(form.Value("memory"), "13");
    // The enabled state is worked out when the form is built: triggerEnabled is 1 in the record,
    // so sta is open for input before any Set.
    EXPECT_TRUE(form.Find("sta")->enabled);
}

}  // namespace
}  // namespace tremora
