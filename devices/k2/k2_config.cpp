#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"
#include "devices/k2/k2.h"

namespace tremora {
namespace {

const RecordLayout<K2Config>& Layout() {
    static const RecordLayout<K2Config> layout{kK2CnfSize, true, {
        {0, FieldCodec::LE16, 0, &K2Config::type},
        {2, FieldCodec::U8, 0, &K2Config::channels, "channels"},
        {3, FieldCodec::Text, 6, &K2Config::port, "port"},
        {9, FieldCodec::Text, 7, &K2Config::speed, "speed", "Communication speed"},
        {16, FieldCodec::LEDouble, 0, &K2Config::timeCorrection, "correction", "Time correction"},
        {24, FieldCodec::LE32, 0, &K2Config::synchronize, "synchronize"},
    }};
    return layout;
}

}  // namespace

void EncodeK2Cnf(const K2Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
K2Config DecodeK2Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string K2DeviceName(const K2Config& c) { return "K2 at " + c.port; }

std::vector<std::string> K2SettingsLines(const K2Config& c) { return RecordSettingsLines(Layout(), c); }

void K2Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form K2EditorForm(const uint8_t* record) {
    const K2Config c = DecodeK2Cnf(record);
    const std::string device = " Device ", driver = " Device driver ";
    std::vector<std::string> ports;
    for (int n = 1; n <= 16; ++n) ports.push_back("COM" + std::to_string(n));
    auto in = [](FormField field, const std::string& group, const std::string& after = "") {
        field.group = group;
        field.labelAfter = after;
        return field;
    };
    FormField correction = TimeCorrectionField("correction", c.timeCorrection);
    correction.label = "Apply a time-correction of";
    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "Kinemetrics - K2"),
        in(ChoiceField("port", "Device is connected to port", ports, c.port), device),
        in(ChoiceField("speed", "Communication speed is set to", {"9600", "19200", "38400", "57600"}, c.speed), device,
           "baud."),
        in(NumberChoiceField("channels", "Number of channels active:", 1, kK2MaxChannels, 1, c.channels), device),
        in(correction, driver, "seconds."),
        in(CheckField("synchronize", "Synchronize system clock. ", c.synchronize != 0), driver,
           "(Low accuracy. If enabled, do not configure any devices to use system clock for time-stamping.)"),
        ReadOnlyField("note", "",
                      "NOTE: The K2 sample rate is 100 hz.\nSDS mode must be enabled, and set to 1.\nSupports "
                      "compressed data format only.\nConfigure GPS to be ON continuesly.\nDriver uses bidirectional "
                      "communication."),
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        double seconds;
        return ReadTimeCorrection(f, "correction", seconds, refusal);
    };
    return form;
}

void K2StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), form, record); }

}  // namespace tremora
