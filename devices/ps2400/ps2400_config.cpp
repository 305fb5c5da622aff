#include "devices/framework/record_editor.h"
#include "devices/ps2400/ps2400.h"

namespace tremora {
namespace {

const RecordLayout<Ps2400Config>& Layout() {
    static const RecordLayout<Ps2400Config> layout{kPs2400CnfSize, true, {
        {0, FieldCodec::LE16, 0, &Ps2400Config::type},
        {2, FieldCodec::U8, 0, &Ps2400Config::channels},
        {3, FieldCodec::Text, 6, &Ps2400Config::port, "port"},
        // "115200" fills the speed's seven bytes with its terminator.
        {9, FieldCodec::Text, 7, &Ps2400Config::speed, "speed", "Communication speed"},
        {16, FieldCodec::U8, 0, &Ps2400Config::rate, "rate"},
        {17, FieldCodec::U8, 0, &Ps2400Config::bytesPerSample, "bytes", "Nr of bytes pr sample"},
        {18, FieldCodec::LEDouble, 0, &Ps2400Config::timeCorrection, "correction", "Time correction"},
        {30, FieldCodec::LE32, 0, &Ps2400Config::syncClock, "syncclock", "synchronize system clock", "TRUE", "FALSE"},
        {26, FieldCodec::LE32, 0, &Ps2400Config::useSystemClock, "systemclock", "Use system clock for time tagging", "TRUE",
         "FALSE"},
    }};
    return layout;
}

const std::vector<EditorRow>& Rows() {
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "Earth Data Ltd - PS2400"},
        {.key = "port", .label = "Device is connected to", .choices = SerialPortChoices()},
        {.key = "speed", .label = "Communication speed is", .choices = {"9600", "19200", "38400", "57600", "115200"},
         .after = "baud."},
        {.key = "rate", .label = "Sample rate is", .choices = {"25", "50", "75", "100", "125", "150", "200", "250"},
         .after = "hz."},
        {.key = "bytes", .label = "Nr of bytes pr sample is", .choices = {"3", "4"}},
        {.key = "correction", .label = "Apply a time-correction of", .kind = EditorKind::TimeCorrection,
         .after = "seconds."},
        {.key = "syncclock", .label = "Synchronize system clock (Only for GPS equipped model).",
         .kind = EditorKind::Check},
        {.key = "systemclock", .label = "Use system clock for time tagging (Must be enabled for models without GPS).",
         .kind = EditorKind::Check},
        {.key = "note", .kind = EditorKind::Note, .text = "NOTE: Device must have all 3 channels enabled."},
        {.key = "limits", .kind = EditorKind::Note,
         .text = "Driver does not support the 1 or 2 bytes pr sample configuration.\n"
                 "Driver does not support sample rates above 250 hz."},
    };
    return rows;
}

}  // namespace

void EncodePs2400Cnf(const Ps2400Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Ps2400Config DecodePs2400Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string Ps2400DeviceName(const Ps2400Config& c) { return "PS2400 at " + c.port; }

std::vector<std::string> Ps2400SettingsLines(const Ps2400Config& c) { return RecordSettingsLines(Layout(), c); }

void Ps2400Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Ps2400EditorForm(const uint8_t* record) { return RecordEditorForm(Layout(), Rows(), DecodePs2400Cnf(record)); }

// The driver reads all three channels, whatever the record said.
void Ps2400StoreForm(const Form& form, uint8_t* record) {
    StoreFormInRecord(Layout(), Rows(), form, record, +[](Ps2400Config& c) { c.channels = 3; });
}

}  // namespace tremora
