// The two dialogs of the monitors, driven as forms.
#include <gtest/gtest.h>

#include "core/message_record.h"
#include "core/messagebox.h"
#include "core/messages.h"
#include "core/registry.h"
#include "monitors/monitor_forms.h"

namespace tremora::test {
namespace {

// Text goes through the form as a user would type it. A refusal must name the field to return to
// and leave the settings passed in as they were.
TEST(MonitorPropertiesForm, ApplyRefusesAFixedScaleBelowFive) {
    MonitorSettings s;
    Form form = MonitorPropertiesForm(s, true);
    EXPECT_FALSE(form.Find("fixedScale")->enabled) << "automatic scaling on";
    // Setting a field also works out again which controls are enabled, so the change shows at
    // once.
    form.Set("autoScale", "0");
    EXPECT_TRUE(form.Find("fixedScale")->enabled);
    // An accepted value of 0 stands for a refusal. Reading stops at the first character that is
    // not a digit: "12x" counts as 12, while "abc" has no number and is refused like 4.
    const std::pair<const char*, int32_t> cases[] = {{"4", 0}, {"0", 0}, {"abc", 0}, {"-7", 0},
                                                     {"5", 5}, {"12x", 12}, {"2000000", 2000000}};
    for (auto [text, accepted] : cases) {
        form.Set("fixedScale", text);
        MonitorSettings out = s;
        FormRefusal refusal;
        const bool ok = ApplyMonitorProperties(form, out, refusal);
        EXPECT_EQ(ok, accepted != 0) << text;
        if (ok) {
            EXPECT_EQ(out.fixedScale, accepted) << text;
            EXPECT_EQ(out.autoScale, 0u);
        } else {
            EXPECT_EQ(refusal.message,
                      "The value entered is invalid.\nPlease enter a positive integer\ngreater then or equal to 5.");
            EXPECT_EQ(refusal.focusField, "fixedScale");
            EXPECT_EQ(out.fixedScale, 100) << "nothing stored";
        }
    }
}

TEST(MonitorPropertiesForm, ReductionControlsFollowTheirChecksAndTheBuffer) {
    MonitorSettings s;
    Form form = MonitorPropertiesForm(s, true);
    EXPECT_FALSE(form.Find("reductionPercent")->enabled);
    EXPECT_FALSE(form.Find("onePerBlock")->enabled);
    form.Set("reductionEnabled", "1");
    EXPECT_TRUE(form.Find("reductionPercent")->enabled);
    form.Set("reductionPercent", "75");
    form.Set("onePerBlock", "1");
    // One sample per block makes the percentage meaningless, so its control is disabled, yet the
    // 75 chosen before is still stored on apply.
    EXPECT_FALSE(form.Find("reductionPercent")->enabled);
    MonitorSettings out = s;
    FormRefusal refusal;
    ASSERT_TRUE(ApplyMonitorProperties(form, out, refusal));
    EXPECT_EQ(out.reductionEnabled, 1u);
    EXPECT_EQ(out.reductionPercent, 75);
    EXPECT_EQ(out.onePerBlock, 1u);

    s.reductionEnabled = 1;
    // Without a buffer the whole group is disabled, although the reduction is switched on in the
    // settings.
    Form noBuffer = MonitorPropertiesForm(s, false);
    EXPECT_FALSE(noBuffer.Find("reductionEnabled")->enabled);
    EXPECT_FALSE(noBuffer.Find("reductionPercent")->enabled);
    EXPECT_FALSE(noBuffer.Find("onePerBlock")->enabled);
}

TEST(MonitorChannelForm, RefusesAnOpenMonitorAndAChannelThatDoesNotRun) {
    StartThreadRegistry();
    std::vector<std::string> shown;
    // Records the texts in order and answers OK, so that the form's action does not wait for a
    // user.
    SetMessageBoxHandler([&shown](const MessageBoxRequest& r) {
        shown.push_back(r.text);
        EXPECT_EQ(r.caption, "Tremora message");
        EXPECT_EQ(r.icon, Icon::Stop);
        return int(kAnswerOk);
    });
    Form form = MonitorChannelForm({"Channel01", "Channel04"});
    EXPECT_EQ(form.Value("channel"), "Channel01");
    ASSERT_EQ(form.actions.size(), 1u);
    form.Set("channel", "Channel04");
    // Nothing is registered as Channel04 yet, so the first message is that the channel is not
    // running.
    form.actions[0].run(form);
    ThreadId self = AdoptCurrentThread();
    // The test's own thread takes the monitor's name. Channel04 itself still does not run, so the
    // second message shows that an open monitor is checked before the channel.
    RegisterThread("Channel04 Monitor", kThreadChannelMonitor, self);
    form.actions[0].run(form);
    EXPECT_EQ(shown, (std::vector<std::string>{"Channel is not running.\nCan not monitor this channel.",
                                               "This monitor window is already open."}));
    UnregisterThread(self);
    EndCurrentThreadQueue();
    // The handler refers to the local list of texts and must be gone before the test returns.
    SetMessageBoxHandler(nullptr);
    StopThreadRegistry();
}

}  // namespace
}  // namespace tremora::test
