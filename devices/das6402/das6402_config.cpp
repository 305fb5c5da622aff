/*
 * Ties the board's 20-byte configuration record to a typed config and to an editor form by way of
 * two tables. Layout() says where each member lies in the record, Rows() how the editor shows it,
 * and the key strings join the two, so a key has to be spelt alike in both. The functions at the
 * end hand these tables to the shared record and form routines.
 */
#include "devices/das6402/das6402.h"
#include "devices/framework/record_editor.h"

namespace tremora {

// The texts were single bytes of the old code page; the editor shows them in UTF-8.
const Das6402Range kDas6402Ranges[8] = {{"\xC2\xB1" "10", 1},    {"\xC2\xB1" "5", 0},  {"\xC2\xB1" "2.5", 2},
                                        {"\xC2\xB1" "1.25", 3},  {"0 - 10", 100},      {"0 - 5", 101},
                                        {"0 - 2.5", 102},        {"0 - 1.25", 104}};

namespace {

// The members fill the record exactly: the last is an 8-byte double at 12, ending at 20, which is
// kDas6402CnfSize. The type has no key and so no row in the editor.
const RecordLayout<Das6402Config>& Layout() {
    static const RecordLayout<Das6402Config> layout{kDas6402CnfSize, false, {
        {0, FieldCodec::LE16, 0, &Das6402Config::type},
        {2, FieldCodec::U8, 0, &Das6402Config::channels, "channels"},
        {3, FieldCodec::U8, 0, &Das6402Config::board, "board"},
        {4, FieldCodec::LE32, 0, &Das6402Config::rate, "rate"},
        {8, FieldCodec::LE32, 0, &Das6402Config::range, "range"},
        {12, FieldCodec::LEDouble, 0, &Das6402Config::timeCorrection, "correction"},
    }};
    return layout;
}

// Each text goes with its code, not its position: the codes jump from 3 to 100 and from 102 to
// 104.
std::vector<EditorChoice> RangeChoices() {
    std::vector<EditorChoice> choices;
    for (const Das6402Range& r : kDas6402Ranges) choices.push_back({r.text, r.code});
    return choices;
}

const std::vector<EditorRow>& Rows() {
    const std::string device = " Device ", driver = " Device driver ";
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "ComputerBoards - CIO-DAS6402/16"},
        {.key = "board", .label = "Board number (set with InstaCal):", .kind = EditorKind::NumberRange, .first = 0,
         .last = 9, .group = device},
        {.key = "channels", .label = "Number of channels:", .coded = {{"32 differential", 32}, {"64 single-ended", 64}},
         .fallback = 1, .group = device},
        {.key = "rate", .label = "Sample data with a sample-rate of", .choices = {"50", "75", "100", "150", "200", "250"},
         .group = driver, .after = "hz."},
        {.key = "range", .label = "Set A/D input range to", .coded = RangeChoices(), .group = driver, .after = "volt."},
        {.key = "correction", .label = "Apply a time-correction of", .kind = EditorKind::TimeCorrection,
         .group = driver, .after = "seconds."},
    };
    return rows;
}

}  // namespace

void EncodeDas6402Cnf(const Das6402Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Das6402Config DecodeDas6402Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

// The uint8_t board is widened to int by to_string, so board 3 gives "InstaCal Board #3
// (CIO-DAS6402-16)".
std::string Das6402DeviceName(const Das6402Config& c) {
    return "InstaCal Board #" + std::to_string(c.board) + " (CIO-DAS6402-16)";
}

void Das6402Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Das6402EditorForm(const uint8_t* record) { return RecordEditorForm(Layout(), Rows(), DecodeDas6402Cnf(record)); }

void Das6402StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
