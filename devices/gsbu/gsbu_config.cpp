#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"
#include "devices/gsbu/gsbu.h"
#include "devices/gsbu/gsbu_format.h"

namespace tremora {
namespace {

const RecordLayout<GsbuConfig>& Layout() {
    static const RecordLayout<GsbuConfig> layout{kGsbuCnfSize, true, {
        {0, FieldCodec::LE16, 0, &GsbuConfig::type},
        {2, FieldCodec::U8, 0, &GsbuConfig::channels},
        {3, FieldCodec::Text, 6, &GsbuConfig::port, "port"},
        {9, FieldCodec::Text, 7, &GsbuConfig::speed, "speed"},
        {16, FieldCodec::Text, 8, &GsbuConfig::model, "model"},
        {24, FieldCodec::U8, 0, &GsbuConfig::rate, "rate"},
        {25, FieldCodec::LEDouble, 0, &GsbuConfig::timeCorrection, "correction"},
        {33, FieldCodec::LE32, 0, &GsbuConfig::flags},
        {37, FieldCodec::U8, 0, &GsbuConfig::fullScale},
    }};
    return layout;
}

const char* const kFullScales[] = {"\u00b12.5", "\u00b15", "\u00b120"};

}  // namespace

void EncodeGsbuCnf(const GsbuConfig& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
GsbuConfig DecodeGsbuCnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string GsbuDeviceName(const GsbuConfig& c) { return c.model + " at " + c.port; }

std::vector<std::string> GsbuSettingsLines(const GsbuConfig& c) {
    auto yes = [](bool b) { return std::string(b ? "TRUE" : "FALSE"); };
    return {
        ": Time Correction=" + FormatTimeCorrection(c.timeCorrection),
        ": Synchronize system clock=" + yes(c.flags & kGsbuSyncClock),
        ": Communication speed=" + c.speed + " baud",
        ": Use system clock for time tagging=" + yes(c.flags & kGsbuPcClockTagging),
    };
}

void GsbuDefaults(uint8_t* record) { RecordDefaults(Layout(), record); }

namespace {

FormField In(FormField field, const std::string& group, const std::string& after = "") {
    field.group = group;
    field.labelAfter = after;
    return field;
}

// Only the GSR-24 has a choice of full scale.
void FillFullScale(FormField& field, const std::string& model, unsigned storedIndex) {
    if (model == "GSR-24") field.choices = {kFullScales[1], kFullScales[2]};
    else field.choices = {kFullScales[0]};
    field.enabled = model == "GSR-24";
    field.value = field.choices.front();
    if (storedIndex < 3)
        for (const std::string& c : field.choices)
            if (c == kFullScales[storedIndex]) field.value = c;
}

unsigned FullScaleIndex(const std::string& text) {
    for (unsigned i = 0; i < 3; ++i)
        if (text == kFullScales[i]) return i;
    return 0;
}

const char* RateMessage(const std::string& model) {
    if (model == "GSR-18") return "Selected device supports 100, 200 and 250 sps only";
    if (model == "GSR-24") return "Selected device supports 50, 100 and 200 sps only";
    return "Selected device supports 25,50,100 and 200 sps only";
}

}  // namespace

Form GsbuEditorForm(const uint8_t* record) {
    const GsbuConfig c = DecodeGsbuCnf(record);
    const std::string instrument = " Instrument Information ", stream = " Datastream Options ",
                      protection = " Data Protection ", sync = " Time Synchronisation ";
    FormField scale = In(ChoiceField("fullscale", "Instrument full scale,  Volt", {}, ""), instrument);
    scale.choiceByIndex = true;
    FillFullScale(scale, c.model, c.fullScale);
    FormField check = In(ChoiceField("protection", "", {"Checksum", "CRC32"}, c.flags & kGsbuCrc32 ? "CRC32" : "Checksum"),
                         protection);
    check.choiceByIndex = true;
    FormField correction = In(TimeCorrectionField("correction", c.timeCorrection), sync, "seconds");
    correction.label = "Apply a time correction of";

    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "GeoSIG Ltd. - GSBU Recorders"),
        In(ChoiceField("model", "Instrument model", {"GBD-318", "GBV-116", "GBV-316", "GSR-18", "GSR-24"}, c.model),
           instrument),
        In(ChoiceField("rate", "Sampling rate, sps", {"25", "50", "100", "200", "250"}, std::to_string(c.rate)),
           instrument),
        scale,
        In(ChoiceField("port", "Communication port", SerialPortChoices(), c.port), stream),
        In(ChoiceField("speed", "Comm speed, baud", {"9600", "19200", "38400"}, c.speed), stream),
        check,
        correction,
        In(CheckField("syncclock", "Synchronize PC clock (Disable if no GPS connected)", c.flags & kGsbuSyncClock), sync),
        In(CheckField("pcclock", "Use PC clock for time tagging (Not recommended)", c.flags & kGsbuPcClockTagging),
           sync),
        ReadOnlyField("notes", "",
                      "Note: \n- device must be configured to run in 'Packet Protocol' mode\n"
                      "- on GBV316, all 3 channels must be enabled\n- firmware revision 3.00 or later is required"),
    };
    form.onChange = [stored = c.fullScale](Form& f, const std::string& changed) {
        if (changed == "model") FillFullScale(*f.Find("fullscale"), f.Value("model"), stored);
        // The two ways of keeping time exclude each other.
        if (changed == "syncclock" && f.Checked("syncclock")) f.Find("pcclock")->value = "0";
        if (changed == "pcclock" && f.Checked("pcclock")) f.Find("syncclock")->value = "0";
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        const std::string model = f.Value("model");
        unsigned long rate = 0;
        if (!ParseUnsigned(f.Value("rate"), rate) || !GsbuRateAllowed(model, static_cast<int>(rate))) {
            refusal.message = RateMessage(model);
            refusal.caption = "Incorrect sampling rate";
            refusal.focusField = "rate";
            return false;
        }
        double correction;
        return ReadTimeCorrection(f, "correction", correction, refusal);
    };
    return form;
}

void GsbuStoreForm(const Form& form, uint8_t* record) {
    GsbuConfig c = DecodeGsbuCnf(record);
    c.model = form.Value("model");
    c.port = form.Value("port");
    c.speed = form.Value("speed");
    c.fullScale = static_cast<uint8_t>(FullScaleIndex(form.Value("fullscale")));
    c.rate = static_cast<uint8_t>(ChoiceNumber(form, "rate", c.rate));
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    c.flags &= ~(kGsbuPcClockTagging | kGsbuSyncClock | kGsbuCrc32);
    if (form.Checked("pcclock")) c.flags |= kGsbuPcClockTagging;
    if (form.Checked("syncclock")) c.flags |= kGsbuSyncClock;
    if (form.Value("protection") == "CRC32") c.flags |= kGsbuCrc32;
    c.channels = c.model == "GBV-116" ? 1 : 3;
    EncodeGsbuCnf(c, record);
}

}  // namespace tremora
