/*
 * Drives the loading, adding, inspecting and removing of devices through real files in a station's
 * devices directory, then checks the disk, the device table, the log, the message boxes and the
 * registry. The tests write device.cnf files or script the editor's answers, and mostly call
 * LoadDevices so that the table matches the disk before names are looked up. The editor and
 * message box hooks are process-wide, and the base fixture clears them after each test. A test
 * that starts a device thread also ends it before the Station is destroyed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/eventlog.h"
#include "devices/framework/device_admin.h"
#include "devices/framework/device_cli.h"
#include "tests/devices/device_fixture.h"

namespace tremora::test {
namespace {

namespace fs = std::filesystem;

class DeviceAdmin : public DeviceTest {
protected:
    void SetUp() override {
        station = std::make_unique<Station>();
        LoadDevices();
    }
    void TearDown() override {
        // The Station goes first, while the hooks are still installed, and the base class then
        // removes them.
        station.reset();
        DeviceTest::TearDown();
    }
    // The device editor answers like a person: the assignments, then OK or Cancel.
    void AnswerEditor(EditorResult result, std::vector<std::string> assignments = {}) {
        // The runner outlives this call, so it holds its own copies of the result and the
        // assignments. An assignment that the form refuses turns the answer into Cancelled,
        // whatever result was asked for. The runner stays in force until another one replaces it.
        SetEditorRunner([result, assignments](Form& form) {
            std::string error;
            if (!ApplyAssignments(form, assignments, error)) return EditorResult::Cancelled;
            return result;
        });
    }
    static std::vector<std::string> DeviceDirs() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Settings().devicesDir)) names.push_back(e.path().filename());
        // A directory iterator has no defined order, so the names are sorted to compare with a
        // fixed list. Plain files are listed too.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::unique_ptr<Station> station;
};

// Three kinds of entry meet the loader: a directory with a device.cnf is loaded, one without is
// deleted together with its contents, and a loose file is left alone.
TEST_F(DeviceAdmin, LoadingRemovesDirectoriesWithoutDeviceCnf) {
    WriteWaveGenDevice(DefaultWaveGenConfig());
    CreateDirectoryTree(DeviceDirectory("Stray"));
    WriteTextFile(DeviceDirectory("Stray") + "/leftover.txt", "x");
    WriteTextFile(Settings().devicesDir + "/loose-file", "ignored");
    LoadDevices();

    ASSERT_EQ(Devices().count, 1);
    EXPECT_STREQ(Devices().entries[0].name, "Internal Wave-Generator");
    EXPECT_EQ(Devices().entries[0].type, 10);
    EXPECT_EQ(Devices().entries[0].channels, 4);
    EXPECT_EQ(DeviceDirs(), (std::vector<std::string>{"Internal Wave-Generator", "loose-file"}));
    std::string line = "Tremora: No 'device.cnf' file found in '" + DeviceDirectory("Stray") +
                       "'. Device has been deleted.";
    EXPECT_EQ(station->log().Count(line), 1u);
    EXPECT_TRUE(station->log().Contains(line, kLogWarning));

    uint8_t index = 0;
    // Names match without regard to case but must be complete. A failed search also overwrites the
    // index, so an earlier result does not survive it.
    EXPECT_TRUE(FindDevice("INTERNAL wave-GENERATOR", index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(FindDevice("Internal Wave", index));
    EXPECT_EQ(index, kDeviceNotFound);
}

TEST_F(DeviceAdmin, FiftyDevicesIsTheLimit) {
    // Makes Device100 to Device150, one directory more than the table takes.
    for (int i = 0; i < 51; ++i) WriteDeviceHead("Device" + std::to_string(100 + i), 500, 3, 28);
    LoadDevices();
    EXPECT_EQ(Devices().count, 50) << "the extra directory is not loaded";
    RecordMessageBoxes();
    EXPECT_FALSE(CheckDeviceLimit());
    EXPECT_FALSE(AdministerAddDevice());
    // One box for the direct check and one for the refused attempt to add.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].text, "Cant add any more devices.\nThe program limit has been reached.");
    EXPECT_EQ(Boxes()[0].caption, "Tremora message");
    EXPECT_EQ(Boxes()[0].icon, Icon::Stop);

    // Leaves 49 directories, one below the limit, so a single addition must succeed and bring the
    // count back to 50.
    fs::remove_all(DeviceDirectory("Device149"));
    fs::remove_all(DeviceDirectory("Device150"));
    LoadDevices();
    ASSERT_EQ(Devices().count, 49);
    EXPECT_TRUE(CheckDeviceLimit());
    AnswerEditor(EditorResult::Ok);
    EXPECT_EQ(AddNewDevice(kWaveGenType), AddDeviceResult::Added);
    EXPECT_EQ(Devices().count, 50);
}

TEST_F(DeviceAdmin, AddingThroughTheWizardWritesTheEditedDeviceCnf) {
    Form wizard = AddNewDeviceForm();
    const FormField* list = wizard.Find("type");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->choices.size(), 12u);
    EXPECT_TRUE(std::is_sorted(list->choices.begin(), list->choices.end()));
    EXPECT_EQ(list->value, list->choices.front());

    // The same runner is called for two forms: first the wizard, recognised by its title, where it
    // picks the type, then the editor of that type, where it applies the assignments.
    SetEditorRunner([](Form& form) {
        std::string error;
        if (form.title == " Add new device") form.Set("type", "Internal Wave Generator");
        else if (!ApplyAssignments(form, {"frequency2=25", "interval3=60", "length3=7"}, error))
            return EditorResult::Cancelled;
        return EditorResult::Ok;
    });
    ASSERT_TRUE(AdministerAddDevice());
    // The list entry is spelled without a hyphen, but the directory takes the device's own name,
    // which has one.
    EXPECT_EQ(DeviceDirs(), (std::vector<std::string>{"Internal Wave-Generator"}));
    uint8_t record[kWaveGenCnfSize];
    ASSERT_TRUE(ReadWholeFile(DeviceDirectory(kWaveGenName) + "/device.cnf", record, sizeof record));
    WaveGenConfig config = DecodeWaveGenCnf(record);
    // Field names count channels from 1 and the array from 0, so frequency2 lands in channel[1].
    // Channel 1 was not edited and keeps its default frequency of 1.
    EXPECT_EQ(config.channel[1].frequency, 25);
    EXPECT_EQ(config.channel[2].interval, 60);
    EXPECT_EQ(config.channel[2].length, 7);
    EXPECT_EQ(config.channel[0].frequency, 1);
    ASSERT_EQ(Devices().count, 1);
    EXPECT_EQ(RegistryCount(), 0u) << "the editor's thread never registers";
}

TEST_F(DeviceAdmin, NameConflictCancelAndMissingEditorLeaveNothingBehind) {
    // Differs from the standard name in case only, so the conflict has to be found without regard
    // to case.
    WriteWaveGenDevice(DefaultWaveGenConfig(), "internal WAVE-generator");
    LoadDevices();
    RecordMessageBoxes();

    AnswerEditor(EditorResult::Ok, {"frequency1=9"});
    EXPECT_EQ(AddNewDevice(kWaveGenType), AddDeviceResult::Conflict);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text,
              "Unable to add device.\nA conflict with an existing device has been detected.\n"
              "This may happen if two devices are identically configured.");
    EXPECT_EQ(Boxes()[0].icon, Icon::Stop);

    AnswerEditor(EditorResult::Cancelled);
    EXPECT_EQ(AddNewDevice(kWaveGenType), AddDeviceResult::Cancelled);
    SetEditorRunner(nullptr);  // headless: the editor cannot be opened
    EXPECT_EQ(AddNewDevice(kWaveGenType), AddDeviceResult::Cancelled);
    // A type without a driver creates no thread.
    EXPECT_EQ(AddNewDevice(999), AddDeviceResult::Failed);

    EXPECT_EQ(DeviceDirs(), (std::vector<std::string>{"internal WAVE-generator"}));
    uint8_t record[kWaveGenCnfSize];
    ASSERT_TRUE(ReadWholeFile(DeviceDirectory("internal WAVE-generator") + "/device.cnf", record, sizeof record));
    EXPECT_EQ(DecodeWaveGenCnf(record).channel[0].frequency, 1) << "the existing device is untouched";
    // Still the one box from the conflict: cancelling, a missing editor and an unknown type raise
    // none.
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(DeviceAdmin, RemoveAsksFirstAndOnlyRemovesConfiguredDevices) {
    WriteWaveGenDevice(DefaultWaveGenConfig());
    LoadDevices();
    // Answers No, so the wording of the question can be checked while the device stays in the
    // table.
    RecordMessageBoxes(kAnswerNo);
    EXPECT_FALSE(AdministerRemoveDevice(kWaveGenName));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Are you sure you want to remove the device 'Internal Wave-Generator' ?");
    EXPECT_EQ(Boxes()[0].caption, "Tremora");
    EXPECT_EQ(Boxes()[0].buttons, Buttons::YesNo);
    EXPECT_EQ(Boxes()[0].defaultAnswer, kAnswerNo);
    EXPECT_EQ(Devices().count, 1);

    // A name that is not a configured device never reaches the disk.
    CreateDirectoryTree(Settings().progDir + "/Keep");
    WriteTextFile(Settings().progDir + "/Keep/file", "x");
    // Joined to the devices directory, this name would lead out of it. The file must survive
    // because the name is looked up among the configured devices first.
    EXPECT_FALSE(RemoveDevice("../Keep"));
    EXPECT_TRUE(fs::exists(Settings().progDir + "/Keep/file"));

    // Replaces the handler so that the same question is now answered Yes.
    RecordMessageBoxes(kAnswerYes);
    EXPECT_TRUE(AdministerRemoveDevice(kWaveGenName));
    EXPECT_EQ(Devices().count, 0);
    EXPECT_TRUE(DeviceDirs().empty());
}

TEST_F(DeviceAdmin, InformationOnAStoppedDeviceLeavesTheRegistryUnchanged) {
    WriteWaveGenDevice(DefaultWaveGenConfig());
    LoadDevices();
    LogRecorder log;
    DeviceInformation information;
    // The device is not running, so a thread is started just for the dialog, and the registry must
    // not count it.
    ASSERT_TRUE(OpenDeviceInformation(kWaveGenName, information));
    EXPECT_TRUE(information.startedForDialog);
    EXPECT_EQ(RegistryCount(), 0u);
    Form form = DeviceInformationForm(information);
    EXPECT_EQ(form.title, " Device information");
    EXPECT_EQ(form.Value("manufacturer"), "N/A");
    EXPECT_EQ(form.Value("model"), "N/A");
    EXPECT_EQ(form.Value("channels"), "4");
    EXPECT_EQ(form.Value("samplerate"), "120");
    EXPECT_EQ(form.Value("resources"), "None");
    EXPECT_EQ(form.Find("channels")->group, kWaveGenName);

    // Makes the device write its settings to the log, which the two lines checked below come from.
    MoreDeviceInformation(information);
    // Copied before closing, so the check for the thread's end does not depend on what closing
    // leaves in the structure.
    ThreadId thread = information.thread;
    CloseDeviceInformation(information);
    EXPECT_FALSE(ThreadExists(thread));
    EXPECT_EQ(RegistryCount(), 0u);
    EXPECT_TRUE(log.Contains("Internal Wave-Generator: Channel 1 wave frequency=1", kLogInformation));
    EXPECT_TRUE(log.Contains("Internal Wave-Generator: Channel 4 event length=5", kLogInformation));
    EXPECT_FALSE(OpenDeviceInformation("No Such Device", information));
}

TEST_F(DeviceAdmin, DeviceThreadWritesDefaultsOverAMissingOrWrongSizedFile) {
    std::string dir = DeviceDirectory(kWaveGenName);
    CreateDirectoryTree(dir);
    // The head is valid, type 10 (0x0A 0x00) with 2 channels, so the device is loaded, but 3 + 23
    // = 26 bytes is not the size of the full record. The explicit length 3 is needed because the
    // zero byte would otherwise end the string.
    WriteTextFile(dir + "/device.cnf", std::string("\x0A\x00\x02", 3) + std::string(23, '\x07'));
    LoadDevices();
    ThreadId device = CreateDeviceThread(0, true);
    ASSERT_NE(device, 0u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(dir + "/device.cnf", bytes));
    ASSERT_EQ(bytes.size(), kWaveGenCnfSize);
    uint8_t defaults[kWaveGenCnfSize];
    WaveGenDefaults(defaults);
    // The whole file must be the defaults, with nothing kept from the old bytes, not even the
    // channel count of 2.
    EXPECT_EQ(std::memcmp(bytes.data(), defaults, sizeof defaults), 0);
    PostThreadMessage(device, TM_QUIT, 0, 0);
    WaitThreadGone(device, 10);
}

TEST_F(DeviceAdmin, DevicesWithoutADriverFailToStartAndTheOthersGoOn) {
    // A head is enough for the table, so this device is loaded and fails only when its thread is
    // to start, because type 999 has no driver.
    WriteDeviceHead("Guralp at COM3", 999, 3, 45);
    WriteWaveGenDevice(DefaultWaveGenConfig());
    LoadDevices();
    StartDeviceThreads();
    EXPECT_TRUE(station->log().Contains("Tremora: Guralp at COM3, device failed to start", kLogError));
    ThreadId wave = FindThread(kWaveGenName);
    EXPECT_NE(wave, 0u);
    // Just the wave generator is registered; the failed device leaves no entry.
    EXPECT_EQ(RegistryCount(), 1u);
    EndDevice(wave);
}

// The verbs return process-style statuses: 0 for done, 1 for a request that was understood but
// refused, and 2 for an unknown type or no arguments at all.
TEST_F(DeviceAdmin, HeadlessVerbsRunTheSameOperations) {
    EXPECT_EQ(ConfigAddDevice({"Internal wave generator", "frequency1=12", "interval1=30"}), 0);
    uint8_t record[kWaveGenCnfSize];
    ASSERT_TRUE(ReadWholeFile(DeviceDirectory(kWaveGenName) + "/device.cnf", record, sizeof record));
    EXPECT_EQ(DecodeWaveGenCnf(record).channel[0].frequency, 12);
    EXPECT_EQ(DecodeWaveGenCnf(record).channel[0].interval, 30);

    struct Case {
        std::vector<std::string> args;
        int status;
    } refused[] = {
        {{"10"}, 1},                   // the name conflicts with the device just added
        {{"10", "frequency1=31"}, 1},  // not a list value
        {{"10", "nosuchfield=1"}, 1},
        {{"600"}, 1},  // without a serial number the editor refuses
        {{"99"}, 2},
        {{}, 2},
    };
    // The directory list is checked after every case, so a refused request that left something on
    // disk is pinned to its arguments.
    for (const Case& c : refused) {
        EXPECT_EQ(ConfigAddDevice(c.args), c.status) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(DeviceDirs(), (std::vector<std::string>{"Internal Wave-Generator"}));
    }
    // Read again from disk: 12 is the value from the first call, so none of the refused requests
    // rewrote the record.
    ASSERT_TRUE(ReadWholeFile(DeviceDirectory(kWaveGenName) + "/device.cnf", record, sizeof record));
    EXPECT_EQ(DecodeWaveGenCnf(record).channel[0].frequency, 12);

    EXPECT_EQ(ConfigListDevices({}), 0);
    // The separate words form one name, matched without regard to case.
    EXPECT_EQ(ConfigDeviceInfo({"internal", "wave-generator"}), 0);
    EXPECT_EQ(ConfigDeviceInfo({"nothing"}), 1);
    EXPECT_EQ(RegistryCount(), 0u);
    EXPECT_EQ(ConfigRemoveDevice({"Nothing"}), 1);
    EXPECT_EQ(ConfigRemoveDevice({"Internal Wave-Generator"}), 0);
    EXPECT_TRUE(DeviceDirs().empty());
}

}  // namespace
}  // namespace tremora::test
