/*
 * Converts the K2 settings between three shapes: the fixed-size record, K2Config, and the editor
 * form. Both form functions go through the decoder, and storing a form decodes the old record,
 * replaces what the form holds and encodes the result, so the type code is carried over. Nothing
 * is kept between calls.
 */
#include <cstring>

#include "core/byteorder.h"
#include "devices/framework/device_editor.h"
#include "devices/k2/k2.h"

namespace tremora {
namespace {

// The fields lie end to end: type in bytes 0-1, channels in 2, port in 3-8, speed in 9-15,
// correction in 16-23 and the flag in 24-27, which fills the 28 bytes. Moving or widening one
// shifts all that follow.
constexpr size_t kPortAt = 3, kPortWidth = 6;
constexpr size_t kSpeedAt = 9, kSpeedWidth = 7;
constexpr size_t kTimeCorrectionAt = 16;
constexpr size_t kSynchronizeAt = 24;

std::string Text(const uint8_t* record, size_t at, size_t width) {
    char text[16];
    GetText(record + at, width, text);
    return text;
}

}  // namespace

void EncodeK2Cnf(const K2Config& c, uint8_t* record) {
    std::memset(record, 0, kK2CnfSize);
    PutLE16(record, c.type);
    record[2] = c.channels;
    // Each text keeps its NUL within its width.
    PutText(record + kPortAt, kPortWidth - 1, c.port.c_str());
    PutText(record + kSpeedAt, kSpeedWidth - 1, c.speed.c_str());
    PutLEDouble(record + kTimeCorrectionAt, c.timeCorrection);
    PutLE32(record + kSynchronizeAt, c.synchronize);
}

// Values come back as stored, without a range check; a caller that needs at most 12 channels has
// to limit them itself, as FillInfo does for its result.
K2Config DecodeK2Cnf(const uint8_t* record) {
    K2Config c;
    c.type = GetLE16(record);
    c.channels = record[2];
    c.port = Text(record, kPortAt, kPortWidth);
    c.speed = Text(record, kSpeedAt, kSpeedWidth);
    c.timeCorrection = GetLEDouble(record + kTimeCorrectionAt);
    c.synchronize = GetLE32(record + kSynchronizeAt);
    return c;
}

std::string K2DeviceName(const K2Config& c) { return "K2 at " + c.port; }

// Each line starts with a colon because LogSettings puts the device name directly in front.
std::vector<std::string> K2SettingsLines(const K2Config& c) {
    return {": Communication speed=" + c.speed, ": Time correction=" + FormatTimeCorrection(c.timeCorrection)};
}

void K2Defaults(uint8_t* record) { EncodeK2Cnf(K2Config{}, record); }

Form K2EditorForm(const uint8_t* record) {
    const K2Config c = DecodeK2Cnf(record);
    const std::string device = " Device ", driver = " Device driver ";
    std::vector<std::string> ports;
    // COM16 is five characters, which with the NUL just fills the 6-byte port field; a three-digit
    // port number would not fit.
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
    // The number read here is dropped: this step only passes on a refusal, and K2StoreForm reads
    // the field again.
    form.accept = [](Form& f, FormRefusal& refusal) {
        double seconds;
        return ReadTimeCorrection(f, "correction", seconds, refusal);
    };
    return form;
}

void K2StoreForm(const Form& form, uint8_t* record) {
    K2Config c = DecodeK2Cnf(record);
    c.port = form.Value("port");
    c.speed = form.Value("speed");
    c.channels = static_cast<uint8_t>(ChoiceNumber(form, "channels", c.channels));
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    c.synchronize = form.Checked("synchronize") ? 1 : 0;
    EncodeK2Cnf(c, record);
}

}  // namespace tremora
