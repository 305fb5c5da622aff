/*
 * Runs channel administration from the command line by standing in for the dialogs: message boxes
 * print to the console and editor forms are filled from field=value words. A command that changes
 * something sets up MessagesToConsole, loads the lists, and then calls the same operation the
 * dialog uses; adding and removing first confirm what would be renumbered or deleted. The
 * operation opens its forms through the runner that FormAnswers installs, so both helpers must
 * stay alive until it returns. The commands share the list behind Channels(), and an index into it
 * holds only until the next load.
 */
#include "channels/channel_cli.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "channels/channel_admin.h"
#include "channels/channel_config.h"
#include "core/confirm.h"
#include "core/forms.h"
#include "core/messagebox.h"
#include "devices/framework/device_table.h"

namespace tremora {
namespace {

// Notices go to standard output, errors to standard error; a question is
// answered by the command line itself.
struct MessagesToConsole {
    MessagesToConsole() {
        // A Yes/No question is answered Yes without asking anyone, so a command with something to
        // lose has to put its own question through ConfirmDataChange before it starts the
        // operation.
        SetMessageBoxHandler([](const MessageBoxRequest& r) {
            std::FILE* out = r.icon == Icon::Stop || r.icon == Icon::Exclamation ? stderr : stdout;
            std::fprintf(out, "%s\n", r.text.c_str());
            return r.buttons == Buttons::YesNo ? int(kAnswerYes) : int(kAnswerOk);
        });
    }
    // Runs on each return path of a command, early refusals included, so the console handler does
    // not outlast it.
    ~MessagesToConsole() { SetMessageBoxHandler(nullptr); }
};

// A word without '=' comes back whole, because find then yields npos: "station=ABC" and "station"
// both give "station".
std::string FieldOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

// The assignments go to the forms in the order the operation opens them (the
// channel's editor, then the ring buffer's); each takes the fields it has.
// Check boxes come first, and the device before its channel, so that what
// they enable can be set in the same command.
class FormAnswers {
public:
    explicit FormAnswers(std::vector<std::string> assignments) : pending_(std::move(assignments)) {}
    ~FormAnswers() { SetEditorRunner(nullptr); }
    // The runner captures this, so the object must stay where it is while an operation can still
    // open a form.
    void Install() {
        SetEditorRunner([this](Form& form) { return Answer(form); });
    }
    bool AllUsed() const { return pending_.empty(); }
    // The first word no form took, and the fields of every form the operation opened.
    std::string UnusedText() const {
        return pending_.empty() ? "" : "tremora config: unknown field \"" + FieldOf(pending_.front()) + "\" (" +
                                           pending_.front() + ")\n" + fieldsSeen_;
    }

private:
    // Plays the user for one form: takes the words whose fields the form has, leaves the rest
    // pending for a later form, applies its own and accepts. A bad value, a leftover word or a
    // refusal by the form cancels it, with the reason already on standard error.
    EditorResult Answer(Form& form) {
        std::vector<std::string> mine, rest;
        for (const std::string& a : pending_) (form.Find(FieldOf(a)) ? mine : rest).push_back(a);
        // Lower ranks are applied first. For deviceChannel=2, device=X and a check box, given in
        // that order, the ranks are 2, 1 and 0, so the order is reversed; equal ranks keep the
        // order of the command line. Find cannot return null here, since mine holds only words
        // whose field was found.
        auto rank = [&form](const std::string& a) {
            const FormField* f = form.Find(FieldOf(a));
            return f->kind == FieldKind::Check ? 0 : FieldOf(a) == "device" ? 1 : 2;
        };
        std::stable_sort(mine.begin(), mine.end(),
                         [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
        pending_ = rest;
        // Gathered before anything can be refused, and added to from form to form, so that
        // UnusedText can list the fields of both editors of an addition.
        fieldsSeen_ += "The fields of \"" + PlainLabel(form.title) + "\":";
        for (const FormField& f : form.fields)
            if (f.kind != FieldKind::ReadOnly) fieldsSeen_ += " " + f.id;
        fieldsSeen_ += "\n";
        std::string error;
        if (!ApplyAssignments(form, mine, error)) {
            std::fprintf(stderr, "tremora config: %s\n", error.c_str());
            return EditorResult::Cancelled;
        }
        // A field no form will see again must not be dropped silently.
        const bool moreForms = form.title == "Add channel" && form.Checked("ringBuffer");
        // The ring-buffer box is read after the assignments, so a ringBuffer word in the same
        // command counts. With it checked, leftover words may wait for the next form; otherwise
        // they cancel this one before Accept runs.
        if (!pending_.empty() && !moreForms) {
            std::fprintf(stderr, "%s", UnusedText().c_str());
            // The words have just been reported; left pending, they would keep AllUsed false and
            // ConfigAddChannel could print them again.
            pending_.clear();
            return EditorResult::Cancelled;
        }
        FormRefusal refusal;
        if (!form.Accept(refusal)) {
            std::fprintf(stderr, "%s\n%s", refusal.message.c_str(), RefusedFieldLine(form, refusal).c_str());
            return EditorResult::Cancelled;
        }
        return EditorResult::Ok;
    }
    std::vector<std::string> pending_;
    std::string fieldsSeen_;
};

// The channel list, and the entry of the channel number the command names;
// false (with the reason on standard error) when there is no such channel.
bool LoadNamedChannel(const std::string& word, size_t& index) {
    LoadChannels();
    unsigned long number = 0;
    // The range is tested before the cast to unsigned, so that a huge number cannot wrap round to
    // an existing channel: with a 32-bit unsigned, 4294967303 would become 7.
    int found = ParseUnsigned(word, number) && number <= 255 ? FindChannelIndex(unsigned(number)) : -1;
    if (found < 0) {
        std::fprintf(stderr, "tremora config: no channel number %s\n", word.c_str());
        return false;
    }
    index = static_cast<size_t>(found);
    return true;
}

// What removing or recreating a channel's ring would delete: "" when no file
// of its ring has been written to (a fresh file bears its base name alone,
// "R00017"; one written to has more).
std::string RecordedRing(const std::string& dirName) {
    const std::string dir = RingBufferDirPath(dirName);
    size_t files = 0;
    uintmax_t bytes = 0;
    std::error_code error;
    // Passing an error code makes a directory that does not exist an empty range instead of an
    // exception, so a channel without a ring buffer ends with no files counted.
    for (const auto& e : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = e.path().filename().string();
        // "R00017-x" passes: its first non-digit after the R is at position 6, where the dash
        // stands. "R00017" is too short, and "R0001a-x" fails because its first non-digit is at 5.
        const bool written = name.size() > 6 && name[0] == 'R' && name[6] == '-' &&
                             name.find_first_not_of("0123456789", 1) == 6;
        if (!e.is_regular_file(error) || !written) continue;
        ++files;
        bytes += e.file_size(error);
    }
    if (files == 0) return "";
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return "the recorded ring buffer of " + dirName + " (" + dir + ": " + std::to_string(files) + " recorded files, " + size + ")";
}

// The removed channel is paired with 0 and left out, as it gets no new name. {7, 0} and {8, 7}
// give "renumber Channel08 to Channel07 (the trigger sets follow)"; {8, 0} alone gives "".
std::string Renumbering(const ChannelRenumbering& renumbering) {
    std::string text;
    for (const auto& [from, to] : renumbering)
        if (to != 0) text += (text.empty() ? "" : ", ") + ChannelDirName(from) + " to " + ChannelDirName(to);
    return text.empty() ? "" : "renumber " + text + " (the trigger sets follow)";
}

// Two empty parts give "", which ConfigRemoveChannel takes as nothing to confirm.
std::string Joined(const std::string& a, const std::string& b) { return a.empty() || b.empty() ? a + b : a + " and " + b; }

}  // namespace

std::string RecordedRingOf(const std::string& dirName) { return RecordedRing(dirName); }

int ConfigListChannels(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tremora config list-channels\n");
        return 2;
    }
    LoadChannels();
    if (Channels().Count() == 0) std::printf("No channels have been configured.\n");
    for (const ChannelListEntry& e : Channels().entries) {
        ChannelConfig c;
        // A channel with an unreadable file still gets its line, and the exit status stays 0.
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
    for (const std::string& a : args) {
        unsigned long number = 0;
        if (FieldOf(a) != "number" || !ParseUnsigned(a.substr(7), number) || number > 255) continue;
        // Asked before any form can open, so a refusal ends the command with nothing changed.
        std::string renumbering = Renumbering(RenumberingOfAddition(unsigned(number)));
        if (!renumbering.empty() && !ConfirmDataChange("add-channel " + a, "would " + renumbering)) return 1;
    }
    FormAnswers answers(args);
    answers.Install();
    std::string name;
    ChannelOperation result = AddChannel(&name);
    // Nothing more is printed here: the operation's own success notice has gone through the
    // console handler.
    if (result == ChannelOperation::Done) return 0;
    // Words can still be pending when the operation failed before a form that might take them was
    // opened.
    if (result == ChannelOperation::Failed && !answers.AllUsed()) std::fprintf(stderr, "%s", answers.UnusedText().c_str());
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
    // The editor has no device fields: a new binding is checked and stored here.
    std::vector<std::string> formArgs;
    std::string device, deviceChannel;
    for (size_t i = 1; i < args.size(); ++i) {
        if (FieldOf(args[i]) == "device") device = args[i].substr(7);
        else if (FieldOf(args[i]) == "deviceChannel") deviceChannel = args[i].substr(14);
        else formArgs.push_back(args[i]);
    }
    // A copy, not a reference: the LoadChannels further down rebuilds the entries while this name
    // is still needed.
    const std::string dirName = Channels().entries[index].dirName;
    ChannelConfig current;
    if ((!device.empty() || !deviceChannel.empty()) && ReadChannelConfig(ChannelDirPath(dirName), current)) {
        LoadDevices();
        uint8_t found;
        std::string bound = device.empty() ? current.deviceName : device;
        if (!FindDevice(bound, found)) {
            std::fprintf(stderr, "tremora config: modify-channel: device \"%s\" is not configured\n", bound.c_str());
            return 1;
        }
        const DeviceEntry& entry = Devices().entries[found];
        // Half a binding may be given; the other half comes from the stored record. A new device
        // alone keeps the physical channel, which must exist there too: channel 5 is refused on a
        // device with 4.
        unsigned long physical = current.deviceChannel;
        // Takes the longer wording as well as a bare number: "Physical channel 3" loses its
        // 17-character prefix and leaves "3". A word that is not a number sets 0, which the range
        // test below refuses.
        std::string word = deviceChannel.rfind("Physical channel ", 0) == 0 ? deviceChannel.substr(17) : deviceChannel;
        if (!word.empty() && !ParseUnsigned(word, physical)) physical = 0;
        if (physical < 1 || physical > entry.channels) {
            std::fprintf(stderr, "tremora config: modify-channel: deviceChannel \"%s\" is not a channel of '%s' (1 to %u)\n",
                         (deviceChannel.empty() ? std::to_string(physical) : deviceChannel).c_str(), entry.name,
                         unsigned(entry.channels));
            return 1;
        }
        FormAnswers answers(formArgs);
        answers.Install();
        // The form runs only after the binding has passed its checks, so a wrong device or channel
        // is refused before anything is saved.
        if (ModifyChannel(index) != ChannelOperation::Done) return 1;
        // Read again because the form has saved its own changes by now; storing the binding in the
        // earlier copy would undo them.
        ChannelConfig modified;
        if (!ReadChannelConfig(ChannelDirPath(dirName), modified)) return 1;
        modified.deviceName = entry.name;
        modified.deviceChannel = static_cast<uint8_t>(physical);
        if (!WriteChannelConfig(ChannelDirPath(dirName), modified)) {
            std::fprintf(stderr, "tremora config: unable to write the configuration of %s\n", dirName.c_str());
            return 1;
        }
        // List entries carry the device name and channel as well, so they are stale until rebuilt.
        LoadChannels();
        std::printf("%s now reads physical channel %lu of '%s'.\n", dirName.c_str(), physical, entry.name);
        std::printf("Modified %s.\n", dirName.c_str());
        return 0;
    }
    FormAnswers answers(formArgs);
    answers.Install();
    if (ModifyChannel(index) != ChannelOperation::Done) return 1;
    std::printf("Modified %s.\n", dirName.c_str());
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
    const std::string name = Channels().entries[index].dirName;
    // Spells out the whole cost in one question. Removing the highest channel when its ring has no
    // recorded files loses nothing listed here, and goes ahead unasked.
    std::string lost = Joined(RecordedRing(name).empty() ? "" : "delete " + RecordedRing(name),
                              Renumbering(RenumberingOfRemoval(ChannelNumberFromName(name))));
    if (!lost.empty() && !ConfirmDataChange("remove-channel " + args[0], "would " + lost)) return 1;
    // The question has been put above, so the operation is told not to ask.
    return RemoveChannel(index, false) == ChannelOperation::Done ? 0 : 1;
}

}  // namespace tremora
