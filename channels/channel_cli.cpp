#include "channels/channel_cli.h"

#include <algorithm>
#include <cstdio>

#include "channels/channel_admin.h"
#include "channels/channel_config.h"
#include "core/forms.h"
#include "core/messagebox.h"
#include "devices/framework/device_table.h"

namespace tremora {
namespace {

// Notices go to standard output, errors to standard error; a question is
// answered by the command line itself.
struct MessagesToConsole {
    MessagesToConsole() {
        SetMessageBoxHandler([](const MessageBoxRequest& r) {
            std::FILE* out = r.icon == Icon::Stop || r.icon == Icon::Exclamation ? stderr : stdout;
            std::fprintf(out, "%s\n", r.text.c_str());
            return r.buttons == Buttons::YesNo ? int(kAnswerYes) : int(kAnswerOk);
        });
    }
    ~MessagesToConsole() { SetMessageBoxHandler(nullptr); }
};

std::string FieldOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

// The assignments go to the forms in the order the operation opens them (the
// channel's editor, then the ring buffer's); each takes the fields it has.
// Check boxes come first, and the device before its channel, so that what
// they enable can be set in the same command.
class FormAnswers {
public:
    explicit FormAnswers(std::vector<std::string> assignments) : pending_(std::move(assignments)) {}
    ~FormAnswers() { SetEditorRunner(nullptr); }
    void Install() {
        SetEditorRunner([this](Form& form) { return Answer(form); });
    }
    bool AllUsed() const { return pending_.empty(); }
    const std::vector<std::string>& Unused() const { return pending_; }

private:
    EditorResult Answer(Form& form) {
        std::vector<std::string> mine, rest;
        for (const std::string& a : pending_) (form.Find(FieldOf(a)) ? mine : rest).push_back(a);
        auto rank = [&form](const std::string& a) {
            const FormField* f = form.Find(FieldOf(a));
            return f->kind == FieldKind::Check ? 0 : FieldOf(a) == "device" ? 1 : 2;
        };
        std::stable_sort(mine.begin(), mine.end(),
                         [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
        pending_ = rest;
        std::string error;
        if (!ApplyAssignments(form, mine, error)) {
            std::fprintf(stderr, "tremora config: %s\n", error.c_str());
            return EditorResult::Cancelled;
        }
        // A field no form will see again must not be dropped silently.
        const bool moreForms = form.title == "Add channel" && form.Checked("ringBuffer");
        if (!pending_.empty() && !moreForms) {
            std::fprintf(stderr, "tremora config: unknown field \"%s\"\n", FieldOf(pending_.front()).c_str());
            std::fprintf(stderr, "%s", DescribeForm(form).c_str());
            pending_.clear();
            return EditorResult::Cancelled;
        }
        FormRefusal refusal;
        if (!form.Accept(refusal)) {
            std::fprintf(stderr, "%s\n", refusal.message.c_str());
            return EditorResult::Cancelled;
        }
        return EditorResult::Ok;
    }
    std::vector<std::string> pending_;
};

// The channel list, and the entry of the channel number the command names;
// false (with the reason on standard error) when there is no such channel.
bool LoadNamedChannel(const std::string& word, size_t& index) {
    LoadChannels();
    unsigned long number = 0;
    int found = ParseUnsigned(word, number) && number <= 255 ? FindChannelIndex(unsigned(number)) : -1;
    if (found < 0) {
        std::fprintf(stderr, "tremora config: no channel number %s\n", word.c_str());
        return false;
    }
    index = static_cast<size_t>(found);
    return true;
}

}  // namespace

int ConfigListChannels(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tremora config list-channels\n");
        return 2;
    }
    LoadChannels();
    if (Channels().Count() == 0) std::printf("No channels have been configured.\n");
    for (const ChannelListEntry& e : Channels().entries) {
        ChannelConfig c;
        if (!ReadChannelConfig(ChannelDirPath(e.dirName), c)) {
            std::printf("%s\t(Channel.cnf missing or corrupt)\n", e.dirName.c_str());
            continue;
        }
        char filter[48] = "off", trigger[96] = "off";
        if (c.filterEnabled)
            std::snprintf(filter, sizeof filter, "%.2f-%.2f Hz%s", c.filterLow, c.filterHigh,
                          c.recordFiltered ? " recorded" : "");
        if (c.triggerEnabled)
            std::snprintf(trigger, sizeof trigger, "STA %.2f s LTA %.2f s on %.2f off %.2f", c.staLength,
                          c.ltaLength, c.triggerRatio, c.detriggerRatio);
        std::printf("%s\t%s\t%s\t%s\tphysical channel %u\tfilter %s\ttrigger %s\tring buffer %s\tmemory %u min\n",
                    e.dirName.c_str(), c.station.c_str(), c.component.c_str(), c.deviceName.c_str(),
                    unsigned(c.deviceChannel), filter, trigger, c.ringBufferEnabled ? "on" : "off",
                    unsigned(c.memoryMinutes));
    }
    return 0;
}

int ConfigAddChannel(const std::vector<std::string>& args) {
    MessagesToConsole messages;
    LoadDevices();
    LoadChannels();
    FormAnswers answers(args);
    answers.Install();
    std::string name;
    ChannelOperation result = AddChannel(&name);
    if (result == ChannelOperation::Done) return 0;
    if (result == ChannelOperation::Failed && !answers.AllUsed())
        std::fprintf(stderr, "tremora config: unknown field \"%s\"\n", FieldOf(answers.Unused().front()).c_str());
    std::fprintf(stderr, "tremora config: the channel was not added\n");
    return 1;
}

int ConfigModifyChannel(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: tremora config modify-channel N [field=value ...]\n");
        return 2;
    }
    MessagesToConsole messages;
    size_t index;
    if (!LoadNamedChannel(args[0], index)) return 1;
    FormAnswers answers(std::vector<std::string>(args.begin() + 1, args.end()));
    answers.Install();
    if (ModifyChannel(index) != ChannelOperation::Done) return 1;
    std::printf("Modified %s.\n", Channels().entries[index].dirName.c_str());
    return 0;
}

int ConfigRemoveChannel(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: tremora config remove-channel N\n");
        return 2;
    }
    MessagesToConsole messages;
    size_t index;
    if (!LoadNamedChannel(args[0], index)) return 1;
    // The command line is the confirmation the dialog asks for.
    return RemoveChannel(index, false) == ChannelOperation::Done ? 0 : 1;
}

}  // namespace tremora
