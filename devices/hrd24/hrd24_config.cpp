#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"
#include "devices/hrd24/hrd24.h"

namespace tremora {
namespace {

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

}  // namespace

void EncodeHrd24Cnf(const Hrd24Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Hrd24Config DecodeHrd24Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string Hrd24DeviceName(const Hrd24Config& c) { return "HRD24 at " + c.port; }

std::vector<std::string> Hrd24SettingsLines(const Hrd24Config& c) { return RecordSettingsLines(Layout(), c); }

void Hrd24Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Hrd24EditorForm(const uint8_t* record) {
    const Hrd24Config c = DecodeHrd24Cnf(record);
    FormField speed = ChoiceField("speed", "Communication speed is", {"9600", "19200", "38400"}, c.speed);
    speed.labelAfter = "baud.";
    FormField rate = ChoiceField("rate", "Sample rate is set to",
                                 {"10", "20", "40", "50", "80", "100", "125", "200", "250"}, std::to_string(c.rate));
    rate.labelAfter = "hz.";
    FormField bundles = NumberChoiceField("bundles", "Device is configured to send", 1, 255, 2, c.bundles);
    bundles.labelAfter = "bundles pr. packet.";
    FormField correction = AppliedTimeCorrectionField("correction", c.timeCorrection);
    correction.maxLength = 19;
    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "Nanometrics inc - HRD24"),
        ChoiceField("port", "Device is connected to", SerialPortChoices(), c.port),
        speed,
        NumberChoiceField("channels", "Number of channels active", 1, 6, 1, c.channels),
        rate,
        bundles,
        correction,
        ReadOnlyField("note", "", "NOTE: Communication speed should be set to 19200 baud or higher."),
        ReadOnlyField("setup", "",
                      "Digitizer set-up: GPS power cycling disabled, GPS interval 1 s, bundles pr. packet 7 at "
                      "50 hz, 13 at 100 hz, 27 at 200 hz, radio mode and re-transmission requests disabled."),
    };
    form.accept = AcceptTimeCorrection;
    return form;
}

void Hrd24StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), form, record); }

}  // namespace tremora
