#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"
#include "devices/rd3/rd3.h"

namespace tremora {
namespace {

const RecordLayout<Rd3Config>& Layout() {
    static const RecordLayout<Rd3Config> layout{kRd3CnfSize, true, {
        {0, FieldCodec::LE16, 0, &Rd3Config::type},
        {2, FieldCodec::U8, 0, &Rd3Config::channels},
        {3, FieldCodec::Text, 6, &Rd3Config::port, "port"},
        {9, FieldCodec::Text, 6, &Rd3Config::speed, "speed", "Communication speed"},
        {15, FieldCodec::U8, 0, &Rd3Config::outputFormat, nullptr, "Output format type"},
        {16, FieldCodec::LE16, 0, &Rd3Config::rate},
        {18, FieldCodec::LEDouble, 0, &Rd3Config::timeCorrection, "correction", "Time correction"},
    }};
    return layout;
}

const char* const kFormats[] = {"1 (IIR filter)", "2 (IIR&FIR)", "3 (no filter)", "4 (FIR filter)"};


bool ReadRate(const Form& form, unsigned long& rate) {
    return ParseUnsigned(form.Value("rate"), rate) && rate >= 1 && rate <= kRd3MaxRate;
}

}  // namespace

void EncodeRd3Cnf(const Rd3Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Rd3Config DecodeRd3Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string Rd3DeviceName(const Rd3Config& c) { return (c.channels == 6 ? "NMRD6 at " : "NMRD3 at ") + c.port; }

std::vector<std::string> Rd3SettingsLines(const Rd3Config& c) { return RecordSettingsLines(Layout(), c); }

void Rd3Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Rd3EditorForm(const uint8_t* record) {
    const Rd3Config c = DecodeRd3Cnf(record);
    FormField model = ChoiceField("model", "Device model:", {"RD3", "RD6"}, c.channels == 6 ? "RD6" : "RD3");
    model.choiceByIndex = true;
    FormField speed = ChoiceField("speed", ", using a baud-rate of", {"9600", "14400", "19200", "38400"}, c.speed);
    speed.labelAfter = "bps.";
    FormField format = ChoiceField("format", "Output format type is", {kFormats[0], kFormats[1], kFormats[2], kFormats[3]},
                                   kFormats[c.outputFormat >= 1 && c.outputFormat <= 4 ? c.outputFormat - 1 : 2]);
    format.choiceByIndex = true;
    FormField rate = TextField("rate", "Output sample rate is", std::to_string(c.rate));
    rate.labelAfter = "hz.";
    FormField correction = AppliedTimeCorrectionField("correction", c.timeCorrection);
    FormField rules = ReadOnlyField("rules", "Device must be set up as follows:",
                                    "- Burst transmission mode.\n- XON/XOFF and scrambling off.\n"
                                    "- First channel set to 1.\n- All channels activated (3 or 6).");
    rules.group = " Device preconfiguration";
    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "Nanometrics - RD3 / RD6, software rev 3/5."),
        model,
        ChoiceField("port", "Device is connected to", SerialPortChoices(), c.port),
        speed,
        format,
        rate,
        correction,
        rules,
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        unsigned long rate;
        if (!ReadRate(f, rate)) {
            refusal.message = "The sample rate value is missing or invalid.\n";
            refusal.caption = "Tremora message";
            refusal.focusField = "rate";
            return false;
        }
        double correction;
        return ReadTimeCorrection(f, "correction", correction, refusal);
    };
    return form;
}

void Rd3StoreForm(const Form& form, uint8_t* record) {
    Rd3Config c = DecodeRd3Cnf(record);
    c.channels = form.Value("model") == "RD6" ? 6 : 3;
    c.port = form.Value("port");
    c.speed = form.Value("speed");
    for (uint8_t i = 0; i < 4; ++i)
        if (form.Value("format") == kFormats[i]) c.outputFormat = static_cast<uint8_t>(i + 1);
    unsigned long rate;
    if (ReadRate(form, rate)) c.rate = static_cast<uint16_t>(rate);
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    EncodeRd3Cnf(c, record);
}

}  // namespace tremora
