/*
 * Holds the logic of a settings form apart from any display: fields are built, looked up, changed,
 * described as text and filled from field=value words. Set is the central step, because it stores
 * a value and then runs the form's onChange, which may alter other fields. ApplyAssignments checks
 * each word against the field's kind, state and choices before it calls Set, and builds an error
 * text that tells the user what would be accepted. RunEditor hands a form to whichever runner
 * SetEditorRunner installed. The Parse functions at the end accept a text only if the whole of it
 * is a number.
 */
#include "core/forms.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/settings.h"

namespace tremora {

// Returns the first field with this id, or null. The pointer leads into fields, so it is good only
// until that list changes.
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

// An unknown id also gives an empty string; use Find where that must be told apart from an empty
// value.
std::string Form::Value(const std::string& id) const {
    const FormField* f = Find(id);
    return f ? f->value : std::string();
}

bool Form::Set(const std::string& id, const std::string& value) {
    FormField* f = Find(id);
    if (!f) return false;
    f->value = value;
    // Runs after the value is stored, so the callback sees the new state. Set itself checks
    // neither choices nor length; ApplyAssignments does that beforehand.
    if (onChange) onChange(*this, id);
    return true;
}

bool Form::Accept(FormRefusal& refusal) {
    // Clears what an earlier attempt left, so a refusal describes this call alone. A form without
    // an accept function takes everything.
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
    // A maxLength of 0 means no limit to ApplyAssignments, as for check boxes and read-only
    // fields.
    FormField f = Make(FieldKind::Choice, id, label, value, 0);
    f.choices = choices;
    return f;
}

FormField CheckField(const std::string& id, const std::string& label, bool checked) {
    return Make(FieldKind::Check, id, label, checked ? "1" : "0", 0);
}

FormField ReadOnlyField(const std::string& id, const std::string& label, const std::string& value) {
    return Make(FieldKind::ReadOnly, id, label, value, 0);
}

std::string PlainLabel(const std::string& label) {
    std::string plain;
    // For " &Rate: " the loop starts at the "&", skips it and copies "Rate: ", and the trailing
    // loop then leaves "Rate". A label of nothing but spaces gives npos as the start, so the
    // result is empty.
    for (size_t i = label.find_first_not_of(' '); i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size()) ++i;  // "&&" is a literal "&", "&x" marks a shortcut
        plain += label[i];
    }
    while (!plain.empty() && (plain.back() == ':' || plain.back() == ' ')) plain.pop_back();
    return plain;
}

static std::string Named(const FormField& f) {
    std::string label = PlainLabel(f.label);
    return "Field \"" + f.id + "\"" + (label.empty() ? "" : " (" + label + ")");
}

std::string ChoicesText(const FormField& f) {
    // This text is a finished sentence or reason, while the list below ends without a full stop;
    // ApplyAssignments adds its punctuation accordingly.
    if (f.choices.empty())
        return "there is nothing to choose from" + (f.noChoices.empty() ? std::string(".") : ": " + f.noChoices);
    std::string text = "one of:";
    for (const std::string& c : f.choices) text += " \"" + c + "\"";
    return text + (f.choiceByIndex ? " (or its position, from 0)" : "");
}

// Which setting of another check box or list enables a disabled field: the
// enabling rules are code, so they are asked by trying each setting on a copy.
static std::string EnabledBy(const Form& form, const FormField& target) {
    // Changes one other field at a time and returns the first setting that works, such as "id=1".
    // A field that needs two changes at once gives an empty string, and the error then names no
    // remedy.
    for (const FormField& other : form.fields) {
        if (&other == &target || !other.enabled || (other.kind != FieldKind::Check && other.kind != FieldKind::Choice))
            continue;
        std::vector<std::string> tries =
            other.kind == FieldKind::Check ? std::vector<std::string>{other.value == "1" ? "0" : "1"} : other.choices;
        for (const std::string& value : tries) {
            if (value == other.value) continue;
            // A fresh copy for each try keeps the tries apart and the user's form untouched. This
            // needs an onChange that works on the form passed to it and not on one it captured.
            Form probe = form;
            probe.Set(other.id, value);
            const FormField* f = probe.Find(target.id);
            if (f && f->enabled) return other.id + "=" + value;
        }
    }
    return "";
}

bool ApplyAssignments(Form& form, const std::vector<std::string>& assignments, std::string& error) {
    // Words are applied from left to right, so an earlier one can enable the field of a later one.
    // At the first error the function stops, and the words before it stay applied.
    for (const std::string& word : assignments) {
        size_t eq = word.find('=');
        // The split is at the first "=", so "a=b=c" sets a to "b=c", and "a=" sets an empty value;
        // a word that starts with "=" is refused.
        if (eq == std::string::npos || eq == 0) {
            error = "Expected field=value, got \"" + word + "\".";
            return false;
        }
        std::string id = word.substr(0, eq), value = word.substr(eq + 1);
        // Kept as typed, because value may be rewritten below and the errors should quote what the
        // user wrote.
        const std::string given = "\"" + value + "\"";
        FormField* f = form.Find(id);
        if (!f) {
            error = "Unknown field \"" + id + "\" (" + word + "). The fields of \"" + PlainLabel(form.title) + "\":";
            for (const FormField& g : form.fields)
                if (g.kind != FieldKind::ReadOnly) error += " " + g.id;
            return false;
        }
        if (f->kind == FieldKind::ReadOnly) {
            error = Named(*f) + " is read-only; " + given + " cannot be set.";
            return false;
        }
        if (!f->enabled) {
            std::string by = EnabledBy(form, *f);
            error = Named(*f) + " is disabled by the other settings" +
                    (by.empty() ? std::string() : ": it takes a value with " + by) + "; " + given + " was not set.";
            return false;
        }
        if (f->kind == FieldKind::Check) {
            // Reduced to "1" or "0", the two values that CheckField stores and EnabledBy compares
            // with.
            if (value == "yes" || value == "on" || value == "true") value = "1";
            if (value == "no" || value == "off" || value == "false") value = "0";
            if (value != "0" && value != "1") {
                error = Named(*f) + " takes 0 or 1 (no/yes, off/on), not " + given + ".";
                return false;
            }
        }
        if (f->kind == FieldKind::Choice) {
            bool found = false;
            // An exact match is looked for first over the whole list, so a shorter form can never
            // override it.
            for (const std::string& c : f->choices) found = found || c == value;
            // "deviceChannel=2" names the choice "Physical channel 2".
            for (const std::string& c : f->choices) {
                // The size test keeps the subtraction below from wrapping. With value "2",
                // "Physical channel 2" (18 characters) is compared from position 16, " 2", and
                // matches; "Physical channel 12" gives "12" there and does not. The first match
                // wins.
                if (found || value.empty() || c.size() <= value.size() + 1) continue;
                if (c.compare(c.size() - value.size() - 1, std::string::npos, " " + value) == 0) {
                    value = c;
                    found = true;
                }
            }
            if (!found && value.rfind("/dev/", 0) == 0) {
                // A device path is translated to a port name, and an empty answer leaves the value
                // to be refused below. The user is told of the translation, since the stored value
                // differs from the typed one.
                std::string port = MapSerialDevice(value, f->choices);
                if (!port.empty()) {
                    std::printf("tremora config: %s=%s is port %s ([SerialPorts] %s=%s)\n", id.c_str(), value.c_str(),
                                port.c_str(), port.c_str(), value.c_str());
                    value = port;
                    found = true;
                }
            }
            unsigned long index;
            // Positions come last, so a choice whose own text is a number wins over the position
            // of that number. ParseUnsigned must stand before the comparison, because it is what
            // sets index.
            if (!found && f->choiceByIndex && ParseUnsigned(value, index) && index < f->choices.size()) {
                value = f->choices[index];
                found = true;
            }
            if (!found) {
                error = Named(*f) + " takes " + ChoicesText(*f) + (f->choices.empty() ? " " : "; not ") + given +
                        (f->choices.empty() ? " cannot be set." : ".");
                return false;
            }
        }
        // Measured on the value after any rewriting, in bytes, so a multi-byte character counts
        // more than once.
        if (f->maxLength && value.size() > f->maxLength) {
            error = Named(*f) + " takes at most " + std::to_string(f->maxLength) + " characters, not " + given + ".";
            return false;
        }
        // Goes through Set so that onChange has updated the other fields before the next word is
        // checked.
        form.Set(id, value);
    }
    return true;
}

std::string RefusedFieldLine(const Form& form, const FormRefusal& refusal) {
    // A refusal that names no field, or one the form lacks, gives an empty line, so the result can
    // be printed as it is.
    const FormField* f = refusal.focusField.empty() ? nullptr : form.Find(refusal.focusField);
    if (!f) return "";
    std::string label = PlainLabel(f->label);
    return "tremora config: refused " + f->id + "=\"" + f->value + "\"" + (label.empty() ? "" : " (" + label + ")") +
           "\n";
}

std::string DescribeForm(const Form& form) {
    std::string out = PlainLabel(form.title) + "\n";
    for (const FormField& f : form.fields) {
        out += "  " + f.id + " = " + f.value;
        out += "    (" + PlainLabel(f.label) + (f.kind == FieldKind::ReadOnly ? ", read-only" : "") +
               (f.enabled ? "" : ", disabled") + ")\n";
        if (f.kind == FieldKind::Choice && f.choices.empty() && f.enabled) out += "      " + ChoicesText(f) + "\n";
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
        // Copied under the lock and called outside it, so an editor that stays open does not block
        // SetEditorRunner.
        runner = g_runner;
    }
    if (!runner) return EditorResult::CouldNotOpen;
    return runner(form);
}

bool ParseUnsigned(const std::string& text, unsigned long& value) {
    // strtoul would accept "-1" and wrap it to a huge number, so signs are refused here.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 10);
    // errno catches overflow, and the end check refuses trailing text such as "12a". The value may
    // have been overwritten even when the result is false.
    return errno == 0 && end && *end == 0;
}

bool ParseInteger(const std::string& text, long& value) {
    // Unlike ParseUnsigned this lets a leading sign through, so "-5" and "+5" are both numbers.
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
    // strtod also reads "inf" and "nan"; the isfinite test refuses them.
    return errno == 0 && end && *end == 0 && std::isfinite(value);
}

}  // namespace tremora
