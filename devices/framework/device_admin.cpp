/*
 * Adds, reconfigures, removes and describes devices by asking each device's own thread, through
 * synchronous requests, to configure itself and report its name. A device's name is also its
 * directory under the devices directory, so adding and modifying both end in a directory rename
 * followed by LoadDevices, which refreshes the shared device table. The Administer functions wrap
 * these operations with the prompts and the restart notice. The information functions form a
 * sequence: open, build the form or ask for more, then close.
 */
#include "devices/framework/device_admin.h"

#include <unistd.h>

#include <algorithm>

#include "core/eventlog.h"
#include "core/files.h"
#include "core/message_record.h"
#include "core/messagebox.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/framework/device_table.h"
#include "devices/framework/device_types.h"
#include "platform/clock.h"

namespace tremora {
namespace {

const char* kMessageCaption = "Tremora message";

// Speaks only while the system is running.
void RestartNotice() {
    if (IsSystemRunning())
        ShowMessageBox("You must restart the system for changes to take effect.", kMessageCaption, Buttons::Ok,
                       Icon::Information);
}

// rmdir removes only an empty directory, so the files have to go first.
void DiscardNewDevice(const std::string& dir) {
    DeleteAllFiles(dir);
    ::rmdir(dir.c_str());
}

// Used before a device's directory is renamed or discarded, so that its thread is asked to leave
// before the directory changes under it.
void EndDeviceThread(ThreadId thread) {
    PostThreadMessage(thread, TM_QUIT, 0, 0);
    WaitThreadGone(thread, 10);
}

// The name becomes a directory under the devices directory: it must stay there.
bool UsableDeviceName(const std::string& name) {
    // The slash test also stops paths such as "../x"; "." and ".." hold no slash and need their
    // own tests. An empty name would denote the devices directory itself.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.size() <= kDeviceNameChars;
}

}  // namespace

// Returns a sorted copy, so a position in the result is not an index into the device table.
std::vector<std::string> ConfiguredDeviceNames() {
    std::vector<std::string> names;
    const DeviceTable& table = Devices();
    for (uint8_t i = 0; i < table.count; ++i) names.push_back(table.entries[i].name);
    std::sort(names.begin(), names.end());
    return names;
}

// AddNewDevice does not test the limit itself, so this has to be asked before it.
bool CheckDeviceLimit() {
    if (Devices().count < kMaxDevices) return true;
    ShowMessageBox("Cant add any more devices.\nThe program limit has been reached.", kMessageCaption, Buttons::Ok,
                   Icon::Stop);
    return false;
}

Form AddNewDeviceForm() {
    size_t count;
    const DeviceDriver* const* types = DeviceTypes(count);
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) texts.push_back(types[i]->listText);
    // Sorting detaches the list order from the driver table, which is why SelectedDeviceType
    // searches by text and not by position.
    std::sort(texts.begin(), texts.end());
    Form form;
    form.title = " Add new device";
    form.acceptText = "Configure";
    const char* lines[] = {"This Wizard will help you add a new device .",
                           "NOTE:  Before attempting to add a new device, make sure",
                           "the device is connected to the PC, and powered on."};
    for (size_t i = 0; i < 3; ++i) form.fields.push_back(ReadOnlyField("note" + std::to_string(i + 1), "", lines[i]));
    form.fields.push_back(ChoiceField("type", "Please select a device:", texts, texts.front()));
    form.fields.push_back(ReadOnlyField("next1", "", "Then next step is to configure the device."));
    form.fields.push_back(ReadOnlyField("next2", "", "Press the 'Configure' button to continue."));
    return form;
}

// Maps the chosen text back to a driver code. If two drivers had the same text the first would
// win; 0 means that no driver matched.
uint16_t SelectedDeviceType(const Form& form) {
    std::string text = form.Value("type");
    size_t count;
    const DeviceDriver* const* types = DeviceTypes(count);
    for (size_t i = 0; i < count; ++i)
        if (text == types[i]->listText) return types[i]->code;
    return 0;
}

// The name is known only after configuration, so the device is set up in a provisional directory
// that is renamed at the end. Every exit after the thread request, other than success, discards
// that directory, and addedName is written only on success.
AddDeviceResult AddNewDevice(uint16_t type, std::string* addedName) {
    const std::string devicesDir = Settings().devicesDir;
    const std::string dir = JoinPath(devicesDir, kNewDeviceDirName);
    if (!CreateDirectoryTree(dir)) return AddDeviceResult::Failed;
    ThreadId thread = CreateDeviceThreadIn(dir, type, true);
    if (thread == 0) {
        DiscardNewDevice(dir);
        return AddDeviceResult::Failed;
    }
    MessageRecord record;
    if (SyncRequest(thread, TM_CONFIGURE, record) == 0) {
        EndDeviceThread(thread);
        DiscardNewDevice(dir);
        return AddDeviceResult::Cancelled;
    }
    // The record is reused, so the configuration reply is cleared before the name is requested.
    ClearRecord(record);
    SyncRequest(thread, TM_GET_DEVICE_NAME, record);
    std::string name = record.text;
    EndDeviceThread(thread);

    uint8_t index;
    // Checked before the rename, so that a duplicate gets its own message and result instead of
    // the general failure.
    if (FindDevice(name, index)) {
        ShowMessageBox(std::string("Unable to add device.\n") +
                           "A conflict with an existing device has been detected.\n" +
                           "This may happen if two devices are identically configured.",
                       kMessageCaption, Buttons::Ok, Icon::Stop);
        DiscardNewDevice(dir);
        return AddDeviceResult::Conflict;
    }
    if (!UsableDeviceName(name)) {
        ShowMessageBox("Unable to add device.\nThe device name '" + name + "' cannot be used as a directory name.",
                       kMessageCaption, Buttons::Ok, Icon::Stop);
        DiscardNewDevice(dir);
        return AddDeviceResult::Failed;
    }
    if (!RenameInDir(devicesDir, kNewDeviceDirName, name)) {
        ShowMessageBox("Unable to add device.\n", kMessageCaption, Buttons::Ok, Icon::Stop);
        DiscardNewDevice(dir);
        return AddDeviceResult::Failed;
    }
    LoadDevices();
    if (addedName) *addedName = name;
    return AddDeviceResult::Added;
}

// Runs the configuration in the device's existing directory, so the old settings file is read into
// memory first and can be put back if the new name is refused.
AddDeviceResult ModifyDevice(const std::string& name, std::string* newName) {
    uint8_t index;
    if (!FindDevice(name, index)) return AddDeviceResult::Failed;
    // The table's spelling is copied here because it names the directory and LoadDevices later
    // refreshes the table.
    const std::string oldName = Devices().entries[index].name;
    const std::string dir = DeviceDirectory(oldName);
    const std::string cnf = JoinPath(dir, kDeviceCnfName);
    std::vector<uint8_t> before;
    ReadFileBytes(cnf, before);
    ThreadId thread = CreateDeviceThread(index, true);
    if (thread == 0) return AddDeviceResult::Failed;
    MessageRecord record;
    if (SyncRequest(thread, TM_CONFIGURE, record) == 0) {
        EndDeviceThread(thread);
        // Only the reply code tells a cancelled dialog from a failed one; both make the request
        // return 0.
        return record.code == kReplyCancelled ? AddDeviceResult::Cancelled : AddDeviceResult::Failed;
    }
    ClearRecord(record);
    SyncRequest(thread, TM_GET_DEVICE_NAME, record);
    std::string renamed = record.text;
    EndDeviceThread(thread);
    // Set before the name is checked, so the caller receives the requested name even when the
    // result is Conflict or Failed.
    if (newName) *newName = renamed;
    // With the name unchanged the directory stays put, and the table is not reloaded.
    if (renamed == oldName) return AddDeviceResult::Added;
    // The name is the directory: a new one must be free and usable, or the
    // old settings come back.
    uint8_t other;
    // A match on the device's own entry is no conflict.
    const bool conflict = FindDevice(renamed, other) && other != index;
    // The tests run left to right, so the rename is tried only for a free, usable name. In this
    // branch the directory still has its old name, and cnf therefore still points to the right
    // file. If nothing was read beforehand, nothing is written back.
    if (conflict || !UsableDeviceName(renamed) || !RenameInDir(Settings().devicesDir, oldName, renamed)) {
        if (!before.empty()) WriteWholeFile(cnf, before.data(), before.size());
        ShowMessageBox(conflict ? std::string("Unable to modify device.\n") +
                                      "A conflict with an existing device has been detected.\n" +
                                      "This may happen if two devices are identically configured."
                                : "Unable to modify device.\nThe device name '" + renamed + "' cannot be used.",
                       kMessageCaption, Buttons::Ok, Icon::Stop);
        LoadDevices();
        return conflict ? AddDeviceResult::Conflict : AddDeviceResult::Failed;
    }
    LoadDevices();
    return AddDeviceResult::Added;
}

// False covers a full table, a dismissed form and every AddNewDevice result but Added.
bool AdministerAddDevice() {
    if (!CheckDeviceLimit()) return false;
    Form form = AddNewDeviceForm();
    if (RunEditor(form) != EditorResult::Ok) return false;
    if (AddNewDevice(SelectedDeviceType(form)) != AddDeviceResult::Added) return false;
    RestartNotice();
    return true;
}

bool AdministerModifyDevice(const std::string& name, std::string* newName) {
    if (Devices().count == 0) {
        SystemBeep();
        return false;
    }
    if (ModifyDevice(name, newName) != AddDeviceResult::Added) return false;
    RestartNotice();
    return true;
}

// Anything but an explicit yes leaves the device in place.
bool AdministerRemoveDevice(const std::string& name) {
    if (Devices().count == 0) {
        SystemBeep();
        return false;
    }
    int answer = ShowMessageBox("Are you sure you want to remove the device '" + name + "' ?", "Tremora",
                                Buttons::YesNo, Icon::Question, kAnswerNo);
    if (answer != kAnswerYes) return false;
    bool removed = RemoveDevice(name);
    RestartNotice();
    return removed;
}

// Uses the device's running thread if there is one, otherwise starts one and marks it in
// startedForDialog, so that closing ends only a thread started here. After false there is nothing
// left to close.
bool OpenDeviceInformation(const std::string& name, DeviceInformation& information) {
    information = DeviceInformation{};
    information.name = name;
    information.thread = FindThread(name);
    if (information.thread == 0) {
        uint8_t index;
        if (!FindDevice(name, index)) return false;
        information.thread = CreateDeviceThread(index, true);
        if (information.thread == 0) return false;
        information.startedForDialog = true;
        ClockSleep(10);
    }
    MessageRecord record;
    // A reply without data counts as a failure too, since the form's fields come from it.
    if (SyncRequest(information.thread, TM_GET_DEVICE_INFO, record) == 0 || !record.data) {
        CloseDeviceInformation(information);
        return false;
    }
    // The pointer is borrowed, not a copy of the data, and must be taken before the record is
    // cleared for the next request. CloseDeviceInformation drops it.
    information.info = static_cast<const DeviceInfo*>(record.data);
    ClearRecord(record);
    SyncRequest(information.thread, TM_GET_RESOURCES, record);
    information.resources = record.text;
    return true;
}

// Without info the device fields stay blank, while the resources text is still shown.
Form DeviceInformationForm(const DeviceInformation& information) {
    Form form;
    form.title = " Device information";
    const DeviceInfo* info = information.info;
    FormField fields[] = {
        ReadOnlyField("manufacturer", "Manufacturer:", info ? info->manufacturer : ""),
        ReadOnlyField("model", "Model:", info ? info->model : ""),
        ReadOnlyField("channels", "Number of channels:", info ? std::to_string(info->channelCount) : ""),
        ReadOnlyField("samplerate", "Samplerate:", info ? std::to_string(info->sampleRate) : ""),
        ReadOnlyField("resources", "System Resources:", information.resources),
    };
    for (FormField& f : fields) {
        f.group = information.name;
        form.fields.push_back(f);
    }
    return form;
}

// Posts without waiting for a reply, so it belongs between a successful open and the close.
void MoreDeviceInformation(const DeviceInformation& information) {
    PostThreadMessage(information.thread, TM_LOG_SETTINGS, 0, 0);
}

// Resetting the thread and the flag makes a second call harmless. A thread that was already
// running before the open is left running.
void CloseDeviceInformation(DeviceInformation& information) {
    if (information.startedForDialog && information.thread) {
        PostThreadMessage(information.thread, TM_QUIT, 0, 0);
        WaitThreadGone(information.thread, 100);
    }
    information.thread = 0;
    information.startedForDialog = false;
    information.info = nullptr;
}

}  // namespace tremora
