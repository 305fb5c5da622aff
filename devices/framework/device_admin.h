#pragma once
// The device administration: "Administer devices", "Add new device" and
// "Device information" as operations over forms and message boxes. The dialog
// binds its buttons to these; the headless verbs call them too.
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/sample_block.h"
#include "platform/runtime.h"

namespace tremora {

// The names of the DeviceTable, sorted, for the "Configured devices" list.
std::vector<std::string> ConfiguredDeviceNames();

// "Add": false (after the limit message) when 50 devices are configured.
bool CheckDeviceLimit();

// The page of "Add new device": the list texts sorted, each carrying its code.
Form AddNewDeviceForm();
// The type code of the form's selected list text (0 when none).
uint16_t SelectedDeviceType(const Form& form);

enum class AddDeviceResult { Added, Cancelled, Conflict, Failed };
// The addition through the "New Device" directory: the device's editor runs in
// its thread; a cancelled editor or a name conflict leaves nothing behind.
AddDeviceResult AddNewDevice(uint16_t type, std::string* addedName = nullptr);

// Runs the device's editor on its own device.cnf (there is no such dialog: a
// device was changed by removing and adding it). A changed name renames the
// device's directory; newName receives it. Added means modified.
AddDeviceResult ModifyDevice(const std::string& name, std::string* newName = nullptr);

// The "Add" button: limit check, the wizard page, the addition, the restart
// notice. True when a device was added.
bool AdministerAddDevice();
// The "Remove" button: the question, RemoveDevice, the restart notice. True
// when the device was removed.
bool AdministerRemoveDevice(const std::string& name);

// "Modify": the device's editor on its stored record (ModifyDevice), then the
// restart notice. True when it was changed; a renamed device's new name goes
// to newName (its channels must follow it).
bool AdministerModifyDevice(const std::string& name, std::string* newName);

// "Device information" while it is open.
struct DeviceInformation {
    std::string name;
    ThreadId thread = 0;
    bool startedForDialog = false;
    const DeviceInfo* info = nullptr;
    std::string resources;
};
// Steps of opening: the thread (started for the dialog when none runs), its
// DeviceInfo and resources. False when no thread could be reached.
bool OpenDeviceInformation(const std::string& name, DeviceInformation& information);
// The dialog's contents: manufacturer, model, channels, sample rate, resources.
Form DeviceInformationForm(const DeviceInformation& information);
// "More info ...": the device writes its configuration into the event log.
void MoreDeviceInformation(const DeviceInformation& information);
// "Close": ends a thread that was started for the dialog.
void CloseDeviceInformation(DeviceInformation& information);

}  // namespace tremora
