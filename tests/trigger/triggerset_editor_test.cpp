/*
 * Checks how trigger sets are made, changed and removed, from the form up to the command-line
 * verbs. Some tests build a form directly and look at what Accept refuses and what
 * ApplyTriggerSetForm writes back. Others go through the list operations, where AnswerEditor
 * stands in for the user and the recorded message boxes and reloaded set files show the outcome.
 * The last test gives the verbs key=value arguments and compares exit status and standard error.
 * Each test works in the fixture's fresh directories, and the trigger set names must be loaded
 * again after a set file is written behind the program's back.
 */
#include "trigger/triggerset_editor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/trigger/trigger_fixture.h"
#include "trigger/triggerset_cli.h"

namespace tremora {
namespace {

class TriggerSetEditor : public TriggerStation {
protected:
    // The editor answers with the given field values and OK, as long as the
    // form accepts them; a refusal is kept and the editor cancelled.
    void AnswerEditor(std::vector<std::pair<std::string, std::string>> values) {
        // The values are captured by copy because the runner is called after AnswerEditor has
        // returned. It stays installed until the next AnswerEditor or the fixture's TearDown, so
        // one call can serve several editor runs.
        SetEditorRunner([this, values](Form& form) {
            // Copied before any value is set, so a test can look at the title and the enabled
            // fields as the editor was first given them.
            opened = form;
            for (const auto& [id, value] : values) form.Set(id, value);
            // A refusal comes back as Cancelled. A test that expected Done therefore prints
            // refusal.message to tell why the form was not accepted.
            if (!form.Accept(refusal)) return EditorResult::Cancelled;
            return EditorResult::Ok;
        });
    }
    static bool Exists(const std::string& name) { return std::filesystem::exists(TriggerSetPath(name)); }

    Form opened;
    FormRefusal refusal;
};

TEST_F(TriggerSetEditor, OkChecksComeInOrderWithTheirMessageAndFocus) {
    ConfigureChannels(4);
    // SetUp loaded the names before this file existed, so they are loaded again. "TAKEN" is then
    // refused against "Taken": names that differ only in case count as the same.
    SaveSet(MakeSet("Taken", {1}, {1}));
    LoadTriggerSetNames();
    // Each case passes the checks before its own and fails at the next one. The first has no
    // channels either, yet only the name is reported, which fixes the order of the checks.
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        std::string message;
        std::string focus;
    } cases[] = {
        {{{"name", ""}}, "You must enter a name for the triggerset!\n", "name"},
        {{{"name", "TAKEN"}}, "A triggerset with this name already exist.\nPlease type a name that is not in use.",
         "name"},
        {{{"name", "a/b"}},
         "An invalid name is given for the triggerset.\nDo not use theese characters: \\/:*?\"<>| ", "name"},
        {{{"name", "New"}, {"runCommand", "1"}, {"command", ""}}, "Please enter a command to execute!\n",
         "command"},
        {{{"name", "New"}, {"dumpChannels", "1"}}, "You must select at least one trig channel!\n", "trigChannels"},
        {{{"name", "New"}, {"trigChannels", "1"}}, "You must select at least one dump channel!\n", "dumpChannels"},
        {{{"name", "New"}, {"trigChannels", "1,2,3"}, {"dumpChannels", "4"}, {"minChannels", "4"}},
         "Value out of range!\nValue cannot ecceed the number of selected trig channels.\n", "minChannels"},
    };
    for (const Case& c : cases) {
        Form form = MakeTriggerSetForm(TriggerSet{}, ConfiguredChannels());
        // Setting minChannels to 4 must succeed even with three trig channels selected. The
        // comparison of the two fields belongs to Accept, since the fields can be filled in any
        // order.
        for (const auto& [id, value] : c.values) ASSERT_TRUE(form.Set(id, value)) << id;
        FormRefusal r;
        EXPECT_FALSE(form.Accept(r)) << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.focusField, c.focus);
        EXPECT_EQ(r.caption, "Tremora message");
    }
    // The limit itself is allowed: the last case again, but with minChannels 3 for the three trig
    // channels 1, 2 and 3.
    Form form = MakeTriggerSetForm(TriggerSet{}, ConfiguredChannels());
    for (const auto& [id, value] : cases[6].values) form.Set(id, value);
    form.Set("minChannels", "3");
    FormRefusal r;
    EXPECT_TRUE(form.Accept(r));
}

TEST_F(TriggerSetEditor, ChannelListsShowWhatCanBeChosen) {
    ConfigureChannels(3, {true, false, true});
    TriggerSet set = MakeSet("S", {1, 2}, {2});
    Form form = MakeTriggerSetForm(set, ConfiguredChannels());
    EXPECT_EQ(form.title, " Add Triggerset");
    // Channel 2 runs no detector: it is not offered and its entry is dropped.
    EXPECT_EQ(TriggerSetChannelLines(form, "trigChannels"), (std::vector<std::string>{"Channel01 *", "Channel03"}));
    EXPECT_EQ(TriggerSetChannelLines(form, "dumpChannels"),
              (std::vector<std::string>{"Channel01", "Channel02 *", "Channel03"}));
    ToggleTriggerSetChannel(form, "trigChannels", 1);
    ToggleTriggerSetChannel(form, "trigChannels", 0);
    EXPECT_EQ(TriggerSetChannelLines(form, "trigChannels"), (std::vector<std::string>{"Channel01", "Channel03 *"}));
    // The list is sorted and duplicates are dropped. Of 3, 2, 1, 1 and 9, channel 2 goes because
    // it has no detector and 9 because it is not configured, leaving "1,3".
    form.Set("trigChannels", "3,2,1,1,9");
    EXPECT_EQ(form.Value("trigChannels"), "1,3");
    EXPECT_EQ(form.Find("minChannels")->choices.size(), 3u);
    EXPECT_FALSE(form.Find("command")->enabled);
    form.Set("runCommand", "1");
    EXPECT_TRUE(form.Find("command")->enabled);
    EXPECT_TRUE(form.Find("parameters")->enabled);
    // Flags are stored at channel number minus one. Channel 2 was set in the original set, and
    // applying the form clears it because the form no longer holds it.
    ApplyTriggerSetForm(form, set);
    EXPECT_EQ(set.trigChannels[0], 1u);
    EXPECT_EQ(set.trigChannels[1], 0u);
    EXPECT_EQ(set.trigChannels[2], 1u);
}

TEST_F(TriggerSetEditor, AddWritesTheSetAndKeepsTheButtonsRight) {
    TriggerSetList list;
    // The list is opened before any channel exists. Add is still enabled, because the button
    // follows the number of sets; the lack of channels is reported only when Add is used.
    OpenTriggerSetList(list);
    EXPECT_TRUE(list.addEnabled);
    EXPECT_FALSE(list.removeEnabled);
    EXPECT_EQ(TriggerSetListAdd(list), TriggerSetOutcome::Refused);
    EXPECT_EQ(LastBox(), "There are no configured channels.\n");

    ConfigureChannels(3);
    for (const char* name : {"One", "Two", "Three", "Four", "Five"}) {
        AnswerEditor({{"name", name}, {"trigChannels", "1,2"}, {"dumpChannels", "1,2,3"}, {"minChannels", "2"}});
        ASSERT_EQ(TriggerSetListAdd(list), TriggerSetOutcome::Done) << refusal.message;
        EXPECT_EQ(LastBox(), "Triggerset was successfully configured!");
        EXPECT_TRUE(list.removeEnabled);
        EXPECT_TRUE(list.modifyEnabled);
    }
    // Five sets fill the list, so Add goes off. "Five" stands first although it was added last:
    // the lines do not follow the order of adding.
    EXPECT_FALSE(list.addEnabled);
    EXPECT_EQ(list.lines[0], "1. Five");
    TriggerSet set;
    ASSERT_TRUE(ReadTriggerSet(TriggerSetPath("Two"), set));
    EXPECT_EQ(set.name, "Two");
    EXPECT_EQ(set.minChannels, 2);
    EXPECT_EQ(set.modified, 0u);
    EXPECT_EQ(set.dumpChannels[2], 1u);
    EXPECT_EQ(set.preEvent, 10);

    // A form that refuses writes nothing.
    std::filesystem::remove(TriggerSetPath("Five"));
    // The file was deleted directly, so the list has to be opened again to see four sets and have
    // room for another.
    OpenTriggerSetList(list);
    AnswerEditor({{"name", "Bad:name"}, {"trigChannels", "1"}, {"dumpChannels", "1"}});
    EXPECT_EQ(TriggerSetListAdd(list), TriggerSetOutcome::Cancelled);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Settings().triggersetsDir),
                            std::filesystem::directory_iterator()),
              4);

    // Without its directory the file cannot be written. The form is accepted, so this reaches the
    // write error and not a refusal by the form.
    std::filesystem::remove_all(Settings().triggersetsDir);
    AnswerEditor({{"name", "Lost"}, {"trigChannels", "1"}, {"dumpChannels", "1"}});
    EXPECT_EQ(TriggerSetListAdd(list), TriggerSetOutcome::Refused);
    EXPECT_EQ(LastBox(), "An error occured while writing the triggerset\nconfig file! Triggerset has NOT been saved.");
}

TEST_F(TriggerSetEditor, RemovingAskAndTheLastSetBringsAddBack) {
    ConfigureChannels(2);
    SaveSet(MakeSet("Only", {1}, {1}));
    TriggerSetList list;
    OpenTriggerSetList(list);
    answer = kAnswerNo;
    EXPECT_EQ(TriggerSetListRemove(list), TriggerSetOutcome::Cancelled);
    EXPECT_EQ(Boxes().back().text, "Are you sure you want to remove Only ?");
    EXPECT_EQ(Boxes().back().caption, "Tremora");
    EXPECT_TRUE(Exists("Only"));
    answer = kAnswerYes;
    EXPECT_EQ(TriggerSetListRemove(list), TriggerSetOutcome::Done);
    EXPECT_FALSE(Exists("Only"));
    EXPECT_EQ(LastBox(), "Triggerset was successfully removed!");
    EXPECT_TRUE(list.addEnabled);
    EXPECT_FALSE(list.removeEnabled);
    EXPECT_FALSE(list.modifyEnabled);
    EXPECT_TRUE(list.lines.empty());
    size_t shown = Boxes().size();
    // The number of boxes before and after is compared, because LastBox would still return the
    // earlier success message.
    EXPECT_EQ(TriggerSetListRemove(list), TriggerSetOutcome::Refused);  // nothing left: a beep only
    EXPECT_EQ(Boxes().size(), shown);
}

TEST_F(TriggerSetEditor, ModifyAsksAboutMissingChannelsAndMarksTheSet) {
    ConfigureChannels(10);
    // Only channels 1 to 10 exist, so trig channel 12, stored at index 11, is the one the question
    // is about.
    SaveSet(MakeSet("Net", {1, 12}, {1, 2}));
    TriggerSetList list;
    OpenTriggerSetList(list);
    answer = kAnswerNo;
    AnswerEditor({{"preEvent", "25"}});
    ASSERT_EQ(TriggerSetListModify(list), TriggerSetOutcome::Done) << refusal.message;
    EXPECT_EQ(Boxes()[0].text,
              "This triggerset refers to one or more nonexisting channels.  Should theese channels be removed from "
              "the triggerset?  ");
    EXPECT_EQ(opened.title, "Modify Triggerset");
    EXPECT_FALSE(opened.Find("name")->enabled);
    TriggerSet set;
    ASSERT_TRUE(ReadTriggerSet(TriggerSetPath("Net"), set));
    EXPECT_EQ(set.modified, 1u);
    EXPECT_EQ(set.preEvent, 25);
    EXPECT_EQ(set.trigChannels[11], 1u);  // kept: the question was answered No

    answer = kAnswerYes;
    // No field is changed here. Channel 12 disappears only because the question is now answered
    // Yes, while channel 1 stays.
    AnswerEditor({});
    ASSERT_EQ(TriggerSetListModify(list), TriggerSetOutcome::Done);
    ASSERT_TRUE(ReadTriggerSet(TriggerSetPath("Net"), set));
    EXPECT_EQ(set.trigChannels[11], 0u);
    EXPECT_EQ(set.trigChannels[0], 1u);

    test::WriteTextFile(TriggerSetPath("Net"), "too short");
    EXPECT_EQ(TriggerSetListModify(list), TriggerSetOutcome::Refused);
    EXPECT_EQ(LastBox(),
              "An error occured while reading the triggerset config file!\nThe file may be corrupt or missing.");
}

// Runs a config verb with its standard error captured.
int RunVerb(const std::function<int(const std::vector<std::string>&)>& verb, const std::vector<std::string>& args,
            std::string& errors) {
    // Text still buffered from earlier output is flushed first, or it would end up in the captured
    // file.
    std::fflush(stderr);
    char path[] = "/tmp/tremora-stderr-XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(2);
    // Redirecting descriptor 2 itself catches both stdio output and direct writes. The saved
    // duplicate is put back only after the second flush, so that buffered text of the verb still
    // goes to the file.
    dup2(fd, 2);
    int status = verb(args);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    errors = test::ReadTextFile(path);
    unlink(path);
    return status;
}

TEST_F(TriggerSetEditor, HeadlessVerbsRunTheSameForms) {
    // With no handler installed, the message texts are expected on standard error, ahead of the
    // line that names the refused field.
    SetMessageBoxHandler(nullptr);
    ConfigureChannels(4, {true, true, false, true});
    std::string errors;
    EXPECT_EQ(RunVerb(AddTriggerSetCommand, {"Local", "trigChannels=1,2,4", "dumpChannels=1,2,3", "minChannels=4"},
                      errors),
              1);
    EXPECT_EQ(errors, "Value out of range!\nValue cannot ecceed the number of selected trig channels.\n"
                      "tremora config: refused minChannels=\"4\" (Declare event if)\n");
    EXPECT_FALSE(Exists("Local"));
    // Channel 3 is configured without a detector, so it may be dumped but not used as a trig
    // channel.
    EXPECT_EQ(RunVerb(AddTriggerSetCommand, {"Local", "trigChannels=1,3", "dumpChannels=1"}, errors), 1);
    EXPECT_NE(errors.find("takes channel numbers among: 1 2 4"), std::string::npos) << errors;
    EXPECT_EQ(RunVerb(AddTriggerSetCommand, {"Local", "trigChannels=1", "dumpChannels=1", "preEvent=ten"}, errors), 1);
    EXPECT_FALSE(Exists("Local"));

    EXPECT_EQ(RunVerb(AddTriggerSetCommand, {"Local", "trigChannels=1,2", "dumpChannels=1,2,3", "minChannels=2",
                                             "runCommand=1", "command=/bin/true", "parameters=%1 %2"},
                      errors),
              0)
        << errors;
    TriggerSet set;
    ASSERT_TRUE(ReadTriggerSet(TriggerSetPath("Local"), set));
    EXPECT_EQ(set.minChannels, 2);
    EXPECT_EQ(set.command, "/bin/true");
    EXPECT_EQ(RunVerb(AddTriggerSetCommand, {"local", "trigChannels=1", "dumpChannels=1"}, errors), 1);
    EXPECT_EQ(errors, "A triggerset with this name already exist.\nPlease type a name that is not in use.\n"
                      "tremora config: refused name=\"local\" (Name of triggerset)\n");

    // The arguments are taken together or not at all: one trig channel cannot satisfy the stored
    // minChannels of 2, so the valid window=5 is not saved either. The next call lowers
    // minChannels to 1 and succeeds.
    EXPECT_EQ(RunVerb(ModifyTriggerSetCommand, {"Local", "window=5", "trigChannels=2"}, errors), 1);
    ASSERT_TRUE(ReadTriggerSet(TriggerSetPath("Local"), set));
    EXPECT_EQ(set.window, 2);  // refused: minChannels 2 with one trig channel
    EXPECT_EQ(RunVerb(ModifyTriggerSetCommand, {"Local", "window=5", "minChannels=1", "trigChannels=2"}, errors), 0)
        << errors;
    ASSERT_TRUE(ReadTriggerSet(TriggerSetPath("Local"), set));
    EXPECT_EQ(set.window, 5);
    EXPECT_EQ(set.trigChannels[0], 0u);
    EXPECT_EQ(set.modified, 1u);
    // The name is fixed once a set exists; its field is disabled in the modify form too.
    EXPECT_EQ(RunVerb(ModifyTriggerSetCommand, {"Local", "name=Other"}, errors), 1);
    EXPECT_EQ(RunVerb(ModifyTriggerSetCommand, {"Nothing"}, errors), 1);

    EXPECT_EQ(RunVerb(ListTriggerSetsCommand, {}, errors), 0);
    EXPECT_EQ(RunVerb(RemoveTriggerSetCommand, {"Local"}, errors), 0);
    EXPECT_FALSE(Exists("Local"));
    EXPECT_EQ(RunVerb(RemoveTriggerSetCommand, {"Local"}, errors), 1);
}

}  // namespace
}  // namespace tremora
