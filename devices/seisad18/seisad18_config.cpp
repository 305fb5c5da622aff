/*
 * Converts the digitizer's 18-byte configuration record to and from a struct, and shows the same
 * settings in an editor form. One table gives each member's place in the record and another its
 * row in the form; the two share names such as "port". The form is filled from a decoded record,
 * checked by its accept step, and stored back through both tables.
 */
#include "devices/framework/record_editor.h"
#include "devices/seisad18/seisad18.h"
#include "devices/seisad18/seisad18_format.h"

namespace tremora {
namespace {

// The five fields fill the record without gaps: bytes 0-1, 2, 3-8, 9 and 10-17. The type has no
// name here and no row in the form.
const RecordLayout<Seisad18Config>& Layout() {
    static const RecordLayout<Seisad18Config> layout{kSeisad18CnfSize, true, {
        {0, FieldCodec::LE16, 0, &Seisad18Config::type},
        {2, FieldCodec::U8, 0, &Seisad18Config::channels, "channels"},
        {3, FieldCodec::Text, 6, &Seisad18Config::port, "port"},
        {9, FieldCodec::U8, 0, &Seisad18Config::configuration, "configuration"},
        {10, FieldCodec::LEDouble, 0, &Seisad18Config::timeCorrection, "correction"},
    }};
    return layout;
}

std::vector<EditorChoice> ConfigurationChoices() {
    size_t count;
    const Seisad18Configuration* table = Seisad18Configurations(count);
    std::vector<EditorChoice> choices;
    // Keeps the table's order, since the fallback of 16 in Rows counts positions in this list from
    // zero.
    for (size_t i = 0; i < count; ++i) choices.push_back({table[i].text, table[i].number});
    return choices;
}

const std::vector<EditorRow>& Rows() {
    const std::string device = " Device ";
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "SeisProd - SeisAD18"},
        {.key = "port", .label = "Device is connected to", .choices = SerialPortChoices(), .group = device},
        {.key = "channels", .label = "Number of channels:", .choices = {"3", "6", "9", "12"}, .group = device},
        // A number the table does not know shows its default, the 17th.
        {.key = "configuration", .label = "Select operating configuration:", .coded = ConfigurationChoices(),
         .fallback = 16, .group = device},
        {.key = "correction", .label = "Apply a time-correction of", .kind = EditorKind::TimeCorrection,
         .group = " Device driver ", .after = "seconds."},
        {.key = "note", .kind = EditorKind::Note,
         .text = "The operating configuration is downloaded to the device when the system is started."},
    };
    return rows;
}

}  // namespace

void EncodeSeisad18Cnf(const Seisad18Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Seisad18Config DecodeSeisad18Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

void Seisad18Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Seisad18EditorForm(const uint8_t* record) {
    Form form = RecordEditorForm(Layout(), Rows(), DecodeSeisad18Cnf(record));
    form.accept = [](Form& f, FormRefusal& refusal) {
        Seisad18Config c;
        c.channels = c.configuration = 0;  // what a text that is no choice stands for
        StoreRecordForm(Layout(), Rows(), f, c);
        // Zero channels allow no configuration, so a text that is no choice is refused here; the
        // struct's own defaults, 3 and 17, would pass as a valid pair. Six channels with 17 are
        // refused too, as 17 lies between the ranges 10-15 and 19-24.
        if (!Seisad18ConfigurationAllowed(c.channels, c.configuration))
            return Refuse(refusal, "configuration",
                          "The selected operating configuration is\nnot compatible with the selected number\n"
                          "of channels. (See format spesification)\n");
        return AcceptTimeCorrection(f, refusal);
    };
    return form;
}

void Seisad18StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
