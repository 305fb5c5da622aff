#include "devices/framework/device_editor.h"
#include "devices/framework/record_layout.h"
#include "devices/ps2400/ps2400.h"

namespace tremora {
namespace {

const RecordLayout<Ps2400Config>& Layout() {
    static const RecordLayout<Ps2400Config> layout{kPs2400CnfSize, true, {
        {0, FieldCodec::LE16, 0, &Ps2400Config::type},
        {2, FieldCodec::U8, 0, &Ps2400Config::channels},
        {3, FieldCodec::Text, 6, &Ps2400Config::port, "port"},
        // "115200" fills the speed's seven bytes with its terminator.
        {9, FieldCodec::Text, 7, &Ps2400Config::speed, "speed", "Communication speed"},
        {16, FieldCodec::U8, 0, &Ps2400Config::rate, "rate"},
        {17, FieldCodec::U8, 0, &Ps2400Config::bytesPerSample, "bytes", "Nr of bytes pr sample"},
        {18, FieldCodec::LEDouble, 0, &Ps2400Config::timeCorrection, "correction", "Time correction"},
        {30, FieldCodec::LE32, 0, &Ps2400Config::syncClock, "syncclock", "synchronize system clock", "TRUE", "FALSE"},
        {26, FieldCodec::LE32, 0, &Ps2400Config::useSystemClock, "systemclock", "Use system clock for time tagging", "TRUE",
         "FALSE"},
    }};
    return layout;
}

}  // namespace

void EncodePs2400Cnf(const Ps2400Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Ps2400Config DecodePs2400Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string Ps2400DeviceName(const Ps2400Config& c) { return "PS2400 at " + c.port; }

std::vector<std::string> Ps2400SettingsLines(const Ps2400Config& c) { return RecordSettingsLines(Layout(), c); }

void Ps2400Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Ps2400EditorForm(const uint8_t* record) {
    const Ps2400Config c = DecodePs2400Cnf(record);
    FormField speed = ChoiceField("speed", "Communication speed is", {"9600", "19200", "38400", "57600", "115200"},
                                  c.speed);
    speed.labelAfter = "baud.";
    FormField rate = ChoiceField("rate", "Sample rate is", {"25", "50", "75", "100", "125", "150", "200", "250"},
                                 std::to_string(c.rate));
    rate.labelAfter = "hz.";
    FormField correction = AppliedTimeCorrectionField("correction", c.timeCorrection);
    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "Earth Data Ltd - PS2400"),
        ChoiceField("port", "Device is connected to", SerialPortChoices(), c.port),
        speed,
        rate,
        ChoiceField("bytes", "Nr of bytes pr sample is", {"3", "4"}, std::to_string(c.bytesPerSample)),
        correction,
        CheckField("syncclock", "Synchronize system clock (Only for GPS equipped model).", c.syncClock != 0),
        CheckField("systemclock", "Use system clock for time tagging (Must be enabled for models without GPS).",
                   c.useSystemClock != 0),
        ReadOnlyField("note", "", "NOTE: Device must have all 3 channels enabled."),
        ReadOnlyField("limits", "",
                      "Driver does not support the 1 or 2 bytes pr sample configuration.\n"
                      "Driver does not support sample rates above 250 hz."),
    };
    form.accept = AcceptTimeCorrection;
    return form;
}

void Ps2400StoreForm(const Form& form, uint8_t* record) {
    Ps2400Config c = DecodePs2400Cnf(record);
    c.port = form.Value("port");
    c.speed = form.Value("speed");
    c.rate = static_cast<uint8_t>(ChoiceNumber(form, "rate", c.rate));
    c.bytesPerSample = static_cast<uint8_t>(ChoiceNumber(form, "bytes", c.bytesPerSample));
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    c.syncClock = form.Checked("syncclock") ? 1 : 0;
    c.useSystemClock = form.Checked("systemclock") ? 1 : 0;
    c.channels = 3;
    EncodePs2400Cnf(c, record);
}

}  // namespace tremora
