#include <cstdio>

#include "devices/das6402/das6402.h"
#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"

namespace tremora {
namespace {

const RecordLayout<Das6402Config>& Layout() {
    static const RecordLayout<Das6402Config> layout{kDas6402CnfSize, false, {
        {0, FieldCodec::LE16, 0, &Das6402Config::type},
        {2, FieldCodec::U8, 0, &Das6402Config::channels},
        {3, FieldCodec::U8, 0, &Das6402Config::board},
        {4, FieldCodec::LE32, 0, &Das6402Config::rate},
        {8, FieldCodec::LE32, 0, &Das6402Config::range},
        {12, FieldCodec::LEDouble, 0, &Das6402Config::timeCorrection, "correction"},
    }};
    return layout;
}

const unsigned kRates[] = {50, 75, 100, 150, 200, 250};

}  // namespace

// The texts were single bytes of the old code page; the editor shows them in UTF-8.
const Das6402Range kDas6402Ranges[8] = {{"\xC2\xB1" "10", 1},    {"\xC2\xB1" "5", 0},  {"\xC2\xB1" "2.5", 2},
                                        {"\xC2\xB1" "1.25", 3},  {"0 - 10", 100},      {"0 - 5", 101},
                                        {"0 - 2.5", 102},        {"0 - 1.25", 104}};

void EncodeDas6402Cnf(const Das6402Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Das6402Config DecodeDas6402Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string Das6402DeviceName(const Das6402Config& c) {
    return "InstaCal Board #" + std::to_string(c.board) + " (CIO-DAS6402-16)";
}

void Das6402Defaults(uint8_t* record) { EncodeDas6402Cnf(Das6402Config{}, record); }

Form Das6402EditorForm(const uint8_t* record) {
    const Das6402Config c = DecodeDas6402Cnf(record);
    auto in = [](FormField field, const char* group, const char* after = "") {
        field.group = group;
        field.labelAfter = after;
        return field;
    };
    std::vector<std::string> boards, rates, ranges;
    for (int b = 0; b <= 9; ++b) boards.push_back(std::to_string(b));
    for (unsigned r : kRates) rates.push_back(std::to_string(r));
    std::string range = kDas6402Ranges[0].text;
    for (const Das6402Range& r : kDas6402Ranges) {
        ranges.push_back(r.text);
        if (r.code == c.range) range = r.text;
    }
    FormField channels = ChoiceField("channels", "Number of channels:", {"32 differential", "64 single-ended"},
                                     c.channels == 32 ? "32 differential" : "64 single-ended");
    channels.choiceByIndex = true;
    FormField inputRange = ChoiceField("range", "Set A/D input range to", ranges, range);
    inputRange.choiceByIndex = true;
    FormField correction = TimeCorrectionField("correction", c.timeCorrection);
    correction.label = "Apply a time-correction of";
    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "ComputerBoards - CIO-DAS6402/16"),
        in(ChoiceField("board", "Board number (set with InstaCal):", boards, std::to_string(c.board)), " Device "),
        in(channels, " Device "),
        in(ChoiceField("rate", "Sample data with a sample-rate of", rates, std::to_string(c.rate)), " Device driver ",
           "hz."),
        in(inputRange, " Device driver ", "volt."),
        in(correction, " Device driver ", "seconds."),
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        double seconds;
        return ReadTimeCorrection(f, "correction", seconds, refusal);
    };
    return form;
}

void Das6402StoreForm(const Form& form, uint8_t* record) {
    Das6402Config c = DecodeDas6402Cnf(record);
    c.board = static_cast<uint8_t>(ChoiceNumber(form, "board", c.board));
    c.channels = form.Value("channels").compare(0, 2, "32") == 0 ? 32 : 64;
    c.rate = ChoiceNumber(form, "rate", c.rate);
    for (const Das6402Range& r : kDas6402Ranges)
        if (form.Value("range") == r.text) c.range = r.code;
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    EncodeDas6402Cnf(c, record);
}

}  // namespace tremora
