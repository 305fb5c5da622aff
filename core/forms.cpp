/*
 * Models an editor form as data, so that command-line words and an interactive editor can work on
 * the same fields. ApplyAssignments turns each field=value word into a permitted value and stores
 * it through Form::Set, whose change hook can adjust the rest of the form. Accept runs the form's
 * own check, and RefusedFieldLine names the field a refusal points to. RunEditor hands the form to
 * the process-wide runner, which SetEditorRunner must have installed. The parsers at the end
 * accept a text as a whole or reject it.
 */
#include "core/forms.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/settings.h"

namespace tremora {

// Returns the entry itself, so a value written through the pointer bypasses the change hook. If an
// id occurs twice, the first entry wins.
FormField* Form::Find(const std::string& id) {
    for (FormField& f : fields)
        if (f.id == id) return &f;
    return nullptr;
}

const FormField* Form::Find(const std::string& id) const {
    for (const FormField& f : fields)
        if (f.id == id) return &f;
    return nullptr;
}

std::string Form::Value(const std::string& id) const {
    const FormField* f = Find(id);
    // An unknown id gives the same empty string as an empty field; use Find where the difference
    // matters.
    return f ? f->value : std::string();
}

bool Form::Set(const std::string& id, const std::string& value) {
    FormField* f = Find(id);
    if (!f) return false;
    f->value = value;
    // Called after the value is stored, so the hook reads the new one, and called even if the
    // value is the same as before. Set does not check choices, length or whether the field is
    // enabled; ApplyAssignments does that before it gets here.
    if (onChange) onChange(*this, id);
    return true;
}

bool Form::Accept(FormRefusal& refusal) {
    // Cleared first, so that an earlier refusal does not linger. A form without a handler accepts
    // everything.
    refusal = FormRefusal{};
    return accept ? accept(*this, refusal) : true;
}

static FormField Make(FieldKind kind, const std::string& id, const std::string& label, const std::string& value,
                      size_t maxLength) {
    FormField f;
    f.id = id;
    f.label = label;
    f.kind = kind;
    f.value = value;
    f.maxLength = maxLength;
    return f;
}

FormField TextField(const std::string& id, const std::string& label, const std::string& value, size_t maxLength) {
    return Make(FieldKind::Text, id, label, value, maxLength);
}

FormField NumberField(const std::string& id, const std::string& label, const std::string& value, size_t maxLength) {
    return Make(FieldKind::Number, id, label, value, maxLength);
}

FormField ChoiceField(const std::string& id, const std::string& label, const std::vector<std::string>& choices,
                      const std::string& value) {
    FormField f = Make(FieldKind::Choice, id, label, value, 0);
    f.choices = choices;
    return f;
}

FormField CheckField(const std::string& id, const std::string& label, bool checked) {
    // Check fields hold "1" or "0", the two values that ApplyAssignments also reduces yes, on,
    // true and their opposites to.
    return Make(FieldKind::Check, id, label, checked ? "1" : "0", 0);
}

FormField ReadOnlyField(const std::string& id, const std::string& label, const std::string& value) {
    return Make(FieldKind::ReadOnly, id, label, value, 0);
}

bool ApplyAssignments(Form& form, const std::vector<std::string>& assignments, std::string& error) {
    // Words take effect in order, each with its change hook, so an earlier word can enable the
    // field that a later one sets. The first bad word ends the loop, and the words before it
    // remain applied.
    for (const std::string& word : assignments) {
        size_t eq = word.find('=');
        // The split is at the first "=": "a=b=c" sets a to "b=c", "a=" empties it, and "=c" is
        // refused for want of an id.
        if (eq == std::string::npos || eq == 0) {
            error = "Expected field=value, got \"" + word + "\".";
            return false;
        }
        std::string id = word.substr(0, eq), value = word.substr(eq + 1);
        FormField* f = form.Find(id);
        if (!f) {
            error = "Unknown field \"" + id + "\". Fields: ";
            for (const FormField& g : form.fields)
                if (g.kind != FieldKind::ReadOnly) error += g.id + " ";
            return false;
        }
        if (f->kind == FieldKind::ReadOnly) {
            error = "Field \"" + id + "\" is read-only.";
            return false;
        }
        if (!f->enabled) {
            error = "Field \"" + id + "\" is disabled by the other settings.";
            return false;
        }
        if (f->kind == FieldKind::Check) {
            if (value == "yes" || value == "on" || value == "true") value = "1";
            if (value == "no" || value == "off" || value == "false") value = "0";
            if (value != "0" && value != "1") {
                error = "Field \"" + id + "\" takes 0 or 1.";
                return false;
            }
        }
        if (f->kind == FieldKind::Choice) {
            bool found = false;
            // An exact match comes first, so the looser readings below cannot override a choice
            // that was typed in full.
            for (const std::string& c : f->choices) found = found || c == value;
            // "deviceChannel=2" names the choice "Physical channel 2".
            for (const std::string& c : f->choices) {
                if (found || value.empty() || c.size() <= value.size() + 1) continue;
                // The space is part of the comparison. For "2" and the 18-character "Physical
                // channel 2" it starts at 18 - 1 - 1 = 16 and finds " 2"; a choice ending in "12"
                // does not match. The first match wins, because found then skips the rest.
                if (c.compare(c.size() - value.size() - 1, std::string::npos, " " + value) == 0) {
                    value = c;
                    found = true;
                }
            }
            // A device path is translated to the port name that the choices use, and the
            // translation is printed so that the user sees which port was taken.
            if (!found && value.rfind("/dev/", 0) == 0) {
                std::string port = MapSerialDevice(value, f->choices);
                if (!port.empty()) {
                    std::printf("tremora config: %s=%s is port %s ([SerialPorts] %s=%s)\n", id.c_str(), value.c_str(),
                                port.c_str(), port.c_str(), value.c_str());
                    value = port;
                    found = true;
                }
            }
            unsigned long index;
            // The index counts from 0 and is tried last: with choices "10" and "20", "1" selects
            // "20", while "10" has already matched by name.
            if (!found && f->choiceByIndex && ParseUnsigned(value, index) && index < f->choices.size()) {
                value = f->choices[index];
                found = true;
            }
            if (!found) {
                error = "Field \"" + id + "\" takes one of:";
                for (const std::string& c : f->choices) error += " \"" + c + "\"";
                return false;
            }
        }
        // Overlong text is shortened, not refused; a maxLength of 0 means no limit.
        if (f->maxLength && value.size() > f->maxLength) value = value.substr(0, f->maxLength);
        form.Set(id, value);
    }
    return true;
}

std::string RefusedFieldLine(const Form& form, const FormRefusal& refusal) {
    // Without a focus field, or with one the form does not have, the result is empty and the
    // caller has nothing to print.
    const FormField* f = refusal.focusField.empty() ? nullptr : form.Find(refusal.focusField);
    if (!f) return "";
    return "tremora config: refused " + f->id + "=\"" + f->value + "\"" + (f->label.empty() ? "" : " (" + f->label + ")") +
           "\n";
}

std::string DescribeForm(const Form& form) {
    std::string out = form.title + "\n";
    for (const FormField& f : form.fields) {
        out += "  " + f.id + " = " + f.value;
        out += "    (" + f.label + (f.kind == FieldKind::ReadOnly ? ", read-only" : "") +
               (f.enabled ? "" : ", disabled") + ")\n";
    }
    return out;
}

namespace {
std::mutex g_runnerMutex;
EditorRunner g_runner;
}  // namespace

void SetEditorRunner(EditorRunner runner) {
    std::lock_guard<std::mutex> lock(g_runnerMutex);
    g_runner = std::move(runner);
}

EditorResult RunEditor(Form& form) {
    EditorRunner runner;
    {
        std::lock_guard<std::mutex> lock(g_runnerMutex);
        // Copied so that the lock is not held while the editor runs, which may take long or open
        // another form through RunEditor.
        runner = g_runner;
    }
    if (!runner) return EditorResult::CouldNotOpen;
    return runner(form);
}

bool ParseUnsigned(const std::string& text, unsigned long& value) {
    // strtoul would accept a minus sign and wrap, turning "-1" into the largest unsigned long, so
    // signs are refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 10);
    // errno reveals overflow, and end must have reached the terminator: "12x" stops at the x and
    // fails. value is overwritten even then, so use it only after a true result.
    return errno == 0 && end && *end == 0;
}

bool ParseInteger(const std::string& text, long& value) {
    // Unlike in ParseUnsigned, a leading sign is allowed here.
    if (text.empty() || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end && *end == 0;
}

bool ParseDouble(const std::string& text, double& value) {
    if (text.empty() || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan"; the finite check keeps them out of the settings.
    return errno == 0 && end && *end == 0 && std::isfinite(value);
}

}  // namespace tremora
