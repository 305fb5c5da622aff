#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"
#include "devices/sadc/sadc.h"

namespace tremora {
namespace {

const RecordLayout<SadcConfig>& Layout() {
    static const RecordLayout<SadcConfig> layout{kSadcCnfSize, true, {
        {0, FieldCodec::LE16, 0, &SadcConfig::type},
        {2, FieldCodec::U8, 0, &SadcConfig::channels, "channels"},
        {3, FieldCodec::Text, 6, &SadcConfig::port, "port"},
        {9, FieldCodec::Text, 6, &SadcConfig::baud, "baud"},
        {15, FieldCodec::U8, 0, &SadcConfig::rate, "rate"},
        {16, FieldCodec::LE32, 0, &SadcConfig::upTo200, "upto200"},
        {20, FieldCodec::U8, 0, &SadcConfig::bits},
        {21, FieldCodec::LE32, 0, &SadcConfig::dateAndTime, "dateandtime"},
        {25, FieldCodec::LE32, 0, &SadcConfig::systemClock, "systemclock"},
        {29, FieldCodec::LE32, 0, &SadcConfig::syncClock, "syncclock"},
        {33, FieldCodec::LEDouble, 0, &SadcConfig::timeCorrection, "correction"},
    }};
    return layout;
}

std::string Yes(uint32_t b) { return b ? "TRUE" : "FALSE"; }

FormField In(FormField field, const std::string& group, const std::string& after = "") {
    field.group = group;
    field.labelAfter = after;
    return field;
}

const char* BitsText(unsigned bits) { return bits == 24 ? "24bits." : bits == 18 ? "18 bits." : "16 bits."; }

}  // namespace

void EncodeSadcCnf(const SadcConfig& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
SadcConfig DecodeSadcCnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string SadcDeviceName(const SadcConfig& c) { return "SADC at " + c.port; }

std::vector<std::string> SadcSettingsLines(const SadcConfig& c) {
    return {
        ": Communication speed=" + c.baud + " baud",
        ": Device supports sample rates up to 200hz=" + Yes(c.upTo200),
        ": Data resolution is " + std::to_string(c.bits) + " bits pr sample.",
        ": Device sends both date and time=" + Yes(c.dateAndTime),
        ": Use system clock for timetagging=" + Yes(c.systemClock),
        ": Synchronize system clock=" + Yes(c.syncClock),
        ": Time Correction=" + FormatTimeCorrection(c.timeCorrection),
    };
}

void SadcDefaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form SadcEditorForm(const uint8_t* record) {
    const SadcConfig c = DecodeSadcCnf(record);
    const std::string device = " Device ", driver = " Device driver ";
    std::vector<std::string> ports;
    for (int n = 1; n <= 16; ++n) ports.push_back("COM" + std::to_string(n));
    FormField bits = In(ChoiceField("bits", "Data resolution:", {"16 bits.", "18 bits.", "24bits."}, BitsText(c.bits)), device);
    bits.choiceByIndex = true;
    FormField correction = In(TimeCorrectionField("correction", c.timeCorrection), driver, "seconds.");
    correction.label = "Apply a time-correction of";
    FormField systemClock = In(CheckField("systemclock", "Use system clock for timetagging.", c.systemClock), driver);
    FormField syncClock = In(CheckField("syncclock", "Synchronize system clock.", c.syncClock), driver);
    // A digitizer that sends no date and time is always stamped from the
    // computer clock and never becomes the time source.
    systemClock.enabled = syncClock.enabled = c.dateAndTime != 0;

    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "SADC10/18/20  (Fw 1.40 or newer required.)"),
        In(ChoiceField("channels", "Num of channels:", {"1", "3", "4"}, std::to_string(c.channels)), device),
        In(ChoiceField("port", "Device is connected to", ports, c.port), device),
        In(ChoiceField("baud", "Comm speed is", {"14400", "38400"}, c.baud), device, "baud."),
        In(ChoiceField("rate", "Sample rate is", {"50", "100", "200"}, std::to_string(c.rate)), device, "hz."),
        bits,
        In(CheckField("upto200", "Device supports sample rates up to 200hz.", c.upTo200), device),
        In(CheckField("dateandtime", "Device sends both date and time (Firmware 1.61 or 1.81 or newer).", c.dateAndTime),
           device),
        systemClock,
        syncClock,
        correction,
    };
    form.onChange = [](Form& f, const std::string& changed) {
        if (changed == "rate" && f.Value("rate") == "200") f.Find("upto200")->value = "1";
        if (changed != "dateandtime") return;
        const bool date = f.Checked("dateandtime");
        f.Find("systemclock")->value = date ? "0" : "1";
        if (!date) f.Find("syncclock")->value = "0";
        f.Find("systemclock")->enabled = f.Find("syncclock")->enabled = date;
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        double seconds;
        if (!ReadTimeCorrection(f, "correction", seconds, refusal)) return false;
        if (f.Value("bits") == "24bits." && f.Value("channels") == "4") {
            refusal.message = "24-bit devices do not support 4 channels!\n";
            refusal.caption = "Tremora message";
            refusal.focusField = "channels";
            return false;
        }
        return true;
    };
    return form;
}

void SadcStoreForm(const Form& form, uint8_t* record) {
    SadcConfig c = DecodeSadcCnf(record);
    c.channels = static_cast<uint8_t>(ChoiceNumber(form, "channels", c.channels));
    c.port = form.Value("port");
    c.baud = form.Value("baud");
    c.rate = static_cast<uint8_t>(ChoiceNumber(form, "rate", c.rate));
    const std::string bits = form.Value("bits");
    c.bits = bits == "24bits." ? 24 : bits == "18 bits." ? 18 : 16;
    c.upTo200 = form.Checked("upto200");
    c.dateAndTime = form.Checked("dateandtime");
    c.systemClock = form.Checked("systemclock");
    c.syncClock = form.Checked("syncclock");
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    EncodeSadcCnf(c, record);
}

}  // namespace tremora
