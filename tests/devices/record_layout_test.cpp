// The record-layout table itself, on a small record of its own: array fields
// at a stride, the bits of a word, the settings-line patterns, and the editor
// form built from rows and stored back through them.
#include <gtest/gtest.h>

#include <vector>

#include "devices/framework/record_editor.h"

namespace tremora {
namespace {

struct Pair {
    uint16_t low = 0;
    uint8_t high = 0;
};

struct Sample {
    uint8_t count = 2;
    std::string name = "ab";
    std::string tags[3] = {"x", "y", "z"};
    Pair pairs[2];
    uint32_t flags = 0;
    uint8_t mode = 2;
    uint16_t rate = 50;
};

constexpr uint32_t kFast = 1u << 0, kLoud = 1u << 3;

const RecordLayout<Sample>& Layout() {
    static const RecordLayout<Sample> layout{27, true, {
        {0, FieldCodec::U8, 0, &Sample::count, "count", "Count"},
        {1, FieldCodec::TerminatedText, 4, &Sample::name, "name"},
        {5, FieldCodec::Text, 3, Each<&Sample::tags>(3, 3, &Sample::count), "tag", "Tag {n}='{}'."},
        {14, FieldCodec::LE16, 0, Each<&Sample::pairs, &Pair::low>(2, 3), "low"},
        {16, FieldCodec::U8, 0, Each<&Sample::pairs, &Pair::high>(2, 3), "high"},
        {20, FieldCodec::LE32, 0, &Sample::flags},
        {20, FieldCodec::LE32, 0, &Sample::flags, "fast", "Fast", "TRUE", "FALSE", kFast},
        {20, FieldCodec::LE32, 0, &Sample::flags, "loud", nullptr, nullptr, nullptr, kLoud},
        {24, FieldCodec::U8, 0, &Sample::mode, "mode", "Mode is {}."},
        {25, FieldCodec::LE16, 0, &Sample::rate, "rate"},
    }};
    return layout;
}

const std::vector<EditorRow>& Rows() {
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "A sample"},
        {.key = "count", .label = "Count:", .choices = {"1", "2", "3"}},
        {.key = "tag", .label = "Tag {n}:", .kind = EditorKind::Text, .group = " Tags "},
        {.key = "low", .label = "Low", .kind = EditorKind::NumberRange, .first = 0, .last = 40, .step = 10,
         .group = " Pair {n} "},
        {.key = "high", .label = "High", .kind = EditorKind::NumberRange, .first = 1, .last = 3, .group = " Pair {n} "},
        {.key = "fast", .label = "Fast", .kind = EditorKind::Check},
        {.key = "loud", .coded = {{"quiet", 0}, {"loud", 1}}},
        {.key = "mode", .label = "Mode", .coded = {{"one", 1}, {"two", 2}, {"five", 5}}, .fallback = 1},
        {.key = "rate", .label = "Rate", .kind = EditorKind::Text, .first = 1, .last = 500, .after = "hz."},
    };
    return rows;
}

TEST(RecordLayout, ArraysSitAtTheirStrideAndBitsShareTheirWord) {
    Sample s;
    s.tags[2] = "long";
    s.pairs[0] = {0x0102, 3};
    s.pairs[1] = {0x0405, 6};
    s.flags = kLoud | 1u << 8;
    std::vector<uint8_t> record(28, 0xEE);
    EncodeRecord(Layout(), s, record.data());
    const std::vector<uint8_t> expected = {2,    'a', 'b', 0, 0, 'x', 0, 0, 'y', 0,    0,    'l', 'o', 0,
                                           0x02, 0x01, 3,  0x05, 0x04, 6, 0x08, 0x01, 0, 0, 2, 50, 0, 0xEE};
    EXPECT_EQ(record, expected);

    const Sample back = DecodeRecord(Layout(), record.data());
    EXPECT_EQ(back.pairs[1].low, 0x0405);
    EXPECT_EQ(back.pairs[1].high, 6);
    EXPECT_EQ(back.tags[1], "y");
    EXPECT_EQ(back.flags, s.flags);

    // A text that fills its field: Text reads the whole width, TerminatedText one byte less.
    std::memcpy(record.data() + 1, "wxyz", 4);
    std::memcpy(record.data() + 5, "pqr", 3);
    const Sample full = DecodeRecord(Layout(), record.data());
    EXPECT_EQ(full.name, "wxy");
    EXPECT_EQ(full.tags[0], "pqr");
}

TEST(RecordLayout, SettingsLinesFollowTheirPatternsAndTheArrayLimit) {
    Sample s;
    s.flags = kFast;
    s.mode = 7;
    EXPECT_EQ(RecordSettingsLines(Layout(), s),
              (std::vector<std::string>{": Count=2", ": Tag 1='x'.", ": Tag 2='y'.", ": Fast=TRUE", ": Mode is 7."}));
}

TEST(RecordEditor, FormLaysRowsOutWithArraysElementByElement) {
    Sample s;
    s.pairs[1] = {30, 2};
    s.flags = kLoud;
    s.mode = 9;  // no choice stands for it
    const Form form = RecordEditorForm(Layout(), Rows(), s);
    std::vector<std::string> ids;
    for (const FormField& f : form.fields) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"heading", "count", "tag1", "tag2", "tag3", "low1", "high1", "low2",
                                             "high2", "fast", "loud", "mode", "rate"}));
    const FormField& tag = *form.Find("tag3");
    EXPECT_EQ(tag.label, "Tag 3:");
    EXPECT_EQ(tag.group, " Tags ");
    EXPECT_EQ(tag.maxLength, 2u);
    EXPECT_EQ(form.Find("low2")->group, " Pair 2 ");
    EXPECT_EQ(form.Find("low2")->value, "30");
    EXPECT_EQ(form.Find("low2")->choices, (std::vector<std::string>{"0", "10", "20", "30", "40"}));
    EXPECT_EQ(form.Find("fast")->value, "0");
    EXPECT_EQ(form.Find("loud")->value, "loud");
    EXPECT_TRUE(form.Find("loud")->choiceByIndex);
    EXPECT_EQ(form.Find("mode")->value, "two");
    EXPECT_EQ(form.Find("rate")->value, "50");
    EXPECT_EQ(form.Find("rate")->labelAfter, "hz.");
    EXPECT_EQ(form.Find("heading")->value, "A sample");
    EXPECT_FALSE(form.accept) << "no time correction to read";
}

TEST(RecordEditor, StoreTakesTheFormBackThroughTheRows) {
    Sample s;
    s.flags = kLoud | 1u << 8;
    s.mode = 9;
    std::vector<uint8_t> record(27);
    EncodeRecord(Layout(), s, record.data());
    Form form = RecordEditorForm(Layout(), Rows(), s);
    form.Set("count", "1");
    form.Set("tag1", "q");
    form.Set("tag2", "r");  // beyond the count: not taken
    form.Set("high2", "3");
    form.Set("fast", "1");
    form.Set("loud", "quiet");
    form.Set("rate", "501");  // out of bounds: kept
    StoreFormInRecord(Layout(), Rows(), form, record.data(), +[](Sample& c) { c.pairs[0].low = 7; });
    const Sample back = DecodeRecord(Layout(), record.data());
    EXPECT_EQ(back.count, 1);
    EXPECT_EQ(back.tags[0], "q");
    EXPECT_EQ(back.tags[1], "y");
    EXPECT_EQ(back.pairs[1].high, 3);
    EXPECT_EQ(back.pairs[0].low, 7);
    EXPECT_EQ(back.flags, kFast | 1u << 8) << "the other bits of the word stay";
    EXPECT_EQ(back.mode, 2) << "the shown fallback is stored";
    EXPECT_EQ(back.rate, 50);

    form.Set("mode", "six");  // a text no choice has: the number stays
    form.Set("rate", "125");
    StoreFormInRecord(Layout(), Rows(), form, record.data());
    EXPECT_EQ(DecodeRecord(Layout(), record.data()).mode, 2);
    EXPECT_EQ(DecodeRecord(Layout(), record.data()).rate, 125);
}

}  // namespace
}  // namespace tremora
