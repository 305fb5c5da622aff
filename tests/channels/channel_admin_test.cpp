/*
 * Tests adding, removing and modifying channels on a directory tree, with scripted dialogs in
 * place of a user. The fixture keeps each message box in boxes and answers it, and its editor
 * runner fills the channel form from settings and accepts it. A test lays out channel directories,
 * calls LoadChannels so that the list in memory matches the disk, runs an operation and checks its
 * result, the last box, the directories and the list. RemoveChannel and ModifyChannel take an
 * index from 0, while directory names count from 1: index 1 is Channel02.
 */
#include "channels/channel_admin.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "channels/channel_editor.h"
#include "core/forms.h"
#include "core/messagebox.h"
#include "core/messages.h"
#include "core/registry.h"
#include "devices/framework/device_table.h"
#include "devices/wavegen/wavegen.h"

namespace tremora {
namespace {

class ChannelAdmin : public ChannelTree {
protected:
    void SetUp() override {
        ChannelTree::SetUp();
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            // Only Yes/No questions get the test's answer; other boxes are closed with OK.
            return r.buttons == Buttons::YesNo ? answer : int(kAnswerOk);
        });
        SetEditorRunner([this](Form& form) {
            // Other editors, such as the ring buffer's, are cancelled; the test of a failed add
            // depends on this.
            if (form.title != "Add channel" && form.title != "Modify channel") return EditorResult::Cancelled;
            for (const auto& [id, value] : settings)
                if (!form.Set(id, value)) ADD_FAILURE() << "no field " << id;
            FormRefusal refusal;
            // A refused form would keep a real editor open. Here it fails the test and cancels, so
            // that the operation can end.
            if (!form.Accept(refusal)) {
                ADD_FAILURE() << refusal.message;
                return EditorResult::Cancelled;
            }
            return EditorResult::Ok;
        });
    }
    void TearDown() override {
        // Both handlers hold this fixture's address, so they are taken out before it is destroyed.
        SetEditorRunner(nullptr);
        SetMessageBoxHandler(nullptr);
        ChannelTree::TearDown();
    }
    void AddWaveGenerator() {
        std::string dir = Settings().devicesDir + "/" + kWaveGenName;
        CreateDirectoryTree(dir);
        uint8_t record[kWaveGenCnfSize];
        WaveGenDefaults(record);
        // A failed ASSERT leaves only this helper; the test that called it goes on, already marked
        // as failed.
        ASSERT_TRUE(WriteWholeFile(dir + "/device.cnf", record, sizeof record));
        LoadDevices();
        ASSERT_EQ(Devices().count, 1);
    }
    std::string LastBox() const { return boxes.empty() ? "" : boxes.back().text; }

    std::vector<MessageBoxRequest> boxes;
    std::vector<std::pair<std::string, std::string>> settings;
    int answer = kAnswerYes;
    ThreadId self = 0;
};

TEST(ChannelAdminButtons, OnlyModifyWhileTheSystemRuns) {
    // Modify needs at least one channel, running or not. Remove and rebuild also need a stopped
    // system, and add needs nothing but that.
    struct Case { bool running; size_t count; bool add, remove, modify, rebuild; } cases[] = {
        {false, 0, true, false, false, false},
        {false, 3, true, true, true, true},
        {true, 3, false, false, true, false},
        {true, 0, false, false, false, false},
    };
    for (const Case& k : cases) {
        ChannelAdminButtons b = AdminButtons(k.running, k.count);
        EXPECT_EQ(b.add, k.add);
        EXPECT_EQ(b.remove, k.remove);
        EXPECT_EQ(b.modify, k.modify);
        EXPECT_EQ(b.rebuild, k.rebuild);
    }
}

TEST_F(ChannelAdmin, AddingChannelTwoOfThreeMovesTheOthersUp) {
    AddWaveGenerator();
    MakeChannel(1, Station("ONE"), true);
    MakeChannel(2, Station("TWO"), false);
    MakeChannel(3, Station("THREE"), true);
    LoadChannels();
    // Number 2 is taken, so TWO moves to Channel03 and THREE to Channel04. The new channel gets no
    // ring buffer and the device's channel 3.
    settings = {{"number", "2"}, {"station", "NEW"}, {"ringBuffer", "0"}, {"deviceChannel", "Physical channel 3"}};
    std::string name;
    ASSERT_EQ(AddChannel(&name), ChannelOperation::Done);
    EXPECT_EQ(name, "Channel02");
    EXPECT_EQ(LastBox(), "Channel was successfully configured!\nThis channel will be referred to by the system as "
                         "'Channel02'.\nPlease update your triggersets now if necessary.");
    EXPECT_EQ(StationIn(1), "ONE");
    EXPECT_EQ(StationIn(2), "NEW");
    EXPECT_EQ(StationIn(3), "TWO");
    EXPECT_EQ(StationIn(4), "THREE");
    EXPECT_EQ(RingMarkerIn(4), "THREE");
    EXPECT_FALSE(DirectoryExists(RingBufferDirPath("Channel02")));
    // TWO had no ring buffer, so its new number must have none either; a directory here would be
    // THREE's, left behind by the move.
    EXPECT_FALSE(DirectoryExists(RingBufferDirPath("Channel03")));
    EXPECT_FALSE(DirectoryExists(ChannelDirPath("NewChannel")));
    ASSERT_EQ(Channels().Count(), 4);
    EXPECT_EQ(Channels().entries[1].deviceName, kWaveGenName);
    EXPECT_EQ(Channels().entries[1].deviceChannel, 3);
}

TEST_F(ChannelAdmin, AddIsRefusedWithoutDevicesOrRoom) {
    LoadDevices();
    LoadChannels();
    EXPECT_EQ(AddChannel(), ChannelOperation::Refused);
    EXPECT_EQ(LastBox(), "There are no configured devices.\nYou must configure at least one device before adding "
                         "channels.");
    EXPECT_EQ(boxes.back().icon, Icon::Stop);

    AddWaveGenerator();
    // A device exists by now, so the refusal can only come from the number of channels: with 208
    // there is no room for another.
    for (unsigned n = 1; n <= 208; ++n) MakeChannel(n, Station("S"));
    LoadChannels();
    EXPECT_EQ(AddChannel(), ChannelOperation::Refused);
    EXPECT_EQ(LastBox(), "Cant add any more channels.\nThe program limit has been reached.");
}

TEST_F(ChannelAdmin, AFailedOrCancelledAddLeavesNothingBehind) {
    AddWaveGenerator();
    MakeChannel(1, Station("ONE"), true);
    LoadChannels();
    // The ring buffer's editor is cancelled (or there is no ring buffer to ask).
    settings = {{"number", "1"}, {"station", "NEW"}, {"ringBuffer", "1"}};
    // The channel form is accepted, but asking for a ring buffer opens a second editor, which the
    // fixture cancels. That counts as Failed, while cancelling the channel form itself gives
    // Cancelled.
    EXPECT_EQ(AddChannel(), ChannelOperation::Failed);
    // The editor itself is cancelled.
    SetEditorRunner([](Form&) { return EditorResult::Cancelled; });
    EXPECT_EQ(AddChannel(), ChannelOperation::Cancelled);

    EXPECT_FALSE(DirectoryExists(ChannelDirPath("NewChannel")));
    EXPECT_FALSE(DirectoryExists(RingBufferDirPath("NewChannel")));
    // Number 1 was asked for, so a Channel02 would mean that ONE had been moved up before the add
    // failed.
    EXPECT_FALSE(DirectoryExists(ChannelDirPath("Channel02")));
    EXPECT_EQ(StationIn(1), "ONE");
    EXPECT_EQ(RingMarkerIn(1), "ONE");
    EXPECT_EQ(Channels().Count(), 1);
}

TEST_F(ChannelAdmin, RemovingChannelTwoOfFourClosesTheGap) {
    MakeChannel(1, Station("ONE"), true);
    MakeChannel(2, Station("TWO"), true);
    MakeChannel(3, Station("THREE"), true);
    MakeChannel(4, Station("FOUR"), false);
    LoadChannels();

    answer = kAnswerNo;
    EXPECT_EQ(RemoveChannel(1), ChannelOperation::Cancelled);
    EXPECT_EQ(LastBox(), "Are you sure you want to remove Channel02 ?");
    EXPECT_EQ(boxes.back().caption, "Tremora");
    // No is the preselected answer, so a hasty Enter removes nothing.
    EXPECT_EQ(boxes.back().defaultAnswer, kAnswerNo);
    EXPECT_EQ(StationIn(2), "TWO");

    answer = kAnswerYes;
    ASSERT_EQ(RemoveChannel(1), ChannelOperation::Done);
    EXPECT_EQ(LastBox(), "The channel has been removed.\nUpdate your triggersets if necessary.");
    EXPECT_EQ(StationIn(1), "ONE");
    // With Channel02 gone, THREE moves from 3 to 2 and FOUR from 4 to 3.
    EXPECT_EQ(StationIn(2), "THREE");
    EXPECT_EQ(StationIn(3), "FOUR");
    EXPECT_FALSE(DirectoryExists(ChannelDirPath("Channel04")));
    EXPECT_EQ(RingMarkerIn(2), "THREE");
    // THREE's ring buffer went along to Channel02, and FOUR never had one, so nothing may remain
    // under this number.
    EXPECT_FALSE(DirectoryExists(RingBufferDirPath("Channel03")));
    EXPECT_EQ(Channels().Count(), 3);

    // The last channel goes without renaming anything.
    ASSERT_EQ(RemoveChannel(2), ChannelOperation::Done);
    EXPECT_EQ(StationIn(1), "ONE");
    EXPECT_EQ(StationIn(2), "THREE");
    EXPECT_FALSE(DirectoryExists(ChannelDirPath("Channel03")));
}

TEST_F(ChannelAdmin, ModifyRewritesTheRecord) {
    ChannelConfig c = Station("OLD");
    c.deviceChannel = 2;
    MakeChannel(1, c);
    LoadChannels();
    settings = {{"station", "NEW"}, {"memory", "4"}, {"trigger", "1"}};
    ASSERT_EQ(ModifyChannel(0), ChannelOperation::Done);
    ChannelConfig stored;
    ASSERT_TRUE(ReadChannelConfig(ChannelDirPath("Channel01"), stored));
    EXPECT_EQ(stored.station, "NEW");
    EXPECT_EQ(stored.memoryMinutes, 4);
    EXPECT_EQ(stored.triggerEnabled, 1u);
    EXPECT_EQ(stored.deviceChannel, 2);  // not offered by the editor, kept
    // With the system stopped, a successful change shows no box.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Channels().entries[0].triggerEnabled, 1u);

    // While the system runs the change waits for the next start.
    self = AdoptCurrentThread();
    StartThreadRegistry();
    // The test's own thread, registered as a device, is enough to make the system count as
    // running.
    RegisterThread("Some Device", kThreadDevice, self);
    ASSERT_EQ(ModifyChannel(0), ChannelOperation::Done);
    EXPECT_EQ(LastBox(), "You must restart the system for changes to take effect.");
    StopThreadRegistry();
    EndCurrentThreadQueue();

    // Five bytes are too short for a record. The list in memory is still good, so the failure
    // shows that ModifyChannel reads the file afresh.
    WriteWholeFile(ChannelDirPath("Channel01") + "/Channel.cnf", "short", 5);
    EXPECT_EQ(ModifyChannel(0), ChannelOperation::Failed);
    EXPECT_EQ(LastBox(), "An error occured while reading the channel config file.\n"
                         "The file may be missing or corrupt. Operation is aborted.");
}

}  // namespace
}  // namespace tremora
