#pragma once
// A binary record described once: each field at its offset with its codec,
// the member of the configuration that holds it, the key the editor knows it
// by and its line among the settings lines. Encoding, decoding, the defaults
// and the settings lines are the same code for every record; the editor form
// built from rows that name these keys is in record_editor.h.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/byteorder.h"
#include "devices/framework/device_editor.h"

namespace tremora {

// Text: the last byte is written as the terminator, the text read up to the
// width. TerminatedText: also read as at most width - 1 characters.
enum class FieldCodec { U8, LE16, LE32, Text, TerminatedText, LEFloat, LEDouble };

// A member repeated count times, element i at the field's offset + i * stride.
template <class Config, class T>
struct RecordArray {
    T* (*at)(Config& c, size_t i);
    size_t count;
    size_t stride;
    // Only the first c.*limit elements are stored from a form and listed.
    uint8_t Config::*limit = nullptr;
};

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Config = C;
    using Type = T;
};

// Each<&Config::tails>(6, 3): the elements of an array member; with a second
// member, that member of each element (Each<&Config::channel, &Channel::rate>).
template <auto Array, auto Member = nullptr>
auto Each(size_t count, size_t stride, uint8_t MemberOf<decltype(Array)>::Config::*limit = nullptr) {
    using Config = typename MemberOf<decltype(Array)>::Config;
    using Element = std::remove_reference_t<decltype(std::declval<typename MemberOf<decltype(Array)>::Type&>()[0])>;
    if constexpr (std::is_null_pointer_v<decltype(Member)>) {
        return RecordArray<Config, Element>{[](Config& c, size_t i) { return &(c.*Array)[i]; }, count, stride, limit};
    } else {
        using T = typename MemberOf<decltype(Member)>::Type;
        return RecordArray<Config, T>{[](Config& c, size_t i) { return &((c.*Array)[i].*Member); }, count, stride,
                                      limit};
    }
}

template <class Config>
using RecordMember =
    std::variant<uint8_t Config::*, uint16_t Config::*, uint32_t Config::*, std::string Config::*, float Config::*,
                 double Config::*, RecordArray<Config, uint8_t>, RecordArray<Config, uint16_t>,
                 RecordArray<Config, uint32_t>, RecordArray<Config, std::string>>;

template <class M>
struct IsRecordArray : std::false_type {};
template <class Config, class T>
struct IsRecordArray<RecordArray<Config, T>> : std::true_type {};

template <class Config>
struct RecordField {
    size_t offset;
    FieldCodec codec;
    size_t width;  // texts: bytes, the NUL included; otherwise unused
    RecordMember<Config> member;
    // The editor field it is stored from and shown in; null: not in the form.
    const char* key = nullptr;
    // Its line among the settings lines: ": " and this text with "{}" made the
    // value and "{n}" an element's number; without "{}", "={}" follows it.
    // Null: no line.
    const char* settings = nullptr;
    const char* whenSet = nullptr;  // the line's text for a flag that is set ("TRUE"); null: the number
    const char* whenClear = nullptr;
    // Nonzero: the field is this bit of its member, which another field
    // encodes; the form and the settings lines see the bit as 0 or 1.
    uint32_t bit = 0;
};

template <class Config>
struct RecordLayout {
    size_t size;
    bool clearFirst;  // bytes no field covers are written as 0 (else left as they are)
    std::vector<RecordField<Config>> fields;

    const RecordField<Config>* Find(const std::string& key) const {
        for (const RecordField<Config>& f : fields)
            if (f.key && key == f.key) return &f;
        return nullptr;
    }
};

template <class Config>
size_t ElementCount(const RecordField<Config>& f) {
    return std::visit(
        [](const auto& member) -> size_t {
            if constexpr (IsRecordArray<std::decay_t<decltype(member)>>::value) return member.count;
            else return 0;
        },
        f.member);
}

// Calls fn(value, offset, index) for each element the field holds (a plain
// member is one, at index 0); limited: only the elements that count.
template <class Config, class F>
void ForEachSlot(const RecordField<Config>& f, Config& c, bool limited, F&& fn) {
    std::visit(
        [&](const auto& member) {
            if constexpr (IsRecordArray<std::decay_t<decltype(member)>>::value) {
                size_t n = member.count;
                if (limited && member.limit) n = std::min<size_t>(n, c.*member.limit);
                for (size_t i = 0; i < n; ++i) fn(*member.at(c, i), f.offset + i * member.stride, i);
            } else {
                fn(c.*member, f.offset, size_t{0});
            }
        },
        f.member);
}

// Calls fn(value) with element index of the field.
template <class Config, class F>
void WithSlot(const RecordField<Config>& f, Config& c, size_t index, F&& fn) {
    std::visit(
        [&](const auto& member) {
            if constexpr (IsRecordArray<std::decay_t<decltype(member)>>::value) fn(*member.at(c, index));
            else fn(c.*member);
        },
        f.member);
}

template <class Config>
void EncodeRecord(const RecordLayout<Config>& layout, const Config& c, uint8_t* record) {
    if (layout.clearFirst) std::memset(record, 0, layout.size);
    // The accessors of array elements take the configuration as changeable; nothing is changed here.
    Config& source = const_cast<Config&>(c);
    for (const RecordField<Config>& f : layout.fields) {
        if (f.bit) continue;
        ForEachSlot(f, source, false, [&](const auto& value, size_t offset, size_t) {
            uint8_t* at = record + offset;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) PutTerminatedText(at, f.width, value);
            else if constexpr (std::is_same_v<T, float>) PutLEFloat(at, value);
            else if constexpr (std::is_same_v<T, double>) PutLEDouble(at, value);
            else if (f.codec == FieldCodec::LE32) PutLE32(at, static_cast<uint32_t>(value));
            else if (f.codec == FieldCodec::LE16) PutLE16(at, static_cast<uint16_t>(value));
            else *at = static_cast<uint8_t>(value);
        });
    }
}

template <class Config>
void DecodeRecordInto(const RecordLayout<Config>& layout, const uint8_t* record, Config& c) {
    for (const RecordField<Config>& f : layout.fields) {
        if (f.bit) continue;
        ForEachSlot(f, c, false, [&](auto& value, size_t offset, size_t) {
            const uint8_t* at = record + offset;
            using T = std::decay_t<decltype(value)>;
            // A configuration without texts is smaller than one: the compiler must not see it written.
            if constexpr (sizeof(T) > sizeof(Config)) return;
            else if constexpr (std::is_same_v<T, std::string>)
                value = GetTextString(at, f.codec == FieldCodec::TerminatedText ? f.width - 1 : f.width);
            else if constexpr (std::is_same_v<T, float>) value = GetLEFloat(at);
            else if constexpr (std::is_same_v<T, double>) value = GetLEDouble(at);
            else if (f.codec == FieldCodec::LE32) value = static_cast<T>(GetLE32(at));
            else if (f.codec == FieldCodec::LE16) value = static_cast<T>(GetLE16(at));
            else value = static_cast<T>(*at);
        });
    }
}

template <class Config>
Config DecodeRecord(const RecordLayout<Config>& layout, const uint8_t* record) {
    Config c;
    DecodeRecordInto(layout, record, c);
    return c;
}

// The configuration's own defaults, encoded.
template <class Config>
void RecordDefaults(const RecordLayout<Config>& layout, uint8_t* record) {
    EncodeRecord(layout, Config{}, record);
}

// A number as the form and the settings lines see it: a bit as 0 or 1.
template <class Config, class T>
unsigned long FieldNumber(const RecordField<Config>& f, const T& value) {
    if constexpr (std::is_integral_v<T>) return f.bit ? (value & f.bit) != 0 : static_cast<unsigned long>(value);
    else return 0;
}

template <class Config, class T>
void SetFieldNumber(const RecordField<Config>& f, T& value, unsigned long number) {
    if constexpr (std::is_integral_v<T>) {
        if (!f.bit) value = static_cast<T>(number);
        else if (number) value = static_cast<T>(value | f.bit);
        else value = static_cast<T>(value & ~f.bit);
    }
}

// The value as text: a text as it is, a time correction with three decimals.
template <class Config, class T>
std::string FieldText(const RecordField<Config>& f, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) return value;
    else if constexpr (std::is_same_v<T, float>) return std::to_string(value);
    else if constexpr (std::is_same_v<T, double>) return FormatTimeCorrection(value);
    else return std::to_string(FieldNumber(f, value));
}

// "{n}" in a pattern made the element's number.
inline std::string NumberedText(std::string pattern, size_t index) {
    for (size_t at; (at = pattern.find("{n}")) != std::string::npos;) pattern.replace(at, 3, std::to_string(index + 1));
    return pattern;
}

template <class Config>
std::vector<std::string> RecordSettingsLines(const RecordLayout<Config>& layout, const Config& c) {
    std::vector<std::string> lines;
    for (const RecordField<Config>& f : layout.fields) {
        if (!f.settings) continue;
        ForEachSlot(f, const_cast<Config&>(c), true, [&](const auto& value, size_t, size_t index) {
            std::string text = f.whenSet ? (FieldNumber(f, value) ? f.whenSet : f.whenClear) : FieldText(f, value);
            std::string line = NumberedText(f.settings, index);
            size_t at = line.find("{}");
            if (at == std::string::npos) line += "=" + text;
            else line.replace(at, 2, text);
            lines.push_back(": " + line);
        });
    }
    return lines;
}

}  // namespace tremora
