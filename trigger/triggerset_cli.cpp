/*
 * Carries out the list, add, modify and remove operations on trigger sets from command-line words,
 * without a dialog. Each command checks its word count and opens the list; the three that change
 * something then put a Headless object in place before calling the list editor's operation. While
 * that object lives, message boxes go to the terminal and the form is filled from the field=value
 * words. The commands return 0 when done, 1 when refused or cancelled and 2 for wrong usage.
 */
#include "trigger/triggerset_cli.h"

#include <cstdio>

#include "channels/channel_config.h"
#include "core/forms.h"
#include "core/messagebox.h"
#include "trigger/triggerset_editor.h"

namespace tremora {
namespace {

// Message texts come with and without a final newline, so one is added only where it is missing;
// an empty text prints an empty line.
void PrintLines(FILE* out, const std::string& text) {
    std::fprintf(out, "%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
}

// Runs one editor operation with the form filled from the command line and
// message boxes written to the terminal. A question gets the given answer.
class Headless {
public:
    // Both handlers stay set until the destructor takes them off, so the object must live through
    // the operation it serves. The editor runner holds this, but has its own copies of the name
    // and the words.
    Headless(const std::string& name, const std::vector<std::string>& assignments, int questionAnswer) {
        SetMessageBoxHandler([questionAnswer](const MessageBoxRequest& r) {
            bool error = r.icon == Icon::Stop || r.icon == Icon::Exclamation;
            if (r.buttons == Buttons::YesNo) {
                PrintLines(stderr, r.text + (questionAnswer == kAnswerYes ? " (yes)" : " (no)"));
                return questionAnswer;
            }
            PrintLines(error ? stderr : stdout, r.text);
            // The cast makes this return an int like the one above, as a lambda without a stated
            // return type needs.
            return static_cast<int>(kAnswerOk);
        });
        SetEditorRunner([this, name, assignments](Form& form) {
            std::string error;
            // CheckWords only reads the form, so a bad word is reported before any assignment is
            // applied. An empty name, as modify passes it, leaves the form's own name alone.
            if ((!name.empty() && !SetName(form, name, error)) || !CheckWords(form, assignments, error) ||
                !ApplyAssignments(form, assignments, error)) {
                PrintLines(stderr, error);
                refused_ = true;
                return EditorResult::Cancelled;
            }
            FormRefusal refusal;
            // The form's accept check runs last, on the completely filled form. Add and modify
            // write their file only after Ok.
            if (!form.Accept(refusal)) {
                PrintLines(stderr, refusal.message);
                std::fputs(RefusedFieldLine(form, refusal).c_str(), stderr);
                refused_ = true;
                return EditorResult::Cancelled;
            }
            return EditorResult::Ok;
        });
    }
    ~Headless() {
        SetEditorRunner(nullptr);
        SetMessageBoxHandler(nullptr);
    }
    int Status(TriggerSetOutcome outcome) const { return outcome == TriggerSetOutcome::Done && !refused_ ? 0 : 1; }

private:
    static bool SetName(Form& form, const std::string& name, std::string& error) {
        if (name.size() > kTriggerSetNameChars) {
            error = "The name of a trigger set has at most 64 characters.";
            return false;
        }
        form.Set("name", name);
        return true;
    }
    // What the dialog's controls cannot take: letters in a digits-only edit,
    // channels that are not in a list.
    static bool CheckWords(const Form& form, const std::vector<std::string>& assignments, std::string& error) {
        for (const std::string& word : assignments) {
            // Words without '=' or with an unknown field pass here and are left to
            // ApplyAssignments, which gets the same words next.
            size_t eq = word.find('=');
            if (eq == std::string::npos) continue;
            std::string id = word.substr(0, eq), value = word.substr(eq + 1);
            const FormField* f = form.Find(id);
            if (!f) continue;
            // An empty value has no wrong character and passes; EditNumber reads it as 0.
            if (f->kind == FieldKind::Number && value.find_first_not_of("0123456789") != std::string::npos) {
                error = "Field \"" + id + "\" (" + PlainLabel(f->label) + ") takes digits only, not \"" + value + "\".";
                return false;
            }
            if (id == "trigChannels" || id == "dumpChannels") {
                std::string token;
                // The step past the end acts as a comma, so the last token is checked too. In
                // "1,,3" the empty token between the commas counts as listed. Tokens are compared
                // as text, so "01" does not match the choice "1".
                for (size_t i = 0; i <= value.size(); ++i) {
                    char c = i < value.size() ? value[i] : ',';
                    if (c != ',' && c != ' ') {
                        token += c;
                        continue;
                    }
                    bool listed = token.empty();
                    for (const std::string& n : f->choices) listed = listed || n == token;
                    // NormaliseList drops unlisted channels silently; here the whole command is
                    // refused and the channel is named.
                    if (!listed) {
                        error = "Field \"" + id + "\" (" + PlainLabel(f->label) + ") takes channel numbers";
                        if (f->choices.empty()) error += ", but " + f->noChoices;
                        else error += " among:";
                        for (const std::string& n : f->choices) error += " " + n;
                        error += "; not \"" + token + "\" in " + word + ".";
                        return false;
                    }
                    token.clear();
                }
            }
        }
        return true;
    }

    bool refused_ = false;
};

// Opens the list and selects the named set; false (with a message) when there is none.
bool SelectSet(TriggerSetList& list, const std::string& name) {
    // Opening selects row 0, so a caller that went on after false would work on the first set.
    // Callers must stop there.
    OpenTriggerSetList(list);
    for (int i = 0; i < list.names.count; ++i) {
        if (list.names.names[i] == name) {
            list.selected = i;
            return true;
        }
    }
    std::fprintf(stderr, "tremora config: there is no trigger set named \"%s\".\n", name.c_str());
    return false;
}

std::string ChannelNumbers(const uint32_t* entries) {
    std::string out;
    // Entry k belongs to channel k + 1: entries 1, 0, 1 give "1,3", and no entry set gives an
    // empty text.
    for (int k = 0; k < kTriggerSetChannels; ++k)
        if (entries[k]) out += (out.empty() ? "" : ",") + std::to_string(k + 1);
    return out;
}

}  // namespace

int ListTriggerSetsCommand(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tremora config list-triggersets\n");
        return 2;
    }
    TriggerSetList list;
    OpenTriggerSetList(list);
    for (int i = 0; i < list.names.count; ++i) {
        std::printf("%s\n", list.lines[i].c_str());
        TriggerSet set;
        // A set that cannot be read keeps its line; the listing goes on and the status stays 0.
        if (!ReadTriggerSet(TriggerSetPath(list.names.names[i]), set)) {
            std::printf("   (the file cannot be read)\n");
            continue;
        }
        std::printf("   minChannels=%u window=%u maxDuration=%u preEvent=%u postEvent=%u maxDelay=%u\n",
                    set.minChannels, set.window, set.maxDuration, set.preEvent, set.postEvent, set.maxDelay);
        std::printf("   trigChannels=%s dumpChannels=%s\n", ChannelNumbers(set.trigChannels).c_str(),
                    ChannelNumbers(set.dumpChannels).c_str());
        if (set.runCommand)
            std::printf("   command=%s parameters=%s\n", set.command.c_str(), set.parameters.c_str());
    }
    return 0;
}

int AddTriggerSetCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: tremora config add-triggerset NAME [field=value ...]\n");
        return 2;
    }
    LoadChannels();
    TriggerSetList list;
    OpenTriggerSetList(list);
    // TriggerSetListAdd does not look at addEnabled itself. The dialog disables its button by this
    // flag, and here the test takes that place.
    if (!list.addEnabled) {
        std::fprintf(stderr, "tremora config: five trigger sets exist; remove one before adding another.\n");
        return 1;
    }
    Headless headless(args[0], std::vector<std::string>(args.begin() + 1, args.end()), kAnswerNo);
    return headless.Status(TriggerSetListAdd(list));
}

int ModifyTriggerSetCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: tremora config modify-triggerset NAME [field=value ...]\n");
        return 2;
    }
    LoadChannels();
    TriggerSetList list;
    if (!SelectSet(list, args[0])) return 1;
    // Entries of channels that no longer exist are kept, as the editor's
    // question answered with its default does.
    Headless headless("", std::vector<std::string>(args.begin() + 1, args.end()), kAnswerNo);
    return headless.Status(TriggerSetListModify(list));
}

int RemoveTriggerSetCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: tremora config remove-triggerset NAME\n");
        return 2;
    }
    TriggerSetList list;
    if (!SelectSet(list, args[0])) return 1;
    // The command itself is the answer to "Are you sure".
    Headless headless("", {}, kAnswerYes);
    // Removal runs no form, so refused_ stays false and the outcome alone decides the status.
    return headless.Status(TriggerSetListRemove(list));
}

}  // namespace tremora
