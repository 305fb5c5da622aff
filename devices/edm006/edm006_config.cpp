/*
 * Moves the EDM006 settings between the 17-byte record, Edm006Config and the editor form. Only the
 * encoder and decoder use the byte offsets; the form functions work through them.
 */
#include <cstring>

#include "core/byteorder.h"
#include "devices/edm006/edm006.h"
#include "devices/edm006/edm006_format.h"
#include "devices/framework/device_editor.h"

namespace tremora {
namespace {
// The type takes bytes 0 and 1 and the channel count byte 2; the port fills 3 to 8 and the 8-byte
// correction 9 to 16, which ends the record.
constexpr size_t kPortAt = 3, kPortWidth = 6;
constexpr size_t kTimeCorrectionAt = 9;
}  // namespace

void EncodeEdm006Cnf(const Edm006Config& c, uint8_t* record) {
    std::memset(record, 0, kEdm006CnfSize);
    PutLE16(record, c.type);
    record[2] = c.channels;
    PutTerminatedText(record + kPortAt, kPortWidth, c.port);
    PutLEDouble(record + kTimeCorrectionAt, c.timeCorrection);
}

Edm006Config DecodeEdm006Cnf(const uint8_t* record) {
    Edm006Config c;
    c.type = GetLE16(record);
    c.channels = record[2];
    c.port = GetTextString(record + kPortAt, kPortWidth);
    c.timeCorrection = GetLEDouble(record + kTimeCorrectionAt);
    return c;
}

std::string Edm006DeviceName(const Edm006Config& c) { return "EDM006 at " + c.port; }

// One channel gets 225 samples a second, three get 75 each; any other count is taken as three, as
// in Edm006Sample.
int Edm006SampleRate(const Edm006Config& c) { return kEdm006SamplesPerPacket / (c.channels == 1 ? 1 : 3); }

std::vector<std::string> Edm006SettingsLines(const Edm006Config& c) {
    return {": Time Correction=" + FormatTimeCorrection(c.timeCorrection)};
}

void Edm006Defaults(uint8_t* record) { EncodeEdm006Cnf(Edm006Config{}, record); }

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

void Edm006StoreForm(const Form& form, uint8_t* record) {
    Edm006Config c = DecodeEdm006Cnf(record);
    c.port = form.Value("port");
    // Whatever the record held before, the count saved is 1 or 3, the two that PrepareReader
    // accepts.
    c.channels = form.Value("channels") == "1" ? 1 : 3;
    // ReadTimeCorrection needs somewhere to put a refusal; it is dropped here, as refusing an
    // entry belongs to the form's accept callback.
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    EncodeEdm006Cnf(c, record);
}

}  // namespace tremora
