// Every driver's device editor through the device table: its OK checks (the
// message, its caption and the field that gets the focus), its lists and the
// labels that place them, then the rules that belong to one driver alone.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/files.h"
#include "devices/das6402/das6402.h"
#include "devices/dm24/dm24.h"
#include "devices/edm006/edm006.h"
#include "devices/filestream/filestream_config.h"
#include "devices/framework/device_types.h"
#include "devices/gsbu/gsbu.h"
#include "devices/hrd24/hrd24.h"
#include "devices/k2/k2.h"
#include "devices/ps2400/ps2400.h"
#include "devices/rd3/rd3.h"
#include "devices/sadc/sadc.h"
#include "devices/seisad18/seisad18.h"
#include "devices/wavegen/wavegen.h"
#include "tests/support/temp_dir.h"

namespace tremora {
namespace {

using Strings = std::vector<std::string>;

// The editor on the type's defaults, as "Add new device" opens it.
Form DefaultEditor(uint16_t code, std::vector<uint8_t>& record) {
    const DeviceDriver* driver = FindDeviceType(code);
    EXPECT_NE(driver, nullptr);
    // EXPECT_NE only records the failure and the code runs on, and a function that returns a value
    // cannot use ASSERT_NE. This return keeps a null driver from being dereferenced; the caller
    // gets an empty form.
    if (!driver) return Form{};
    // The vector belongs to the caller, so the bytes the form was opened on are still there while
    // the test works with the form.
    record.assign(driver->recordSize, 0);
    driver->defaults(record.data());
    return driver->editorForm(record.data());
}

// Counts from first up to and including last when the step lands on it: Numbers(10, 360, 10) gives
// 36 texts from "10" to "360", Numbers(1, 255, 2) the 128 odd numbers. The step must not be 0, or
// the loop would not end.
Strings Numbers(unsigned first, unsigned last, unsigned step = 1) {
    Strings numbers;
    for (unsigned n = first; n <= last; n += step) numbers.push_back(std::to_string(n));
    return numbers;
}

// COM1 to COM16 in numerical order. The lists are compared as vectors, so the order counts as well
// as the contents: COM2 has to come before COM10.
Strings Ports() {
    Strings ports;
    for (int n = 1; n <= 16; ++n) ports.push_back("COM" + std::to_string(n));
    return ports;
}

// The expected texts are compared whole, so a closing line break or a blank before one is part of
// what is checked.
const char* const kCorrection = "The time correction value is missing or invalid.\n";
const char* const kDm24Serial =
    "The serialnumber for the digitizer is missing or invalid. \nUse the Scream program to find the correct "
    "serialnumber. \n";
const char* const kDm24Stream =
    "Please enter the last 2 characters of a Stream-ID. \nUse the Scream program to find the Stream-IDs. \n";
const char* const kRd3Rate = "The sample rate value is missing or invalid.\n";
// Shared by the GBV-316 and GBD-318 rows. It has no closing line break, unlike the texts above.
const char* const kGsbuRate = "Selected device supports 25,50,100 and 200 sps only";

// A directory that exists everywhere, so that OK creates nothing.
const char* const kSomeDirectory = "directory=/tmp";

// One press of OK: the edits made first, and what the form must answer.
struct CheckCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, as googletest demands.
    const char* name;
    uint16_t code;
    Strings edits;          // applied to the editor on the defaults
    const char* message;    // null: accepted
    // Compared only in rows that have a message, like the caption; an accepted row can leave both
    // out.
    const char* focus = "";
    const char* caption = "Tremora message";
};

// A row with two wrong fields pins the order of the checks: Rd3NoRate has a bad correction and no
// rate, and the rate must be the one reported. The limits are tested from just outside: the file
// stream's slash and 57 'x' make 58 characters, one over the limit, and the RD3 rate is 1001.
// "/dev/null/below" cannot be created because /dev/null is not a directory.
const CheckCase kChecks[] = {
    {"Dm24WithoutSerial", kDm24Type, {}, kDm24Serial, "serial"},
    {"Dm24ShortSerial", kDm24Type, {"serial=T01"}, kDm24Serial, "serial"},
    // The lowest-numbered wrong stream ID gets the focus.
    {"Dm24ShortStreamIds", kDm24Type, {"serial=T001", "tail2=N", "tail3=E"}, kDm24Stream, "tail2"},
    {"Dm24", kDm24Type, {"serial=T001"}, nullptr},

    {"Edm006Correction", kEdm006Type, {"correction=later"}, kCorrection, "correction"},

    {"FileStreamPathTooLong", kFileStreamType, {"directory=/" + std::string(57, 'x')},
     "Path is to long, maximum length is 57 characters.\n", "directory"},
    {"FileStreamPathBelowAFile", kFileStreamType, {"directory=/dev/null/below"}, "Unable to create directory.\n",
     "directory"},
    {"FileStreamNoPath", kFileStreamType, {"directory="}, "Unable to create directory.\n", "directory"},
    {"FileStreamCorrectionNotANumber", kFileStreamType, {kSomeDirectory, "correction=abc"}, kCorrection, "correction"},
    {"FileStreamNoCorrection", kFileStreamType, {kSomeDirectory, "correction="}, kCorrection, "correction"},
    {"FileStreamInfiniteCorrection", kFileStreamType, {kSomeDirectory, "correction=inf"}, kCorrection, "correction"},

    // The rates each model supports; the rate is checked before the correction.
    {"GsbuGbv316At250", kGsbuType, {"model=GBV-316", "rate=250", "correction=x"}, kGsbuRate, "rate",
     "Incorrect sampling rate"},
    {"GsbuGbd318At250", kGsbuType, {"model=GBD-318", "rate=250"}, kGsbuRate, "rate", "Incorrect sampling rate"},
    {"GsbuGsr18At50", kGsbuType, {"model=GSR-18", "rate=50"}, "Selected device supports 100, 200 and 250 sps only",
     "rate", "Incorrect sampling rate"},
    {"GsbuGsr24At25", kGsbuType, {"model=GSR-24", "rate=25"}, "Selected device supports 50, 100 and 200 sps only",
     "rate", "Incorrect sampling rate"},
    {"GsbuGsr24At250", kGsbuType, {"model=GSR-24", "rate=250"}, "Selected device supports 50, 100 and 200 sps only",
     "rate", "Incorrect sampling rate"},
    {"GsbuGsr18At250", kGsbuType, {"model=GSR-18", "rate=250"}, nullptr},
    {"GsbuGbv116At25", kGsbuType, {"model=GBV-116", "rate=25"}, nullptr},
    {"GsbuGsr24At50", kGsbuType, {"model=GSR-24", "rate=50"}, nullptr},
    {"GsbuCorrection", kGsbuType, {"correction=soon"}, kCorrection, "correction"},

    {"Hrd24Correction", kHrd24Type, {"correction=none"}, kCorrection, "correction"},
    {"K2Correction", kK2Type, {"correction=x"}, kCorrection, "correction"},
    {"Ps2400Correction", kPs2400Type, {"correction=x"}, kCorrection, "correction"},

    // The sample rate is checked before the correction.
    {"Rd3NoRate", kRd3Type, {"correction=x", "rate="}, kRd3Rate, "rate"},
    {"Rd3RateNotANumber", kRd3Type, {"correction=x", "rate=fast"}, kRd3Rate, "rate"},
    {"Rd3RateZero", kRd3Type, {"correction=x", "rate=0"}, kRd3Rate, "rate"},
    {"Rd3RateAbove1000", kRd3Type, {"correction=x", "rate=1001"}, kRd3Rate, "rate"},
    {"Rd3Correction", kRd3Type, {"correction=x", "rate=100"}, kCorrection, "correction"},

    {"Sadc24BitsWithFourChannels", kSadcType, {"bits=24bits.", "channels=4"},
     "24-bit devices do not support 4 channels!\n", "channels"},
    {"Sadc24BitsWithThreeChannels", kSadcType, {"bits=24bits.", "channels=3"}, nullptr},
    {"SadcCorrection", kSadcType, {"correction=x"}, kCorrection, "correction"},

    {"Seisad18ConfigurationForThreeOnly", kSeisad18Type,
     {"channels=12", "configuration=Baud-rate=115200, Sample-rate=200, Gain=1"},
     "The selected operating configuration is\nnot compatible with the selected number\nof channels. (See format "
     "spesification)\n",
     "configuration"},

    {"Das6402Correction", kDas6402Type, {"correction=x"}, kCorrection, "correction"},
};

// googletest finds this by argument lookup, so it must stay in the namespace of CheckCase. A
// failure then prints the row's name instead of the struct's raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the base; it gives TEST_P and the instantiation below a common suite name.
class DeviceEditorCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(DeviceEditorCheck, OkRefusesWithTheMessageAndTheFieldToFix) {
    const CheckCase& c = GetParam();
    std::vector<uint8_t> record;
    Form form = DefaultEditor(c.code, record);
    std::string error;
    // Fatal, because after a failed edit the form would be in another state than the row
    // describes, and the checks below would judge the wrong thing.
    ASSERT_TRUE(ApplyAssignments(form, c.edits, error)) << error;
    FormRefusal refusal;
    // One comparison covers both directions: a row with a message must be refused and a row
    // without one accepted. If a good row is refused, the refusal's own text is printed.
    ASSERT_EQ(form.Accept(refusal), c.message == nullptr) << refusal.message;
    // Has to come before the comparisons, since c.message is null here and cannot be compared as
    // text.
    if (!c.message) return;
    EXPECT_EQ(refusal.message, c.message);
    EXPECT_EQ(refusal.caption, c.caption);
    EXPECT_EQ(refusal.focusField, c.focus);
}

// Serves both tables of this file; a case type needs no more than a member called name.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}
// The tests get names such as
// AllDrivers/DeviceEditorCheck.OkRefusesWithTheMessageAndTheFieldToFix/Dm24ShortSerial, which can
// be used to run a single row.
INSTANTIATE_TEST_SUITE_P(AllDrivers, DeviceEditorCheck, testing::ValuesIn(kChecks), CaseName<CheckCase>);

// A field of the editor on the defaults; what is not given is not checked.
struct FieldCase {
    const char* name;
    uint16_t code;
    // Looks the field up in the form and is also the left side of the assignment made from
    // refused.
    const char* id;
    // Optional rather than a plain list, so that a row without choices differs from one that
    // expects an empty list.
    std::optional<Strings> choices = std::nullopt;
    // The exception to the rule above: it is compared in every row, so a row that leaves it out
    // states that the field is enabled.
    bool enabled = true;
    const char* label = nullptr;
    const char* labelAfter = nullptr;
    // Compared exactly, so the blanks around a title such as " Channel 4 " belong to the expected
    // text.
    const char* group = nullptr;
    const char* refused = nullptr;  // a value ApplyAssignments refuses
};

// The designated initializers must follow the order in which FieldCase declares its members, or
// the table does not compile. The lists are those on the type's defaults; a field whose list
// depends on another field, such as the GSBU full scale, is followed through its changes in a test
// of its own below.
const FieldCase kFields[] = {
    {.name = "Dm24FourthStreamId", .code = kDm24Type, .id = "tail4", .enabled = false},

    {.name = "Edm006Port",
     .code = kEdm006Type,
     .id = "port",
     .choices = Ports(),
     .label = "Device is connected to"},
    {.name = "Edm006Channels", .code = kEdm006Type, .id = "channels", .choices = Strings{"1", "3"},
     .labelAfter = "channel(s)."},

    {.name = "FileStreamRate",
     .code = kFileStreamType,
     .id = "rate",
     .choices = Strings{"40", "50", "75", "100", "200", "250"}},
    {.name = "FileStreamChannels", .code = kFileStreamType, .id = "channels", .choices = Numbers(1, 64)},
    {.name = "FileStreamTimeout", .code = kFileStreamType, .id = "timeout", .choices = Numbers(10, 360, 10)},

    {.name = "GsbuModel",
     .code = kGsbuType,
     .id = "model",
     .choices = Strings{"GBD-318", "GBV-116", "GBV-316", "GSR-18", "GSR-24"}},
    {.name = "GsbuPort", .code = kGsbuType, .id = "port", .choices = Ports()},
    {.name = "GsbuFullScale", .code = kGsbuType, .id = "fullscale", .choices = Strings{"\u00b12.5"}, .enabled = false},

    {.name = "Hrd24Speed", .code = kHrd24Type, .id = "speed", .choices = Strings{"9600", "19200", "38400"}},
    {.name = "Hrd24Channels", .code = kHrd24Type, .id = "channels", .choices = Numbers(1, 6)},
    {.name = "Hrd24Rate",
     .code = kHrd24Type,
     .id = "rate",
     .choices = Strings{"10", "20", "40", "50", "80", "100", "125", "200", "250"}},
    {.name = "Hrd24Bundles", .code = kHrd24Type, .id = "bundles", .choices = Numbers(1, 255, 2)},

    {.name = "K2Channels", .code = kK2Type, .id = "channels", .choices = Numbers(1, 12)},
    {.name = "K2Speed", .code = kK2Type, .id = "speed", .choices = Strings{"9600", "19200", "38400", "57600"}},
    {.name = "K2Port", .code = kK2Type, .id = "port", .choices = Ports()},

    {.name = "Ps2400Speed",
     .code = kPs2400Type,
     .id = "speed",
     .choices = Strings{"9600", "19200", "38400", "57600", "115200"}},
    {.name = "Ps2400Rate",
     .code = kPs2400Type,
     .id = "rate",
     .choices = Strings{"25", "50", "75", "100", "125", "150", "200", "250"}},
    {.name = "Ps2400Bytes", .code = kPs2400Type, .id = "bytes", .choices = Strings{"3", "4"}},

    {.name = "Rd3Speed", .code = kRd3Type, .id = "speed", .choices = Strings{"9600", "14400", "19200", "38400"}},
    {.name = "Rd3Rules", .code = kRd3Type, .id = "rules", .group = " Device preconfiguration"},

    // Without date and time from the digitizer the computer clock stamps.
    {.name = "SadcSystemClock", .code = kSadcType, .id = "systemclock", .enabled = false},
    {.name = "SadcSyncClock", .code = kSadcType, .id = "syncclock", .enabled = false},

    {.name = "WaveGenFrequency",
     .code = kWaveGenType,
     .id = "frequency4",
     .choices = Numbers(1, 30),
     .label = "Wave Frequency:",
     .labelAfter = "hz.",
     .group = " Channel 4 "},
    {.name = "WaveGenInterval", .code = kWaveGenType, .id = "interval1", .choices = Numbers(0, 120, 10)},
    {.name = "WaveGenLength", .code = kWaveGenType, .id = "length1", .choices = Numbers(1, 10), .refused = "0"},
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

// A separate fixture, because the parameter type is part of the fixture's base class.
class DeviceEditorField : public testing::TestWithParam<FieldCase> {};

TEST_P(DeviceEditorField, ListsLabelsAndState) {
    const FieldCase& c = GetParam();
    std::vector<uint8_t> record;
    Form form = DefaultEditor(c.code, record);
    const FormField* field = form.Find(c.id);
    // Fatal, since the checks below read through the pointer; a mistyped id ends here.
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->enabled, c.enabled);
    if (c.choices) {
        EXPECT_EQ(field->choices, *c.choices);
    }
    if (c.label) {
        EXPECT_EQ(field->label, c.label);
    }
    if (c.labelAfter) {
        EXPECT_EQ(field->labelAfter, c.labelAfter);
    }
    if (c.group) {
        EXPECT_EQ(field->group, c.group);
    }
    std::string error;
    if (c.refused) {
        // For WaveGenLength this tries "length1=0", which lies below the list's first entry, 1. It
        // comes after the last use of field, so whatever the attempt does to the form cannot
        // disturb the checks above.
        EXPECT_FALSE(ApplyAssignments(form, {std::string(c.id) + "=" + c.refused}, error));
    }
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, DeviceEditorField, testing::ValuesIn(kFields), CaseName<FieldCase>);

// Only the stream IDs of the channels in use are checked, and the last three
// can be typed only with six channels.
TEST(Dm24Editor, TheChannelCountRulesWhichStreamIdsCount) {
    std::vector<uint8_t> record;
    Form form = DefaultEditor(kDm24Type, record);
    std::string error;
    // A valid serial number comes first, because a bad one would be refused before the stream IDs
    // were reported.
    ASSERT_TRUE(ApplyAssignments(form, {"serial=T001"}, error)) << error;
    EXPECT_FALSE(form.Find("tail5")->enabled);
    // Written straight into the field, so the test does not depend on how an assignment treats a
    // disabled field.
    form.Find("tail5")->value = "";
    FormRefusal refusal;
    // The empty fifth ID does no harm while its channel is not in use.
    EXPECT_TRUE(form.Accept(refusal)) << refusal.message;
    // The same form with the empty ID still in it: raising the channel count alone makes OK
    // refuse. The fourth ID still holds its default, so the focus goes to the fifth.
    ASSERT_TRUE(ApplyAssignments(form, {"channels=6"}, error)) << error;
    EXPECT_TRUE(form.Find("tail4")->enabled);
    EXPECT_TRUE(form.Find("tail6")->enabled);
    EXPECT_FALSE(form.Accept(refusal));
    EXPECT_EQ(refusal.message, kDm24Stream);
    EXPECT_EQ(refusal.focusField, "tail5");
    ASSERT_TRUE(ApplyAssignments(form, {"channels=3"}, error)) << error;
    EXPECT_FALSE(form.Find("tail4")->enabled);
}

TEST(GsbuEditor, FullScaleFollowsTheModelAndTheClockOptionsExcludeEachOther) {
    GsbuConfig c;
    c.fullScale = 2;
    uint8_t record[kGsbuCnfSize];
    EncodeGsbuCnf(c, record);
    Form form = GsbuEditorForm(record);
    EXPECT_EQ(form.Value("fullscale"), "\u00b12.5");
    form.Set("model", "GSR-24");
    // Looked up after the model was changed, because the change replaces the list and the enabled
    // state.
    FormField* scale = form.Find("fullscale");
    EXPECT_EQ(scale->choices, (Strings{"\u00b15", "\u00b120"}));
    EXPECT_TRUE(scale->enabled);
    EXPECT_EQ(scale->value, "\u00b120") << "the stored index is selected when the list has it";
    form.Set("model", "GBV-116");
    EXPECT_FALSE(form.Find("fullscale")->enabled);

    // The defaults start with the clock being synchronized. Checking one box must clear the other,
    // and this is tried in both directions.
    EXPECT_TRUE(form.Checked("syncclock"));
    form.Set("pcclock", "1");
    EXPECT_FALSE(form.Checked("syncclock"));
    form.Set("syncclock", "1");
    EXPECT_FALSE(form.Checked("pcclock"));
}

// A digitizer that sends date and time may stamp its blocks and set the
// clock; one that does not is stamped from the computer clock.
TEST(SadcEditor, DateAndTimeRulesTheClockBoxesAndRate200NeedsTheFirmware) {
    std::vector<uint8_t> record;
    Form form = DefaultEditor(kSadcType, record);
    ASSERT_TRUE(form.Set("dateandtime", "1"));
    EXPECT_TRUE(form.Find("syncclock")->enabled);
    EXPECT_TRUE(form.Find("systemclock")->enabled);
    // Nothing set this box directly: the defaults have it checked, and turning date and time on
    // clears it.
    EXPECT_EQ(form.Value("systemclock"), "0");
    // Checked on purpose, so that turning date and time off again has something to clear;
    // otherwise the 0 expected below would prove nothing.
    ASSERT_TRUE(form.Set("syncclock", "1"));
    ASSERT_TRUE(form.Set("dateandtime", "0"));
    EXPECT_EQ(form.Value("systemclock"), "1");
    EXPECT_EQ(form.Value("syncclock"), "0");
    EXPECT_FALSE(form.Find("syncclock")->enabled);
    // The box starts unchecked, and choosing 200 checks it without a further edit.
    EXPECT_EQ(form.Value("upto200"), "0");
    ASSERT_TRUE(form.Set("rate", "200"));
    EXPECT_EQ(form.Value("upto200"), "1");
}

// OK creates a missing directory, cleaned of leading blanks and the trailing
// slash; one that is too long is cleaned in the field but not created.
TEST(FileStreamEditor, OkCreatesTheDirectoryOnlyWhenItIsShortEnough) {
    test::TempDir scratch;
    const DeviceDriver* driver = FindDeviceType(kFileStreamType);
    ASSERT_NE(driver, nullptr);
    FileStreamConfig c;
    // Starts the editor inside the scratch directory, so the default directory in HOME plays no
    // part.
    c.directory = scratch.path();
    uint8_t record[kFileStreamConfigSize];
    EncodeFileStreamConfig(c, record);

    const std::string base = scratch.path() + "/";
    // Must come before the two lengths below: the subtraction is unsigned, so a base longer than
    // the maximum would wrap round to a huge count.
    ASSERT_LT(base.size(), 40u) << "the scratch directory leaves no room for the test";
    const std::string longest = base + std::string(kFileStreamDirectoryMax - base.size(), 'y');
    const std::string tooLong = base + std::string(kFileStreamDirectoryMax + 1 - base.size(), 'x');
    Form form = driver->editorForm(record);
    form.Set("directory", "   " + tooLong + "/");
    FormRefusal refusal;
    EXPECT_FALSE(form.Accept(refusal));
    // The field is cleaned even though OK was refused.
    EXPECT_EQ(form.Value("directory"), tooLong);
    EXPECT_FALSE(DirectoryExists(tooLong));

    // With the blanks and the slash the text is three characters over the maximum. It must still
    // be accepted, so the length has to be measured after cleaning.
    form.Set("directory", "  " + longest + "/");
    ASSERT_TRUE(form.Accept(refusal)) << refusal.message;
    EXPECT_TRUE(DirectoryExists(longest));
    driver->storeForm(form, record);
    // Reads the stored bytes back, so the cleaned path and not the typed one must have reached the
    // record.
    EXPECT_EQ(DecodeFileStreamConfig(record).directory, longest);

    // Two levels in one path: both must exist once OK has accepted it.
    form.Set("directory", scratch.Sub("in/coming"));
    ASSERT_TRUE(form.Accept(refusal)) << refusal.message;
    EXPECT_TRUE(DirectoryExists(scratch.Sub("in/coming")));
}

}  // namespace
}  // namespace tremora
