/*
 * Translates RD3/RD6 settings between a 26-byte little-endian record, an Rd3Config and the
 * editor's form. The form shows a decoded record, and its accept step refuses a bad rate or time
 * correction. Storing decodes the record again, replaces what the form carries and encodes it
 * back. The rate test is shared by accepting and storing, so both apply the same limits.
 */
#include <cstring>

#include "core/byteorder.h"
#include "devices/framework/device_editor.h"
#include "devices/rd3/rd3.h"

namespace tremora {
namespace {
// The fields follow each other without gaps: port in bytes 3 to 8, speed in 9 to 14, format in 15,
// rate in 16 and 17, time correction in 18 to 25. The speed's six bytes hold five digits, such as
// "38400", and a terminator.
constexpr size_t kPortAt = 3, kPortWidth = 6;
constexpr size_t kSpeedAt = 9, kSpeedWidth = 6;
constexpr size_t kOutputFormatAt = 15;
constexpr size_t kRateAt = 16;
constexpr size_t kTimeCorrectionAt = 18;

// The order matters: a text's index plus one is the format number in the record. Storing finds the
// number by comparing these same texts.
const char* const kFormats[] = {"1 (IIR filter)", "2 (IIR&FIR)", "3 (no filter)", "4 (FIR filter)"};


// Fails on text that is not a number and on 0 or more than kRd3MaxRate, so rate may be used only
// after a true result.
bool ReadRate(const Form& form, unsigned long& rate) {
    return ParseUnsigned(form.Value("rate"), rate) && rate >= 1 && rate <= kRd3MaxRate;
}

}  // namespace

void EncodeRd3Cnf(const Rd3Config& c, uint8_t* record) {
    std::memset(record, 0, kRd3CnfSize);
    PutLE16(record, c.type);
    record[2] = c.channels;
    PutTerminatedText(record + kPortAt, kPortWidth, c.port);
    PutTerminatedText(record + kSpeedAt, kSpeedWidth, c.speed);
    record[kOutputFormatAt] = c.outputFormat;
    PutLE16(record + kRateAt, c.rate);
    PutLEDouble(record + kTimeCorrectionAt, c.timeCorrection);
}

Rd3Config DecodeRd3Cnf(const uint8_t* record) {
    Rd3Config c;
    c.type = GetLE16(record);
    c.channels = record[2];
    c.port = GetTextString(record + kPortAt, kPortWidth);
    c.speed = GetTextString(record + kSpeedAt, kSpeedWidth);
    c.outputFormat = record[kOutputFormatAt];
    c.rate = GetLE16(record + kRateAt);
    c.timeCorrection = GetLEDouble(record + kTimeCorrectionAt);
    return c;
}

// Any channel count other than 6 is named as an RD3, as in the editor's model field.
std::string Rd3DeviceName(const Rd3Config& c) { return (c.channels == 6 ? "NMRD6 at " : "NMRD3 at ") + c.port; }

std::vector<std::string> Rd3SettingsLines(const Rd3Config& c) {
    return {
        ": Communication speed=" + c.speed,
        ": Output format type=" + std::to_string(c.outputFormat),
        ": Time correction=" + FormatTimeCorrection(c.timeCorrection),
    };
}

void Rd3Defaults(uint8_t* record) { EncodeRd3Cnf(Rd3Config{}, record); }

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
    // The rate is tested first, so when both values are bad the refusal is about the rate. The
    // parsed numbers are discarded here; Rd3StoreForm reads them again.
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
    // If no text matches, the format already in the record stays.
    for (uint8_t i = 0; i < 4; ++i)
        if (form.Value("format") == kFormats[i]) c.outputFormat = static_cast<uint8_t>(i + 1);
    unsigned long rate;
    // An invalid rate leaves the stored one in place. The cast loses nothing, since ReadRate
    // allows at most 1000.
    if (ReadRate(form, rate)) c.rate = static_cast<uint16_t>(rate);
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    EncodeRd3Cnf(c, record);
}

}  // namespace tremora
