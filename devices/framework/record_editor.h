#pragma once
// A device's editor form as rows over its record layout: each row names a
// field of the layout by its key and says how the form shows it. The form is
// built from the rows in order and stored back through the same rows; a
// driver adds only what is its own (enabling rules, its OK checks).
#include <string>
#include <vector>

#include "core/forms.h"
#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"

namespace tremora {

enum class EditorKind {
    Choice,          // a list of texts; the value is the member's text or number
    NumberRange,     // a list of the numbers first, first + step, ... last
    Text,            // typed text; for a number member, a number from first to last
    Check,           // a check box: the member (or its bit) 0 or 1
    TimeCorrection,  // seconds with three decimals, read back as the editors always did
    Note,            // read-only text of the row's own, in no record field
};

// A choice that stands for a number other than its text.
struct EditorChoice {
    std::string text;
    uint32_t code;
};

struct EditorRow {
    std::string key{};  // the layout field's key; a note's own id
    std::string label{};
    EditorKind kind = EditorKind::Choice;
    std::vector<std::string> choices{};  // Choice: its texts
    // Choice: texts that stand for numbers; a number none stands for shows
    // coded[fallback] and a text none matches stores nothing.
    std::vector<EditorChoice> coded{};
    size_t fallback = 0;
    unsigned first = 0, last = 0, step = 1;  // NumberRange: its values; Text of a number: its bounds
    std::string group{};                     // "{n}": the element's number, for an array's row
    std::string after{};
    std::string text{};    // Note: what it says
    size_t maxLength = 0;  // Text, TimeCorrection: 0 for the field's own
    bool enabled = true;
};

// The form field of a row; an array's row is "key1", "key2", ... and "{n}" in
// its label and group is the element's number.
inline std::string RowFieldId(const std::string& key, size_t count, size_t index) {
    return count ? key + std::to_string(index + 1) : key;
}

template <class Config>
FormField RecordRowField(const RecordLayout<Config>& layout, const EditorRow& row, const Config& c, size_t index) {
    const RecordField<Config>* f = layout.Find(row.key);
    const size_t count = f ? ElementCount(*f) : 0;
    const std::string id = RowFieldId(row.key, count, index);
    const std::string label = NumberedText(row.label, index);
    std::string text;
    unsigned long number = 0;
    double seconds = 0;
    if (f) {
        WithSlot(*f, const_cast<Config&>(c), index, [&](const auto& value) {
            text = FieldText(*f, value);
            number = FieldNumber(*f, value);
            if constexpr (std::is_floating_point_v<std::decay_t<decltype(value)>>) seconds = value;
        });
    }
    FormField field;
    switch (row.kind) {
        case EditorKind::Choice:
            if (row.coded.empty()) {
                field = ChoiceField(id, label, row.choices, text);
                break;
            }
            field = ChoiceField(id, label, {}, row.coded[row.fallback].text);
            for (const EditorChoice& choice : row.coded) {
                field.choices.push_back(choice.text);
                if (choice.code == number) field.value = choice.text;
            }
            field.choiceByIndex = true;
            break;
        case EditorKind::NumberRange:
            field = NumberChoiceField(id, label, row.first, row.last, row.step, static_cast<unsigned>(number));
            break;
        case EditorKind::Text:
            field = TextField(id, label, text,
                              row.maxLength ? row.maxLength : f && f->codec == FieldCodec::Text ? f->width - 1 : 0);
            break;
        case EditorKind::Check: field = CheckField(id, label, number != 0); break;
        case EditorKind::TimeCorrection:
            field = TimeCorrectionField(id, seconds);
            if (!label.empty()) field.label = label;
            if (row.maxLength) field.maxLength = row.maxLength;
            break;
        case EditorKind::Note: field = ReadOnlyField(id, label, row.text); break;
    }
    field.group = NumberedText(row.group, index);
    field.labelAfter = row.after;
    field.enabled = row.enabled;
    return field;
}

// The form of the rows in order; a run of rows over arrays of one length is
// laid out element by element. The title is the device editors' own, and
// OK reads the time correction when there is one.
template <class Config>
Form RecordEditorForm(const RecordLayout<Config>& layout, const std::vector<EditorRow>& rows, const Config& c) {
    Form form;
    form.title = " Device configuration";
    auto count = [&](size_t r) {
        const RecordField<Config>* f = layout.Find(rows[r].key);
        return f ? ElementCount(*f) : 0;
    };
    for (size_t r = 0; r < rows.size();) {
        size_t end = r + 1;
        const size_t n = count(r);
        while (n && end < rows.size() && count(end) == n) ++end;
        for (size_t i = 0; i < (n ? n : 1); ++i)
            for (size_t k = r; k < end; ++k) form.fields.push_back(RecordRowField(layout, rows[k], c, i));
        r = end;
    }
    for (const EditorRow& row : rows)
        if (row.kind == EditorKind::TimeCorrection)
            form.accept = [key = row.key](Form& f, FormRefusal& refusal) {
                double seconds;
                return ReadTimeCorrection(f, key, seconds, refusal);
            };
    return form;
}

// Takes the rows' fields of an accepted form into c, in the rows' order.
template <class Config>
void StoreRecordForm(const RecordLayout<Config>& layout, const std::vector<EditorRow>& rows, const Form& form,
                     Config& c) {
    for (const EditorRow& row : rows) {
        const RecordField<Config>* f = layout.Find(row.key);
        if (!f || row.kind == EditorKind::Note) continue;
        const size_t count = ElementCount(*f);
        ForEachSlot(*f, c, true, [&](auto& value, size_t, size_t index) {
            const std::string id = RowFieldId(row.key, count, index);
            const FormField* field = form.Find(id);
            if (!field) return;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                value = field->value;
            } else if constexpr (std::is_same_v<T, double>) {
                FormRefusal ignored;
                ReadTimeCorrection(form, id, value, ignored);
            } else if constexpr (std::is_same_v<T, float>) {
                double number;
                if (ParseDouble(field->value, number)) value = static_cast<float>(number);
            } else if (row.kind == EditorKind::Check) {
                SetFieldNumber(*f, value, form.Checked(id) ? 1 : 0);
            } else if (!row.coded.empty()) {
                for (const EditorChoice& choice : row.coded)
                    if (field->value == choice.text) SetFieldNumber(*f, value, choice.code);
            } else if (row.kind == EditorKind::Text) {
                unsigned long number;
                if (ParseUnsigned(field->value, number) && number >= row.first && number <= row.last)
                    SetFieldNumber(*f, value, number);
            } else {
                SetFieldNumber(*f, value, ChoiceNumber(form, id, static_cast<unsigned>(FieldNumber(*f, value))));
            }
        });
    }
}

// The record with the form's fields taken in; then(c), when given, before it is encoded.
template <class Config>
void StoreFormInRecord(const RecordLayout<Config>& layout, const std::vector<EditorRow>& rows, const Form& form,
                       uint8_t* record, void (*then)(Config& c) = nullptr) {
    Config c = DecodeRecord(layout, record);
    StoreRecordForm(layout, rows, form, c);
    if (then) then(c);
    EncodeRecord(layout, c, record);
}

}  // namespace tremora
