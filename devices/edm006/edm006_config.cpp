#include "devices/edm006/edm006.h"
#include "devices/edm006/edm006_format.h"
#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"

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

}  // namespace

void EncodeEdm006Cnf(const Edm006Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Edm006Config DecodeEdm006Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string Edm006DeviceName(const Edm006Config& c) { return "EDM006 at " + c.port; }

int Edm006SampleRate(const Edm006Config& c) { return kEdm006SamplesPerPacket / (c.channels == 1 ? 1 : 3); }

std::vector<std::string> Edm006SettingsLines(const Edm006Config& c) { return RecordSettingsLines(Layout(), c); }

void Edm006Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Edm006EditorForm(const uint8_t* record) {
    const Edm006Config c = DecodeEdm006Cnf(record);
    FormField channels = ChoiceField("channels", "Device is configured for", {"1", "3"}, std::to_string(c.channels));
    channels.labelAfter = "channel(s).";
    FormField correction = AppliedTimeCorrectionField("correction", c.timeCorrection);
    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "Earth Data Ltd - EDM006"),
        ChoiceField("port", "Device is connected to", SerialPortChoices(), c.port),
        channels,
        correction,
    };
    form.accept = AcceptTimeCorrection;
    return form;
}

void Edm006StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), form, record); }

}  // namespace tremora
