#include "devices/framework/record_editor.h"
#include "devices/rd3/rd3.h"

namespace tremora {
namespace {

const RecordLayout<Rd3Config>& Layout() {
    static const RecordLayout<Rd3Config> layout{kRd3CnfSize, true, {
        {0, FieldCodec::LE16, 0, &Rd3Config::type},
        {2, FieldCodec::U8, 0, &Rd3Config::channels, "model"},
        {3, FieldCodec::Text, 6, &Rd3Config::port, "port"},
        {9, FieldCodec::Text, 6, &Rd3Config::speed, "speed", "Communication speed"},
        {15, FieldCodec::U8, 0, &Rd3Config::outputFormat, "format", "Output format type"},
        {16, FieldCodec::LE16, 0, &Rd3Config::rate, "rate"},
        {18, FieldCodec::LEDouble, 0, &Rd3Config::timeCorrection, "correction", "Time correction"},
    }};
    return layout;
}

const std::vector<EditorRow>& Rows() {
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "Nanometrics - RD3 / RD6, software rev 3/5."},
        {.key = "model", .label = "Device model:", .coded = {{"RD3", 3}, {"RD6", 6}}},
        {.key = "port", .label = "Device is connected to", .choices = SerialPortChoices()},
        {.key = "speed", .label = ", using a baud-rate of", .choices = {"9600", "14400", "19200", "38400"},
         .after = "bps."},
        // The record holds the format's number, 1 to 4; another shows as "no filter".
        {.key = "format", .label = "Output format type is",
         .coded = {{"1 (IIR filter)", 1}, {"2 (IIR&FIR)", 2}, {"3 (no filter)", 3}, {"4 (FIR filter)", 4}},
         .fallback = 2},
        {.key = "rate", .label = "Output sample rate is", .kind = EditorKind::Text, .first = 1, .last = kRd3MaxRate,
         .after = "hz."},
        {.key = "correction", .label = "Apply a time-correction of", .kind = EditorKind::TimeCorrection,
         .after = "seconds."},
        {.key = "rules", .label = "Device must be set up as follows:", .kind = EditorKind::Note,
         .group = " Device preconfiguration",
         .text = "- Burst transmission mode.\n- XON/XOFF and scrambling off.\n"
                 "- First channel set to 1.\n- All channels activated (3 or 6)."},
    };
    return rows;
}

}  // namespace

void EncodeRd3Cnf(const Rd3Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Rd3Config DecodeRd3Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

// Any channel count other than 6 is named as an RD3, as in the editor's model field.
std::string Rd3DeviceName(const Rd3Config& c) { return (c.channels == 6 ? "NMRD6 at " : "NMRD3 at ") + c.port; }

std::vector<std::string> Rd3SettingsLines(const Rd3Config& c) { return RecordSettingsLines(Layout(), c); }

void Rd3Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Rd3EditorForm(const uint8_t* record) {
    Form form = RecordEditorForm(Layout(), Rows(), DecodeRd3Cnf(record));
    form.accept = [](Form& f, FormRefusal& refusal) {
        unsigned long rate;
        if (!ParseUnsigned(f.Value("rate"), rate) || rate < 1 || rate > kRd3MaxRate)
            return Refuse(refusal, "rate", "The sample rate value is missing or invalid.\n");
        return AcceptTimeCorrection(f, refusal);
    };
    return form;
}

void Rd3StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
