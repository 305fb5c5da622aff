#pragma once
// Editors are forms: fields, choices, enabling rules and OK checks as data and
// functions, without any toolkit. One generic dialog renders any form; the
// headless commands and the tests drive forms directly.
#include <functional>
#include <string>
#include <vector>

namespace tremora {

enum class FieldKind { Text, Number, Choice, Check, ReadOnly };

struct FormField {
    std::string id;     // the name used on the command line (field=value)
    std::string label;  // the text beside the field in the dialog
    FieldKind kind = FieldKind::Text;
    std::string value;  // shown text; "0"/"1" for a check box; the choice's text for a choice
    std::vector<std::string> choices;
    size_t maxLength = 0;  // 0: no limit
    bool enabled = true;
    std::string group;       // caption of the group box the field sits in
    std::string labelAfter;  // text after the field (a unit)
    bool choiceByIndex = false;  // a choice also accepts its index (lists whose texts are not numbers)
    bool upperCase = false;      // typed letters become capitals
    std::string focusOnCheck;    // a check box that, when ticked, sends the focus to this field
    std::string noChoices;       // for an empty choice: how to make something to choose
};

// A refused OK: the message box to show and the field that receives the focus.
struct FormRefusal {
    std::string message;
    std::string caption = "Tremora message";
    std::string focusField;
};

struct Form;

// A button beside OK that acts and leaves the dialog open ("More info ...").
struct FormAction {
    std::string id;
    std::string text;
    std::function<void(Form&)> run;
    bool isDefault = false;  // the button Enter presses, in place of the accepting one
};

struct Form {
    std::string title;
    std::vector<FormField> fields;
    // Enabling rules and derived read-only values after a field changed.
    std::function<void(Form&, const std::string& changedId)> onChange;
    // The OK check; returns false with a refusal when the form is not accepted.
    std::function<bool(Form&, FormRefusal&)> accept;
    // The dialog's buttons: the one that runs the check and closes ("OK",
    // "Apply", "Configure") and the one that closes without it (empty: none).
    std::string acceptText = "OK";
    std::string cancelText = "Cancel";
    std::vector<FormAction> actions;

    FormField* Find(const std::string& id);
    const FormField* Find(const std::string& id) const;
    std::string Value(const std::string& id) const;
    bool Checked(const std::string& id) const { return Value(id) == "1"; }
    // Sets a field and runs the enabling rules; false for an unknown field.
    bool Set(const std::string& id, const std::string& value);
    // Runs the OK check.
    bool Accept(FormRefusal& refusal);
};

FormField TextField(const std::string& id, const std::string& label, const std::string& value,
                    size_t maxLength = 0);
FormField NumberField(const std::string& id, const std::string& label, const std::string& value,
                      size_t maxLength = 0);
FormField ChoiceField(const std::string& id, const std::string& label, const std::vector<std::string>& choices,
                      const std::string& value);
FormField CheckField(const std::string& id, const std::string& label, bool checked);
FormField ReadOnlyField(const std::string& id, const std::string& label, const std::string& value);

// Applies "field=value" words to a form (headless administration). A choice
// also accepts its index. Unknown, read-only or disabled fields and values that
// are not among the choices are refused with an explanation.
bool ApplyAssignments(Form& form, const std::vector<std::string>& assignments, std::string& error);
// One line per field: "id = value" with the label, for listing a form.
std::string DescribeForm(const Form& form);
// A label as the dialog shows it, for a terminal: no shortcut marks ("&&" is
// "&"), no trailing colon.
std::string PlainLabel(const std::string& label);
// What a choice field takes: "one of: ..." or, with no choices, that there
// are none and how to make one.
std::string ChoicesText(const FormField& field);
// After a refusal on a terminal: "tremora config: refused station=\"\" (Station code:)",
// the field that would get the focus and its value; "" when none is named.
std::string RefusedFieldLine(const Form& form, const FormRefusal& refusal);

// Running an editor: a dialog on a display; headless it cannot be opened
// unless a runner was installed (tests install one that answers).
enum class EditorResult { Ok, Cancelled, CouldNotOpen };
using EditorRunner = std::function<EditorResult(Form&)>;
void SetEditorRunner(EditorRunner runner);
EditorResult RunEditor(Form& form);

// Text-to-number helpers that refuse trailing garbage.
bool ParseUnsigned(const std::string& text, unsigned long& value);
bool ParseInteger(const std::string& text, long& value);
bool ParseDouble(const std::string& text, double& value);

}  // namespace tremora
