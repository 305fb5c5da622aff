#include "devices/edm006/edm006.h"
#include "devices/edm006/edm006_format.h"
#include "devices/framework/record_editor.h"

namespace tremora {
namespace {

const RecordLayout<Edm006Config>& Layout() {
    static const RecordLayout<Edm006Config> layout{kEdm006CnfSize, true, {
        {0, FieldCodec::LE16, 0, &Edm006Config::type},
        {2, FieldCodec::U8, 0, &Edm006Config::channels, "channels"},
        {3, FieldCodec::Text, 6, &Edm006Config::port, "port"},
        {9, FieldCodec::LEDouble, 0, &Edm006Config::timeCorrection, "correction", "Time Correction"},
    }};
    return layout;
}

const std::vector<EditorRow>& Rows() {
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "Earth Data Ltd - EDM006"},
        {.key = "port", .label = "Device is connected to", .choices = SerialPortChoices()},
        {.key = "channels", .label = "Device is configured for", .choices = {"1", "3"}, .after = "channel(s)."},
        {.key = "correction", .label = "Apply a time-correction of", .kind = EditorKind::TimeCorrection,
         .after = "seconds."},
    };
    return rows;
}

}  // namespace

void EncodeEdm006Cnf(const Edm006Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Edm006Config DecodeEdm006Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string Edm006DeviceName(const Edm006Config& c) { return "EDM006 at " + c.port; }

// One channel gets 225 samples a second, three get 75 each; any other count is taken as three, as
// in Edm006Sample.
int Edm006SampleRate(const Edm006Config& c) { return kEdm006SamplesPerPacket / (c.channels == 1 ? 1 : 3); }

std::vector<std::string> Edm006SettingsLines(const Edm006Config& c) { return RecordSettingsLines(Layout(), c); }

void Edm006Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Edm006EditorForm(const uint8_t* record) { return RecordEditorForm(Layout(), Rows(), DecodeEdm006Cnf(record)); }

void Edm006StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
