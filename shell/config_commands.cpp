#include "shell/config_commands.h"

#include <cstdio>

#include "channels/channel_cli.h"
#include "devices/framework/device_cli.h"
#include "ringbuffer/ring_cli.h"
#include "timesync/gps_cli.h"
#include "trigger/triggerset_cli.h"

namespace tremora {

// One line per verb; a subsystem adds its lines here (and includes its header).
const std::vector<ConfigCommand>& ConfigCommands() {
    static const std::vector<ConfigCommand> commands = {
        {"list-devices", "list-devices", ConfigListDevices},
        {"add-device", "add-device TYPE [field=value ...]", ConfigAddDevice},
        {"remove-device", "remove-device NAME", ConfigRemoveDevice},
        {"device-info", "device-info NAME", ConfigDeviceInfo},
        {"list-channels", "list-channels", ConfigListChannels},
        {"add-channel", "add-channel [field=value ...]", ConfigAddChannel},
        {"modify-channel", "modify-channel N [field=value ...]", ConfigModifyChannel},
        {"remove-channel", "remove-channel N", ConfigRemoveChannel},
        {"create-ring", "create-ring N [days=D] [fileMinutes=M] [bytesPerSample=B]", ConfigCreateRing},
        {"list-triggersets", "list-triggersets", ListTriggerSetsCommand},
        {"add-triggerset", "add-triggerset NAME [field=value ...]", AddTriggerSetCommand},
        {"modify-triggerset", "modify-triggerset NAME [field=value ...]", ModifyTriggerSetCommand},
        {"remove-triggerset", "remove-triggerset NAME", RemoveTriggerSetCommand},
        {"gps", "gps [field=value ...]", ConfigGps},
    };
    return commands;
}

int RunConfigCommand(const std::vector<std::string>& words) {
    const std::vector<ConfigCommand>& commands = ConfigCommands();
    if (!words.empty()) {
        for (const ConfigCommand& c : commands) {
            if (words[0] != c.verb) continue;
            return c.run(std::vector<std::string>(words.begin() + 1, words.end()));
        }
        std::fprintf(stderr, "tremora config: unknown command \"%s\"\n", words[0].c_str());
    }
    std::fprintf(stderr, "usage: tremora [--settings FILE] config COMMAND [ARGS...]\ncommands:\n");
    for (const ConfigCommand& c : commands) std::fprintf(stderr, "  %s\n", c.usage);
    return 2;
}

}  // namespace tremora
