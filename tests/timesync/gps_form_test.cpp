/*
 * Checks the GPS settings form without going near a real receiver. A test builds a form from a
 * ProgramSettings value, changes fields with Set or with "field=value" assignments, and asks
 * Accept for a verdict. A refusal comes back in a FormRefusal with a message and the field to
 * return to. The tests that write values back call Accept first and ApplyGpsEditorForm after it,
 * then read the settings.
 */
#include "timesync/gps_form.h"

#include <gtest/gtest.h>

namespace tremora {
namespace {

TEST(GpsEditor, ShowsTheSettingsAndEnablesFieldsByTheCheckBoxes) {
    ProgramSettings s;
    // Empty port names must not leave the fields blank: the form falls back to COM1 and LPT1, as
    // expected below.
    s.gpsSerialPort = "";
    s.gpsParallelPort = "";
    s.gpsMeanTimeBeforeGPRMC = 0.25;
    Form form = GpsEditorForm(s);
    EXPECT_EQ(form.title, " Configure external GPS");
    EXPECT_EQ(form.Value("port"), "COM1");
    EXPECT_EQ(form.Value("lpt"), "LPT1");
    EXPECT_EQ(form.Value("delay"), "0.250");
    EXPECT_EQ(form.Find("port")->choices.size(), 16u);
    EXPECT_EQ(form.Find("lpt")->choices.back(), "LPT4");
    for (const char* id : {"$GPRMC", "$GNRMC", "$GLRMC", "$GARMC", "$GBRMC", "$BDRMC", "hhmmss.sss"})
        EXPECT_NE(form.Value("notes").find(id), std::string::npos) << "the notes say what is read: " << id;
    auto enabled = [&](const char* id) { return form.Find(id)->enabled; };
    // Joined with "or", so a single enabled field is enough to fail.
    EXPECT_FALSE(enabled("port") || enabled("delay") || enabled("pps") || enabled("lpt"));
    form.Set("enabled", "1");
    EXPECT_TRUE(enabled("port") && enabled("delay") && enabled("pps"));
    // The parallel port needs both check boxes. With only "enabled" set it stays off, "pps" then
    // turns it on, and clearing "enabled" turns it off again although "pps" is still 1.
    EXPECT_FALSE(enabled("lpt"));
    form.Set("pps", "1");
    EXPECT_TRUE(enabled("lpt"));
    form.Set("enabled", "0");
    EXPECT_FALSE(enabled("lpt"));
}

TEST(GpsEditor, TheDelayMustLieBetweenMinusOneAndOne) {
    struct Case {
        const char* delay;
        bool accepted;
    };
    // Both limits belong to the range. Text that is no number must be refused and not read as 0,
    // which would pass.
    const Case cases[] = {{"1.0", true}, {"-1.0", true}, {"0", true}, {"1.01", false}, {"-1.001", false},
                          {"abc", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        ProgramSettings s;
        s.gpsSynchronization = 1;
        Form form = GpsEditorForm(s);
        form.Set("delay", c.delay);
        FormRefusal refusal;
        ASSERT_EQ(form.Accept(refusal), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(refusal.message, "Invalid value entered.\nPlease enter a value between -1.0 and 1.0");
            EXPECT_EQ(refusal.caption, "Tremora message");
            EXPECT_EQ(refusal.focusField, "delay");
        }
    }
}

TEST(GpsEditor, AnAcceptedFormGoesIntoTheSettings) {
    ProgramSettings s;
    Form form = GpsEditorForm(s);
    std::string error;
    ASSERT_TRUE(ApplyAssignments(form, {"enabled=1", "port=COM3", "delay=-0.2", "pps=1", "lpt=LPT2"}, error)) << error;
    FormRefusal refusal;
    ASSERT_TRUE(form.Accept(refusal));
    ApplyGpsEditorForm(form, s);
    EXPECT_EQ(s.gpsSynchronization, 1u);
    EXPECT_EQ(s.gpsSerialPort, "COM3");
    EXPECT_DOUBLE_EQ(s.gpsMeanTimeBeforeGPRMC, -0.2);
    EXPECT_EQ(s.gpsUse1ppsSignal, 1u);
    EXPECT_EQ(s.gpsParallelPort, "LPT2");
    // The dialog's edit takes nine characters; a longer value on the command
    // line is refused rather than cut into another number.
    EXPECT_FALSE(ApplyAssignments(form, {"delay=0.1234567890"}, error));
    // The refused value has twelve characters but lies between -1 and 1, so it is the length and
    // not the range that stops it.
    EXPECT_NE(error.find("takes at most 9 characters, not \"0.1234567890\""), std::string::npos) << error;
}

TEST(GpsEditor, ClockDisciplineAndPpsSource) {
    ProgramSettings s;
    s.gpsSynchronization = 1;
    Form form = GpsEditorForm(s);
    EXPECT_EQ(form.Value("discipline"), "station");
    EXPECT_EQ(form.Value("ppsSource"), "parallel");
    EXPECT_FALSE(form.Find("shmUnit")->enabled) << "the unit is chrony's";
    EXPECT_FALSE(form.Find("ppsSource")->enabled) << "only with the PPS signal";
    std::string error;
    ASSERT_TRUE(ApplyAssignments(form, {"discipline=chrony", "shmUnit=2", "pps=1", "ppsSource=/dev/pps0"}, error))
        << error;
    FormRefusal refusal;
    ASSERT_TRUE(form.Accept(refusal)) << refusal.message;
    ApplyGpsEditorForm(form, s);
    EXPECT_EQ(s.gpsClockDiscipline, "chrony");
    EXPECT_EQ(s.gpsChronyShmUnit, 2u);
    EXPECT_EQ(s.gpsPpsSource, "/dev/pps0");

    // Each case spoils one field of settings that were accepted just above, so the refusal can
    // only come from that field. Unit 254 is the last one allowed, which makes 255 the nearest
    // wrong value.
    struct Case {
        const char* field;
        const char* value;
        const char* message;
    } refused[] = {
        {"ppsSource", "pps0", "Invalid PPS source.\nEnter parallel or the path of a kernel PPS device, such as /dev/pps0"},
        {"ppsSource", "", "Invalid PPS source.\nEnter parallel or the path of a kernel PPS device, such as /dev/pps0"},
        {"shmUnit", "255", "Invalid value entered.\nPlease enter a shared-memory unit between 0 and 254"},
        {"shmUnit", "x", "Invalid value entered.\nPlease enter a shared-memory unit between 0 and 254"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.value);
        // A fresh form for each case, or the bad value of the previous case would still be in it
        // and could be the one refused.
        Form again = GpsEditorForm(s);
        again.Set(c.field, c.value);
        FormRefusal why;
        ASSERT_FALSE(again.Accept(why));
        EXPECT_EQ(why.message, c.message);
        EXPECT_EQ(why.focusField, c.field);
    }
}

}  // namespace
}  // namespace tremora
