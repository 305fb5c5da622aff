#include "devices/framework/record_editor.h"
#include "devices/sadc/sadc.h"

namespace tremora {
namespace {

const RecordLayout<SadcConfig>& Layout() {
    static const RecordLayout<SadcConfig> layout{kSadcCnfSize, true, {
        {0, FieldCodec::LE16, 0, &SadcConfig::type},
        {2, FieldCodec::U8, 0, &SadcConfig::channels, "channels"},
        {3, FieldCodec::Text, 6, &SadcConfig::port, "port"},
        {9, FieldCodec::Text, 6, &SadcConfig::baud, "baud", "Communication speed={} baud"},
        {15, FieldCodec::U8, 0, &SadcConfig::rate, "rate"},
        {16, FieldCodec::LE32, 0, &SadcConfig::upTo200, "upto200", "Device supports sample rates up to 200hz", "TRUE",
         "FALSE"},
        {20, FieldCodec::U8, 0, &SadcConfig::bits, "bits", "Data resolution is {} bits pr sample."},
        {21, FieldCodec::LE32, 0, &SadcConfig::dateAndTime, "dateandtime", "Device sends both date and time", "TRUE",
         "FALSE"},
        {25, FieldCodec::LE32, 0, &SadcConfig::systemClock, "systemclock", "Use system clock for timetagging", "TRUE",
         "FALSE"},
        {29, FieldCodec::LE32, 0, &SadcConfig::syncClock, "syncclock", "Synchronize system clock", "TRUE", "FALSE"},
        {33, FieldCodec::LEDouble, 0, &SadcConfig::timeCorrection, "correction", "Time Correction"},
    }};
    return layout;
}

const std::vector<EditorRow>& Rows() {
    const std::string device = " Device ", driver = " Device driver ";
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "SADC10/18/20  (Fw 1.40 or newer required.)"},
        {.key = "channels", .label = "Num of channels:", .choices = {"1", "3", "4"}, .group = device},
        {.key = "port", .label = "Device is connected to", .choices = SerialPortChoices(), .group = device},
        {.key = "baud", .label = "Comm speed is", .choices = {"14400", "38400"}, .group = device, .after = "baud."},
        {.key = "rate", .label = "Sample rate is", .choices = {"50", "100", "200"}, .group = device, .after = "hz."},
        {.key = "bits", .label = "Data resolution:", .coded = {{"16 bits.", 16}, {"18 bits.", 18}, {"24bits.", 24}},
         .group = device},
        {.key = "upto200", .label = "Device supports sample rates up to 200hz.", .kind = EditorKind::Check,
         .group = device},
        {.key = "dateandtime", .label = "Device sends both date and time (Firmware 1.61 or 1.81 or newer).",
         .kind = EditorKind::Check, .group = device},
        {.key = "systemclock", .label = "Use system clock for timetagging.", .kind = EditorKind::Check,
         .group = driver},
        {.key = "syncclock", .label = "Synchronize system clock.", .kind = EditorKind::Check, .group = driver},
        {.key = "correction", .label = "Apply a time-correction of", .kind = EditorKind::TimeCorrection,
         .group = driver, .after = "seconds."},
    };
    return rows;
}

}  // namespace

void EncodeSadcCnf(const SadcConfig& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
SadcConfig DecodeSadcCnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string SadcDeviceName(const SadcConfig& c) { return "SADC at " + c.port; }

std::vector<std::string> SadcSettingsLines(const SadcConfig& c) { return RecordSettingsLines(Layout(), c); }

void SadcDefaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form SadcEditorForm(const uint8_t* record) {
    const SadcConfig c = DecodeSadcCnf(record);
    Form form = RecordEditorForm(Layout(), Rows(), c);
    // A digitizer that sends no date and time is always stamped from the
    // computer clock and never becomes the time source.
    form.Find("systemclock")->enabled = form.Find("syncclock")->enabled = c.dateAndTime != 0;
    form.onChange = [](Form& f, const std::string& changed) {
        if (changed == "rate" && f.Value("rate") == "200") f.Find("upto200")->value = "1";
        if (changed != "dateandtime") return;
        const bool date = f.Checked("dateandtime");
        f.Find("systemclock")->value = date ? "0" : "1";
        if (!date) f.Find("syncclock")->value = "0";
        f.Find("systemclock")->enabled = f.Find("syncclock")->enabled = date;
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        if (!AcceptTimeCorrection(f, refusal)) return false;
        if (f.Value("bits") == "24bits." && f.Value("channels") == "4")
            return Refuse(refusal, "channels", "24-bit devices do not support 4 channels!\n");
        return true;
    };
    return form;
}

void SadcStoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
