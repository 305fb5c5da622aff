/*
 * Runs the device administration from the command line, without windows. Each command checks its
 * words, reloads the device table and then calls the operations behind the dialogs. Adding and
 * modifying first install two hooks: a message box handler that prints to standard error, and an
 * editor runner that fills the device's form from field=value words. The runner is taken out right
 * after the operation, the handler when its object goes out of scope. The exit status is 2 for
 * wrong usage, 1 for a refusal or failure and 0 for success.
 */
#include "devices/framework/device_cli.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/eventlog.h"
#include "core/message_record.h"
#include "core/messagebox.h"
#include "core/messages.h"
#include "devices/framework/device_admin.h"
#include "devices/framework/device_table.h"
#include "devices/framework/device_types.h"

namespace tremora {
namespace {

// The messages the dialogs would show go to standard error.
struct MessagesToStderr {
    MessagesToStderr() {
        SetMessageBoxHandler([](const MessageBoxRequest& r) {
            std::fprintf(stderr, "%s: %s\n", r.caption.c_str(), r.text.c_str());
            // Nobody can press a button here, so the box answers itself: with its default answer
            // if it has one, otherwise with OK when OK is the only button and with Cancel for
            // other boxes.
            return r.defaultAnswer != kAnswerNone ? int(r.defaultAnswer)
                                                  : (r.buttons == Buttons::Ok ? int(kAnswerOk) : int(kAnswerCancel));
        });
    }
    // The handler that was set before is not remembered, so two of these objects must not overlap.
    ~MessagesToStderr() { SetMessageBoxHandler(nullptr); }
};

// Puts a name back together that the shell has split at its blanks. Several blanks in a row come
// back as one unless the name was quoted.
std::string JoinWords(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
    return joined;
}

const DeviceDriver* TypeFromWord(const std::string& word) {
    unsigned long code;
    // A word that is a number is taken as a code only and is not compared with the list texts. The
    // range check comes before the cast, which would turn 65537 into type 1.
    if (ParseUnsigned(word, code)) return code <= 0xFFFF ? FindDeviceType(static_cast<uint16_t>(code)) : nullptr;
    size_t count;
    const DeviceDriver* const* types = DeviceTypes(count);
    // The whole list text must match, in upper or lower case. Since the caller passes a single
    // word, a text with blanks has to be quoted on the command line.
    for (size_t i = 0; i < count; ++i)
        if (SameDeviceName(types[i]->listText, word)) return types[i];
    return nullptr;
}

void PrintTypes() {
    size_t count;
    const DeviceDriver* const* types = DeviceTypes(count);
    std::fprintf(stderr, "device types:\n");
    for (size_t i = 0; i < count; ++i)
        std::fprintf(stderr, "  %3u  %s%s\n", types[i]->code, types[i]->listText,
                     HasDriver(*types[i]) ? "" : "  (no driver yet)");
}

// The station may run from another directory: a relative directory is made
// absolute against the command's own, and the command says so.
std::vector<std::string> AbsoluteDirectories(std::vector<std::string> assignments) {
    for (std::string& a : assignments) {
        size_t eq = a.find('=');
        // The part before '=' must be exactly "directory"; other words pass through unchanged.
        if (eq == std::string::npos || a.compare(0, eq, "directory") != 0) continue;
        std::string value = a.substr(eq + 1);
        size_t start = value.find_first_not_of(' ');
        if (start == std::string::npos || value[start] == '/') continue;
        std::error_code error;
        std::string absolute = std::filesystem::absolute(value.substr(start), error).lexically_normal().string();
        if (error) continue;
        std::printf("tremora config: directory=%s is taken as %s\n", value.c_str(), absolute.c_str());
        // Blanks before the path are dropped here: "directory= data/in" given in /home/op becomes
        // "directory=/home/op/data/in".
        a = a.substr(0, eq + 1) + absolute;
    }
    return assignments;
}

// The device's editor takes the command line's field=value words.
void AnswerEditorWith(std::vector<std::string> given) {
    std::vector<std::string> assignments = AbsoluteDirectories(std::move(given));
    // The runner keeps its own copy of the words because it is called after this function has
    // returned, from HandleConfigure in the device's thread. The caller must clear it when the
    // operation is over.
    SetEditorRunner([assignments](Form& form) {
        std::string error;
        if (!ApplyAssignments(form, assignments, error)) {
            std::fprintf(stderr, "tremora config: %s\n", error.c_str());
            // Cancelled makes HandleConfigure drop its working copy, so one wrong word leaves all
            // the device's settings as they were.
            return EditorResult::Cancelled;
        }
        FormRefusal refusal;
        // Runs the form's own checks on the assigned values. A refusal ends the edit, since there
        // is no user to correct the field and try again.
        if (!form.Accept(refusal)) {
            std::fprintf(stderr, "%s: %s\n%s", refusal.caption.c_str(), refusal.message.c_str(),
                         RefusedFieldLine(form, refusal).c_str());
            return EditorResult::Cancelled;
        }
        return EditorResult::Ok;
    });
}

}  // namespace

int ConfigListDevices(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tremora config list-devices\n");
        return 2;
    }
    LoadDevices();
    const DeviceTable& table = Devices();
    if (table.count == 0) std::printf("No devices have been configured.\n");
    for (uint8_t i = 0; i < table.count; ++i) {
        const DeviceEntry& e = table.entries[i];
        const DeviceDriver* type = FindDeviceType(e.type);
        // The columns are separated by tabs, because names and type texts may hold blanks. A
        // device whose type code is unknown is still listed.
        std::printf("%s\t%u\t%s\t%u channels\n", e.name, e.type, type ? type->listText : "unknown type",
                    unsigned(e.channels));
    }
    return 0;
}

int ConfigAddDevice(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: tremora config add-device TYPE [field=value ...]\n");
        PrintTypes();
        return 2;
    }
    const DeviceDriver* type = TypeFromWord(args[0]);
    if (!type) {
        std::fprintf(stderr, "tremora config: unknown device type \"%s\"\n", args[0].c_str());
        PrintTypes();
        return 2;
    }
    if (!HasDriver(*type)) {
        std::fprintf(stderr, "tremora config: \"%s\" has no driver in this build\n", type->listText);
        return 1;
    }
    // Must be in place before the limit check and stay until the addition is over, so that the
    // messages of both reach standard error.
    MessagesToStderr messages;
    LoadDevices();
    if (!CheckDeviceLimit()) return 1;

    AnswerEditorWith(std::vector<std::string>(args.begin() + 1, args.end()));
    std::string name;
    AddDeviceResult result = AddNewDevice(type->code, &name);
    // Cleared on success and failure alike, or a later editor in this process would be answered
    // with these words again.
    SetEditorRunner(nullptr);
    if (result != AddDeviceResult::Added) return 1;
    std::printf("Added device '%s'.\n", name.c_str());
    return 0;
}

int ConfigRemoveDevice(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: tremora config remove-device NAME\n");
        return 2;
    }
    std::string name = JoinWords(args);
    LoadDevices();
    uint8_t index;
    if (!FindDevice(name, index)) {
        std::fprintf(stderr, "tremora config: no device named \"%s\"\n", name.c_str());
        return 1;
    }
    // Copies the table's spelling, as the search ignores case. The copy is needed because
    // RemoveDevice reloads the table and overwrites the entry.
    std::string configured = Devices().entries[index].name;
    // The command line is the confirmation the dialog asks for.
    if (!RemoveDevice(configured)) {
        std::fprintf(stderr, "tremora config: unable to remove the device '%s'\n", configured.c_str());
        return 1;
    }
    std::printf("Removed device '%s'.\n", configured.c_str());
    return 0;
}

// The name may hold blanks: it runs up to the first field=value word.
std::string DeviceNameOfWords(const std::vector<std::string>& args) {
    // "North GPS correction=0.5" gives the name "North GPS". The result is empty when the first
    // word already holds a '='.
    size_t first = 0;
    while (first < args.size() && args[first].find('=') == std::string::npos) ++first;
    return JoinWords(std::vector<std::string>(args.begin(), args.begin() + first));
}

int ConfigModifyDevice(const std::vector<std::string>& args, std::string* oldName, std::string* newName) {
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tremora config modify-device NAME field=value ...\n");
        return 2;
    }
    // Must find the same boundary as DeviceNameOfWords: the words before it are the name, those
    // from it on go to the editor.
    size_t first = 0;
    while (first < args.size() && args[first].find('=') == std::string::npos) ++first;
    std::string name = DeviceNameOfWords(args);
    LoadDevices();
    uint8_t index;
    if (!FindDevice(name, index)) {
        std::fprintf(stderr, "tremora config: modify-device: no device named \"%s\"\n", name.c_str());
        return 1;
    }
    name = Devices().entries[index].name;
    // Set before the edit, so the caller has the old name even when the modification fails;
    // newName is written only on success.
    if (oldName) *oldName = name;
    MessagesToStderr messages;
    AnswerEditorWith(std::vector<std::string>(args.begin() + first, args.end()));
    std::string renamed;
    AddDeviceResult result = ModifyDevice(name, &renamed);
    SetEditorRunner(nullptr);
    if (result != AddDeviceResult::Added) {
        std::fprintf(stderr, "tremora config: the device '%s' was not modified\n", name.c_str());
        return 1;
    }
    if (newName) *newName = renamed;
    if (renamed != name) std::printf("Modified device '%s'; it is now '%s'.\n", name.c_str(), renamed.c_str());
    else std::printf("Modified device '%s'.\n", name.c_str());
    return 0;
}

int ConfigDeviceInfo(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: tremora config device-info NAME\n");
        return 2;
    }
    std::string name = JoinWords(args);
    LoadDevices();
    uint8_t index;
    // A name that is not in the table is passed on as typed, and OpenDeviceInformation decides
    // whether a thread can be reached for it.
    if (FindDevice(name, index)) name = Devices().entries[index].name;
    DeviceInformation information;
    if (!OpenDeviceInformation(name, information)) {
        std::fprintf(stderr, "tremora config: no device named \"%s\"\n", name.c_str());
        return 1;
    }
    Form form = DeviceInformationForm(information);
    std::printf("%s\n", information.name.c_str());
    for (const FormField& f : form.fields) std::printf("  %s %s\n", f.label.c_str(), f.value.c_str());

    // "More info ...": the settings the device writes into the log.
    MessageRecord record;
    SyncRequest(information.thread, TM_GET_DEVICE_NAME, record);
    // LogDeviceSetting writes "name: label=value". The device's own answer is used for the prefix,
    // so that it matches the lines exactly.
    const std::string prefix = std::string(record.text) + ": ";
    // Lines are logged by other threads, so the list the observer fills is guarded.
    std::mutex mutex;
    std::vector<std::string> settings;
    int observer = AddLogObserver([&](const std::string& text, int level) {
        if (level != 1 || text.compare(0, prefix.size(), prefix) != 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        settings.push_back(text.substr(prefix.size()));
    });
    MoreDeviceInformation(information);
    SyncRequest(information.thread, TM_GET_DEVICE_NAME, record);  // the settings are logged by now
    // The observer refers to the local mutex, list and prefix, so it must be gone before this
    // function returns.
    RemoveLogObserver(observer);
    CloseDeviceInformation(information);
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& line : settings) std::printf("  %s\n", line.c_str());
    return 0;
}

}  // namespace tremora
