#pragma once
// A driver's device.cnf record described once: each field at its offset with
// its codec, the member of the driver's configuration that holds it, the
// editor field it is stored from and its line among the settings lines.
// Encoding, decoding, the defaults, storing the editor form and the settings
// lines are the same code for every driver; a driver keeps its editor's
// presentation and its own checks.
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "core/byteorder.h"
#include "core/forms.h"
#include "devices/framework/device_editor.h"

namespace tremora {

enum class FieldCodec { U8, LE16, LE32, Text, LEFloat, LEDouble };

template <class Config>
using RecordMember = std::variant<uint8_t Config::*, uint16_t Config::*, uint32_t Config::*, std::string Config::*,
                                  float Config::*, double Config::*>;

template <class Config>
struct RecordField {
    size_t offset;
    FieldCodec codec;
    size_t width;  // Text: bytes, its NUL included; otherwise unused
    RecordMember<Config> member;
    // The editor field it is stored from (a check box as 0 or 1, a list as
    // its number, a time correction as read back); null: not from the form.
    const char* key = nullptr;
    // ": label=value" among the settings lines; null: no line.
    const char* settingsLabel = nullptr;
    const char* whenSet = nullptr;  // the line's text for a flag that is set ("TRUE"); null: the number
    const char* whenClear = nullptr;
};

template <class Config>
struct RecordLayout {
    size_t size;
    bool clearFirst;  // bytes no field covers are written as 0 (else left as they are)
    std::vector<RecordField<Config>> fields;
};

template <class Config>
void EncodeRecord(const RecordLayout<Config>& layout, const Config& c, uint8_t* record) {
    if (layout.clearFirst) std::memset(record, 0, layout.size);
    for (const RecordField<Config>& f : layout.fields) {
        uint8_t* at = record + f.offset;
        std::visit(
            [&](auto member) {
                const auto& value = c.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) PutTerminatedText(at, f.width, value);
                else if constexpr (std::is_same_v<T, float>) PutLEFloat(at, value);
                else if constexpr (std::is_same_v<T, double>) PutLEDouble(at, value);
                else if (f.codec == FieldCodec::LE32) PutLE32(at, static_cast<uint32_t>(value));
                else if (f.codec == FieldCodec::LE16) PutLE16(at, static_cast<uint16_t>(value));
                else *at = static_cast<uint8_t>(value);
            },
            f.member);
    }
}

template <class Config>
Config DecodeRecord(const RecordLayout<Config>& layout, const uint8_t* record) {
    Config c;
    for (const RecordField<Config>& f : layout.fields) {
        const uint8_t* at = record + f.offset;
        std::visit(
            [&](auto member) {
                auto& value = c.*member;
                using T = std::decay_t<decltype(value)>;
                // A configuration without texts is smaller than one: the compiler must not see it written.
                if constexpr (sizeof(T) > sizeof(Config)) return;
                else if constexpr (std::is_same_v<T, std::string>) value = GetTextString(at, f.width);
                else if constexpr (std::is_same_v<T, float>) value = GetLEFloat(at);
                else if constexpr (std::is_same_v<T, double>) value = GetLEDouble(at);
                else if (f.codec == FieldCodec::LE32) value = static_cast<T>(GetLE32(at));
                else if (f.codec == FieldCodec::LE16) value = static_cast<T>(GetLE16(at));
                else value = static_cast<T>(*at);
            },
            f.member);
    }
    return c;
}

// The configuration's own defaults, encoded.
template <class Config>
void RecordDefaults(const RecordLayout<Config>& layout, uint8_t* record) {
    EncodeRecord(layout, Config{}, record);
}

template <class Config>
std::vector<std::string> RecordSettingsLines(const RecordLayout<Config>& layout, const Config& c) {
    std::vector<std::string> lines;
    for (const RecordField<Config>& f : layout.fields) {
        if (!f.settingsLabel) continue;
        std::string text = std::visit(
            [&](auto member) -> std::string {
                const auto& value = c.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) return value;
                else if constexpr (std::is_same_v<T, float>) return std::to_string(value);
                else if constexpr (std::is_same_v<T, double>) return FormatTimeCorrection(value);
                else if (f.whenSet) return value ? f.whenSet : f.whenClear;
                else return std::to_string(static_cast<unsigned>(value));
            },
            f.member);
        lines.push_back(std::string(": ") + f.settingsLabel + "=" + text);
    }
    return lines;
}

// Takes the form's fields that the layout names into c; the form was accepted.
template <class Config>
void StoreRecordForm(const RecordLayout<Config>& layout, const Form& form, Config& c) {
    for (const RecordField<Config>& f : layout.fields) {
        if (!f.key) continue;
        const FormField* field = form.Find(f.key);
        if (!field) continue;
        std::visit(
            [&](auto member) {
                auto& value = c.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    value = field->value;
                } else if constexpr (std::is_same_v<T, float>) {
                    double number;
                    if (ParseDouble(field->value, number)) value = static_cast<float>(number);
                } else if constexpr (std::is_same_v<T, double>) {
                    FormRefusal ignored;
                    ReadTimeCorrection(form, f.key, value, ignored);
                } else if (field->kind == FieldKind::Check) {
                    value = form.Checked(f.key) ? 1 : 0;
                } else {
                    value = static_cast<T>(ChoiceNumber(form, f.key, value));
                }
            },
            f.member);
    }
}

// The record with the form's fields taken in.
template <class Config>
void StoreFormInRecord(const RecordLayout<Config>& layout, const Form& form, uint8_t* record) {
    Config c = DecodeRecord(layout, record);
    StoreRecordForm(layout, form, c);
    EncodeRecord(layout, c, record);
}

}  // namespace tremora
