/*
 * Keeps the HRD24's settings in a fixed-size binary record and offers them in an editor form. One
 * table ties each Hrd24Config member to its bytes in the record, the other describes the form's
 * rows, and the public functions hand these tables to the generic record functions. A row and a
 * field belong together through their key string, so a key must be changed in both tables.
 */
#include "devices/framework/record_editor.h"
#include "devices/hrd24/hrd24.h"

namespace tremora {
namespace {

// The fields lie end to end: the double at 17 takes 8 bytes and ends at 25, which is
// kHrd24CnfSize. The type has no key and so no row in the form.
const RecordLayout<Hrd24Config>& Layout() {
    static const RecordLayout<Hrd24Config> layout{kHrd24CnfSize, true, {
        {0, FieldCodec::LE16, 0, &Hrd24Config::type},
        {2, FieldCodec::U8, 0, &Hrd24Config::channels, "channels"},
        {3, FieldCodec::Text, 6, &Hrd24Config::port, "port"},
        {9, FieldCodec::Text, 6, &Hrd24Config::speed, "speed", "Communication speed"},
        {15, FieldCodec::U8, 0, &Hrd24Config::rate, "rate"},
        {16, FieldCodec::U8, 0, &Hrd24Config::bundles, "bundles", "Bundles pr. packet"},
        {17, FieldCodec::LEDouble, 0, &Hrd24Config::timeCorrection, "correction", "Time correction"},
    }};
    return layout;
}

const std::vector<EditorRow>& Rows() {
    // Built on the first call, so the port choices fetched then serve for the rest of the run. The
    // bundles must match the digitizer, as the packet size is worked out from them: 7 give 17 x 7
    // + 25 = 144 bytes. Step 2 from 1 allows odd counts only.
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "Nanometrics inc - HRD24"},
        {.key = "port", .label = "Device is connected to", .choices = SerialPortChoices()},
        {.key = "speed", .label = "Communication speed is", .choices = {"9600", "19200", "38400"}, .after = "baud."},
        {.key = "channels", .label = "Number of channels active", .kind = EditorKind::NumberRange, .first = 1,
         .last = 6},
        {.key = "rate", .label = "Sample rate is set to",
         .choices = {"10", "20", "40", "50", "80", "100", "125", "200", "250"}, .after = "hz."},
        {.key = "bundles", .label = "Device is configured to send", .kind = EditorKind::NumberRange, .first = 1,
         .last = 255, .step = 2, .after = "bundles pr. packet."},
        {.key = "correction", .label = "Apply a time-correction of", .kind = EditorKind::TimeCorrection,
         .after = "seconds.", .maxLength = 19},
        {.key = "note", .kind = EditorKind::Note,
         .text = "NOTE: Communication speed should be set to 19200 baud or higher."},
        {.key = "setup", .kind = EditorKind::Note,
         .text = "Digitizer set-up: GPS power cycling disabled, GPS interval 1 s, bundles pr. packet 7 at "
                 "50 hz, 13 at 100 hz, 27 at 200 hz, radio mode and re-transmission requests disabled."},
    };
    return rows;
}

}  // namespace

// The pointer carries no length, so the caller must provide all kHrd24CnfSize bytes.
void EncodeHrd24Cnf(const Hrd24Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Hrd24Config DecodeHrd24Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string Hrd24DeviceName(const Hrd24Config& c) { return "HRD24 at " + c.port; }

std::vector<std::string> Hrd24SettingsLines(const Hrd24Config& c) { return RecordSettingsLines(Layout(), c); }

void Hrd24Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Hrd24EditorForm(const uint8_t* record) { return RecordEditorForm(Layout(), Rows(), DecodeHrd24Cnf(record)); }

void Hrd24StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
