/*
 * Ties the 41-byte configuration record to GsbuConfig and to the editor form through two tables:
 * one places the fields in the record, the other describes the form's rows, and equal keys join
 * them. Encoding, decoding, defaults, settings lines and the form all work from these tables. What
 * they cannot express is added by hand: the full scales of a model, the exclusive clock options,
 * the rates a model allows and the channel count.
 */
#include "devices/framework/record_editor.h"
#include "devices/gsbu/gsbu.h"
#include "devices/gsbu/gsbu_format.h"

namespace tremora {
namespace {

// Offsets are fixed by the stored records, whatever the order of the entries: port takes bytes 3
// to 8, speed 9 to 15, model 16 to 23, correction 25 to 32, flags 33 to 36. The flags word appears
// once whole and once for each option with that option's mask.
const RecordLayout<GsbuConfig>& Layout() {
    using C = GsbuConfig;
    static const RecordLayout<C> layout{kGsbuCnfSize, true, {
        {0, FieldCodec::LE16, 0, &C::type},
        {2, FieldCodec::U8, 0, &C::channels},
        {3, FieldCodec::Text, 6, &C::port, "port"},
        {16, FieldCodec::Text, 8, &C::model, "model"},
        {24, FieldCodec::U8, 0, &C::rate, "rate"},
        {37, FieldCodec::U8, 0, &C::fullScale, "fullscale"},
        {33, FieldCodec::LE32, 0, &C::flags},
        {33, FieldCodec::LE32, 0, &C::flags, "protection", nullptr, nullptr, nullptr, kGsbuCrc32},
        {25, FieldCodec::LEDouble, 0, &C::timeCorrection, "correction", "Time Correction"},
        {33, FieldCodec::LE32, 0, &C::flags, "syncclock", "Synchronize system clock", "TRUE", "FALSE", kGsbuSyncClock},
        {9, FieldCodec::Text, 7, &C::speed, "speed", "Communication speed={} baud"},
        {33, FieldCodec::LE32, 0, &C::flags, "pcclock", "Use system clock for time tagging", "TRUE", "FALSE",
         kGsbuPcClockTagging},
    }};
    return layout;
}

// The position is the value stored in the record, so reordering these would change the meaning of
// saved configurations.
const char* const kFullScales[] = {"\u00b12.5", "\u00b15", "\u00b120"};

const std::vector<EditorRow>& Rows() {
    const std::string instrument = " Instrument Information ", stream = " Datastream Options ",
                      sync = " Time Synchronisation ";
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "GeoSIG Ltd. - GSBU Recorders"},
        {.key = "model", .label = "Instrument model", .choices = {"GBD-318", "GBV-116", "GBV-316", "GSR-18", "GSR-24"},
         .group = instrument},
        {.key = "rate", .label = "Sampling rate, sps", .choices = {"25", "50", "100", "200", "250"},
         .group = instrument},
        // The record keeps the index of the choice; FillFullScale shows the model's own.
        {.key = "fullscale", .label = "Instrument full scale,  Volt",
         .coded = {{kFullScales[0], 0}, {kFullScales[1], 1}, {kFullScales[2], 2}}, .group = instrument},
        {.key = "port", .label = "Communication port", .choices = SerialPortChoices(), .group = stream},
        {.key = "speed", .label = "Comm speed, baud", .choices = {"9600", "19200", "38400"}, .group = stream},
        {.key = "protection", .coded = {{"Checksum", 0}, {"CRC32", 1}}, .group = " Data Protection "},
        {.key = "correction", .label = "Apply a time correction of", .kind = EditorKind::TimeCorrection,
         .group = sync, .after = "seconds"},
        {.key = "syncclock", .label = "Synchronize PC clock (Disable if no GPS connected)", .kind = EditorKind::Check,
         .group = sync},
        {.key = "pcclock", .label = "Use PC clock for time tagging (Not recommended)", .kind = EditorKind::Check,
         .group = sync},
        {.key = "notes", .kind = EditorKind::Note,
         .text = "Note: \n- device must be configured to run in 'Packet Protocol' mode\n"
                 "- on GBV316, all 3 channels must be enabled\n- firmware revision 3.00 or later is required"},
    };
    return rows;
}

// Only the GSR-24 has a choice of full scale.
void FillFullScale(FormField& field, const std::string& model, unsigned storedIndex) {
    if (model == "GSR-24") field.choices = {kFullScales[1], kFullScales[2]};
    else field.choices = {kFullScales[0]};
    field.enabled = model == "GSR-24";
    // The first choice stands in when the stored one is not offered: index 2 shows as ±20 on a
    // GSR-24, but as ±2.5 on a GBV-116.
    field.value = field.choices.front();
    // The index is a raw byte of the record and may be as high as 255, beyond the array.
    if (storedIndex < 3)
        for (const std::string& c : field.choices)
            if (c == kFullScales[storedIndex]) field.value = c;
}

// The texts repeat the rates in GsbuRateAllowed, so the two have to change together.
const char* RateMessage(const std::string& model) {
    if (model == "GSR-18") return "Selected device supports 100, 200 and 250 sps only";
    if (model == "GSR-24") return "Selected device supports 50, 100 and 200 sps only";
    return "Selected device supports 25,50,100 and 200 sps only";
}

}  // namespace

void EncodeGsbuCnf(const GsbuConfig& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
GsbuConfig DecodeGsbuCnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string GsbuDeviceName(const GsbuConfig& c) { return c.model + " at " + c.port; }

std::vector<std::string> GsbuSettingsLines(const GsbuConfig& c) { return RecordSettingsLines(Layout(), c); }

void GsbuDefaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form GsbuEditorForm(const uint8_t* record) {
    const GsbuConfig c = DecodeGsbuCnf(record);
    Form form = RecordEditorForm(Layout(), Rows(), c);
    // Has to follow the building of the form, which offers all three full scales from the table.
    FillFullScale(*form.Find("fullscale"), c.model, c.fullScale);
    // The stored index is captured by value because the handler outlives this function. Changing
    // the model to GSR-18 and back to GSR-24 therefore shows the record's full scale again, not
    // the last one picked.
    form.onChange = [stored = c.fullScale](Form& f, const std::string& changed) {
        if (changed == "model") FillFullScale(*f.Find("fullscale"), f.Value("model"), stored);
        // The two ways of keeping time exclude each other.
        if (changed == "syncclock" && f.Checked("syncclock")) f.Find("pcclock")->value = "0";
        // Only ticking clears the other option, so both may be off: blocks then carry the
        // recorder's time and the PC clock is left alone.
        if (changed == "pcclock" && f.Checked("pcclock")) f.Find("syncclock")->value = "0";
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        const std::string model = f.Value("model");
        unsigned long rate = 0;
        // The rate is tested against the model now in the form: 250 passes for a GSR-18 and is
        // refused for a GSR-24. Every allowed rate fits the record's single byte.
        if (!ParseUnsigned(f.Value("rate"), rate) || !GsbuRateAllowed(model, static_cast<int>(rate)))
            return Refuse(refusal, "rate", RateMessage(model), "Incorrect sampling rate");
        return AcceptTimeCorrection(f, refusal);
    };
    return form;
}

// The GBV-116 has one channel, every other model three.
void GsbuStoreForm(const Form& form, uint8_t* record) {
    // The form has no row for channels, yet the packet length depends on them, so they are derived
    // from the model at each store.
    StoreFormInRecord(Layout(), Rows(), form, record, +[](GsbuConfig& c) { c.channels = c.model == "GBV-116" ? 1 : 3; });
}

}  // namespace tremora
