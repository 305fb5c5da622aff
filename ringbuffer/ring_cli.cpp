/*
 * Runs the dialog-driven ring rebuild from the command line. The channel is looked up in the
 * loaded tables, and the loss of an existing recording has to be confirmed first. A message box
 * handler, an editor runner and a progress display then stand in for the windows while
 * RebuildRingBuffer works, and are removed after it. The result is 2 for wrong usage, 1 for a
 * refusal or failure and 0 on success.
 */
#include "ringbuffer/ring_cli.h"

#include <cstdio>

#include "channels/channel_cli.h"
#include "channels/channel_config.h"
#include "core/confirm.h"
#include "core/forms.h"
#include "core/messagebox.h"
#include "devices/framework/device_table.h"
#include "ringbuffer/progress.h"
#include "ringbuffer/ring_rebuild.h"

namespace tremora {

int ConfigCreateRing(const std::vector<std::string>& args) {
    unsigned long number = 0;
    if (args.empty() || !ParseUnsigned(args[0], number) || number > 255) {
        std::fprintf(stderr, "usage: tremora config create-ring N [days=D] [fileMinutes=M] [bytesPerSample=B]\n");
        return 2;
    }
    LoadDevices();
    LoadChannels();
    int index = FindChannelIndex(static_cast<unsigned>(number));
    if (index < 0) {
        std::fprintf(stderr, "tremora config: no channel number %lu\n", number);
        return 1;
    }
    const std::string dirName = Channels().entries[static_cast<size_t>(index)].dirName;
    std::string recorded = RecordedRingOf(dirName);
    if (!recorded.empty() && !ConfirmDataChange("create-ring " + args[0], "would delete " + recorded)) return 1;
    std::vector<std::string> choices(args.begin() + 1, args.end());
    // Answers yes to a yes/no question and OK to the rest, so no box waits for a user; the texts
    // are still printed.
    SetMessageBoxHandler([](const MessageBoxRequest& r) {
        std::fprintf(r.icon == Icon::Stop ? stderr : stdout, "%s\n", r.text.c_str());
        return r.buttons == Buttons::YesNo ? int(kAnswerYes) : int(kAnswerOk);
    });
    // Plays the user's part in the editor: sets the fields from the arguments, lets the form check
    // them and prints the resulting properties. A bad assignment or a refusal cancels the editor.
    // The runner refers to the local choices, so it must be removed before this function returns.
    SetEditorRunner([&choices](Form& form) {
        std::string error;
        if (!ApplyAssignments(form, choices, error)) {
            std::fprintf(stderr, "tremora config: %s\n", error.c_str());
            return EditorResult::Cancelled;
        }
        FormRefusal refusal;
        if (!form.Accept(refusal)) {
            std::fprintf(stderr, "%s\n%s\n%s", refusal.caption.c_str(), refusal.message.c_str(),
                         RefusedFieldLine(form, refusal).c_str());
            return EditorResult::Cancelled;
        }
        for (const char* id : {"heading", "fileSize", "fileCount", "totalSize"}) {
            const FormField* f = form.Find(id);
            std::printf("%s%s%s\n", f->label.c_str(), f->label.empty() ? "" : " ", f->value.c_str());
        }
        return EditorResult::Ok;
    });
    SetProgressDisplay(TerminalProgressSink(stdout));
    // The command line stands for the dialog's confirmation.
    ChannelOperation result = RebuildRingBuffer(static_cast<size_t>(index), false);
    SetProgressDisplay(nullptr);
    SetEditorRunner(nullptr);
    SetMessageBoxHandler(nullptr);
    if (result != ChannelOperation::Done) {
        std::fprintf(stderr, "tremora config: the ringbuffer was not created\n");
        return 1;
    }
    std::printf("Created the ringbuffer of %s.\n", Channels().entries[static_cast<size_t>(index)].dirName.c_str());
    return 0;
}

}  // namespace tremora
