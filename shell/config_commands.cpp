/*
 * Routes a configuration command to its function through one static table, which also supplies the
 * help text. RunConfigCommand strips the confirmation flag, looks up the verb and sets two pieces
 * of process-wide state, the assumed yes and the renumbering hook, for the length of that one
 * call. The table points to two local wrappers instead of the plain device functions, so that
 * removing or renaming a device takes the channels bound to it into account.
 */
#include "shell/config_commands.h"

#include <cstdio>

#include "channels/channel_admin.h"
#include "channels/channel_cli.h"
#include "core/confirm.h"
#include "devices/framework/device_cli.h"
#include "devices/framework/device_table.h"
#include "ringbuffer/ring_cli.h"
#include "shell/settings_commands.h"
#include "timesync/gps_cli.h"
#include "trigger/triggerset.h"
#include "trigger/triggerset_cli.h"

namespace tremora {
namespace {

// Channels left bound to a device that no longer exists would record
// nothing; the command says so before it goes on.
int RemoveDeviceChecked(const std::vector<std::string>& args) {
    // Without words there is no name to look up; ConfigRemoveDevice gets the empty list and deals
    // with it itself.
    if (!args.empty()) {
        std::vector<std::string> users = ChannelsOfDevice(DeviceNameOfWords(args));
        std::string list;
        for (const std::string& u : users) list += (list.empty() ? "" : ", ") + u;
        // A device that no channel uses goes on without this question. A declined one returns 1
        // before anything has been changed.
        if (!users.empty() &&
            !ConfirmDataChange("remove-device " + DeviceNameOfWords(args),
                               "would leave " + list + " bound to a device that no longer exists (they record "
                               "nothing until modify-channel N device=... binds them to another)"))
            return 1;
    }
    return ConfigRemoveDevice(args);
}

// A device whose name changes with its settings keeps its channels.
int ModifyDeviceAndChannels(const std::vector<std::string>& args) {
    std::string before, after;
    int status = ConfigModifyDevice(args, &before, &after);
    // The channels need rebinding only when the change succeeded and produced a different name.
    if (status != 0 || after.empty() || after == before) return status;
    // Collected before the rebinding, since afterwards these channels are no longer found under
    // the old name.
    std::vector<std::string> users = ChannelsOfDevice(before);
    if (!RebindChannels(before, after)) {
        std::fprintf(stderr, "tremora config: the channels of '%s' could not all be bound to '%s'\n", before.c_str(),
                     after.c_str());
        // A status other than 0 also makes RunLoggedConfigCommand skip its WriteSettings.
        return 1;
    }
    for (const std::string& u : users) std::printf("%s now reads '%s'.\n", u.c_str(), after.c_str());
    return 0;
}

void PrintCommands(std::FILE* out) {
    std::fprintf(out, "usage: tremora [--settings FILE] config COMMAND [ARGS...] [--yes]\ncommands:\n");
    for (const ConfigCommand& c : ConfigCommands()) {
        // Padding the usage to 60 columns lines the notes up; a longer usage would push its note
        // to the right, not be cut.
        if (c.readOnly) std::fprintf(out, "  %-60s(also while the station runs)\n", c.usage);
        else std::fprintf(out, "  %s\n", c.usage);
    }
    std::fprintf(out,
                 "Commands that would delete recorded data or renumber channels ask first on a terminal;\n"
                 "elsewhere they need --yes. Exit status: 0 done, 1 refused, 2 usage.\n");
}

}  // namespace

// One line per verb; a subsystem adds its lines here (and includes its header).
const std::vector<ConfigCommand>& ConfigCommands() {
    // Built on the first call and kept until the program ends, so the pointers FindConfigCommand
    // hands out stay valid. The last field matters beyond the help: RunTremora runs a verb marked
    // true without taking the station locks and without writing the settings back, so a verb that
    // changes anything must carry false.
    static const std::vector<ConfigCommand> commands = {
        {"list-devices", "list-devices", ConfigListDevices, true},
        {"add-device", "add-device TYPE [field=value ...]", ConfigAddDevice, false},
        {"modify-device", "modify-device NAME field=value ...", ModifyDeviceAndChannels, false},
        {"remove-device", "remove-device NAME", RemoveDeviceChecked, false},
        {"device-info", "device-info NAME", ConfigDeviceInfo, true},
        {"list-channels", "list-channels", ConfigListChannels, true},
        {"add-channel", "add-channel [field=value ...]", ConfigAddChannel, false},
        {"modify-channel", "modify-channel N [field=value ...] [device=NAME] [deviceChannel=N]", ConfigModifyChannel,
         false},
        {"remove-channel", "remove-channel N", ConfigRemoveChannel, false},
        {"create-ring", "create-ring N [days=D] [fileMinutes=M] [bytesPerSample=B]", ConfigCreateRing, false},
        {"list-triggersets", "list-triggersets", ListTriggerSetsCommand, true},
        {"add-triggerset", "add-triggerset NAME [field=value ...]", AddTriggerSetCommand, false},
        {"modify-triggerset", "modify-triggerset NAME [field=value ...]", ModifyTriggerSetCommand, false},
        {"remove-triggerset", "remove-triggerset NAME", RemoveTriggerSetCommand, false},
        {"gps", "gps [field=value ...]", ConfigGps, false},
        {"get", "get [NAME ...]", ConfigGetSettings, true},
        {"set", "set NAME=VALUE ...", ConfigSetSettings, false},
    };
    return commands;
}

const ConfigCommand* FindConfigCommand(const std::string& verb) {
    for (const ConfigCommand& c : ConfigCommands())
        if (verb == c.verb) return &c;
    return nullptr;
}

int ListConfigCommands() {
    PrintCommands(stdout);
    return 0;
}

int RunConfigCommand(const std::vector<std::string>& given) {
    std::vector<std::string> words;
    bool yes = false;
    for (const std::string& w : given) {
        // The flag may stand anywhere, even before the verb: "--yes remove-channel 3" leaves the
        // words "remove-channel" and "3".
        if (w == "--yes" || w == "-y") yes = true;
        else words.push_back(w);
    }
    const ConfigCommand* command = words.empty() ? nullptr : FindConfigCommand(words[0]);
    if (!command) {
        // No verb and an unknown verb both end with status 2 and the list on standard error; only
        // the unknown one is named.
        if (!words.empty()) std::fprintf(stderr, "tremora config: unknown command \"%s\"\n", words[0].c_str());
        PrintCommands(stderr);
        return 2;
    }
    SetAssumeYes(yes);
    // Trigger sets refer to channels by number, so a command that renumbers channels must carry
    // them along. The hook does this and prints a line for each one returned.
    SetChannelRenumberHook([](const ChannelRenumbering& renumbering) {
        for (const std::string& line : RenumberTriggerSetChannels(renumbering)) std::printf("%s\n", line.c_str());
    });
    int status = command->run(std::vector<std::string>(words.begin() + 1, words.end()));
    // Hook and flag outlive the call unless reset; a later command in the same process would
    // otherwise inherit the yes.
    SetChannelRenumberHook(nullptr);
    SetAssumeYes(false);
    return status;
}

}  // namespace tremora
