/*
 * Translates the recorder settings between a fixed 25-byte record, the Hrd24Config struct and the
 * editor's form. The record is what persists between calls: each function that needs settings
 * decodes them afresh, and StoreForm decodes, overlays the form's answers and encodes again.
 * Encode and Decode share the offsets below, so a change to the layout must reach both of them and
 * kHrd24CnfSize. The field keys given in Hrd24EditorForm are the ones Hrd24StoreForm looks up.
 */
#include <cstring>

#include "core/byteorder.h"
#include "devices/framework/device_editor.h"
#include "devices/hrd24/hrd24.h"

namespace tremora {
namespace {
// Bytes 0 and 1 hold the type and byte 2 the channel count. The fields then follow without gaps:
// port 3 to 8, speed 9 to 14, rate 15, bundles 16, and the 8-byte double 17 to 24, which ends
// exactly at the record's 25 bytes.
constexpr size_t kPortAt = 3, kPortWidth = 6;
constexpr size_t kSpeedAt = 9, kSpeedWidth = 6;
constexpr size_t kRateAt = 15;
constexpr size_t kBundlesAt = 16;
constexpr size_t kTimeCorrectionAt = 17;

}  // namespace

void EncodeHrd24Cnf(const Hrd24Config& c, uint8_t* record) {
    // Cleared first, so that no byte of an earlier record survives where the writes below leave
    // one alone.
    std::memset(record, 0, kHrd24CnfSize);
    PutLE16(record, c.type);
    record[2] = c.channels;
    PutTerminatedText(record + kPortAt, kPortWidth, c.port);
    PutTerminatedText(record + kSpeedAt, kSpeedWidth, c.speed);
    record[kRateAt] = c.rate;
    record[kBundlesAt] = c.bundles;
    PutLEDouble(record + kTimeCorrectionAt, c.timeCorrection);
}

Hrd24Config DecodeHrd24Cnf(const uint8_t* record) {
    Hrd24Config c;
    c.type = GetLE16(record);
    c.channels = record[2];
    c.port = GetTextString(record + kPortAt, kPortWidth);
    c.speed = GetTextString(record + kSpeedAt, kSpeedWidth);
    c.rate = record[kRateAt];
    c.bundles = record[kBundlesAt];
    c.timeCorrection = GetLEDouble(record + kTimeCorrectionAt);
    return c;
}

std::string Hrd24DeviceName(const Hrd24Config& c) { return "HRD24 at " + c.port; }

std::vector<std::string> Hrd24SettingsLines(const Hrd24Config& c) {
    return {
        ": Communication speed=" + c.speed,
        ": Bundles pr. packet=" + std::to_string(c.bundles),
        ": Time correction=" + FormatTimeCorrection(c.timeCorrection),
    };
}

void Hrd24Defaults(uint8_t* record) { EncodeHrd24Cnf(Hrd24Config{}, record); }

Form Hrd24EditorForm(const uint8_t* record) {
    const Hrd24Config c = DecodeHrd24Cnf(record);
    FormField speed = ChoiceField("speed", "Communication speed is", {"9600", "19200", "38400"}, c.speed);
    speed.labelAfter = "baud.";
    // The rate is stored in one byte, so a choice above 255 would need a wider field in the
    // record.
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

void Hrd24StoreForm(const Form& form, uint8_t* record) {
    // Starting from the stored record keeps the type, which the form does not carry, and supplies
    // the present numbers as fallbacks for ChoiceNumber.
    Hrd24Config c = DecodeHrd24Cnf(record);
    c.port = form.Value("port");
    c.speed = form.Value("speed");
    c.channels = static_cast<uint8_t>(ChoiceNumber(form, "channels", c.channels));
    c.rate = static_cast<uint8_t>(ChoiceNumber(form, "rate", c.rate));
    c.bundles = static_cast<uint8_t>(ChoiceNumber(form, "bundles", c.bundles));
    // The refusal text is dropped here; the form's accept hook, AcceptTimeCorrection, is set where
    // the form is built.
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    EncodeHrd24Cnf(c, record);
}

}  // namespace tremora
