/*
 * Translates PS2400 settings between a fixed little-endian byte record, a Ps2400Config and the
 * editor's form. Encoding and decoding share one set of offsets, so a layout change has to suit
 * both. The editor form is built from a decoded record. Storing a form decodes the record again,
 * replaces the fields the form carries and encodes the result over the same record.
 */
#include <cstring>

#include "core/byteorder.h"
#include "devices/framework/device_editor.h"
#include "devices/ps2400/ps2400.h"

namespace tremora {
namespace {
// Each field starts where the one before it ends: port in bytes 3 to 8, speed in 9 to 15, the
// 8-byte time correction in 18 to 25, then two 32-bit flags in 26 to 29 and 30 to 33. Moving an
// offset changes how existing records are read.
constexpr size_t kPortAt = 3, kPortWidth = 6;
constexpr size_t kSpeedAt = 9, kSpeedWidth = 7;
constexpr size_t kRateAt = 16;
constexpr size_t kBytesPerSampleAt = 17;
constexpr size_t kTimeCorrectionAt = 18;
constexpr size_t kUseSystemClockAt = 26;
constexpr size_t kSyncClockAt = 30;

std::string YesNo(uint32_t flag) { return flag ? "TRUE" : "FALSE"; }
}  // namespace

void EncodePs2400Cnf(const Ps2400Config& c, uint8_t* record) {
    // Clears old content first, so a byte that no field below writes is zero.
    std::memset(record, 0, kPs2400CnfSize);
    PutLE16(record, c.type);
    record[2] = c.channels;
    PutTerminatedText(record + kPortAt, kPortWidth, c.port);
    // "115200" fills the speed's seven bytes with its terminator.
    PutTerminatedText(record + kSpeedAt, kSpeedWidth, c.speed);
    // The rate has one byte, which holds at most 255; the editor's highest choice, 250, fits.
    record[kRateAt] = c.rate;
    record[kBytesPerSampleAt] = c.bytesPerSample;
    PutLEDouble(record + kTimeCorrectionAt, c.timeCorrection);
    PutLE32(record + kUseSystemClockAt, c.useSystemClock);
    PutLE32(record + kSyncClockAt, c.syncClock);
}

// The last flag ends at byte 33, so the record must hold at least 34 bytes.
Ps2400Config DecodePs2400Cnf(const uint8_t* record) {
    Ps2400Config c;
    c.type = GetLE16(record);
    c.channels = record[2];
    c.port = GetTextString(record + kPortAt, kPortWidth);
    c.speed = GetTextString(record + kSpeedAt, kSpeedWidth);
    c.rate = record[kRateAt];
    c.bytesPerSample = record[kBytesPerSampleAt];
    c.timeCorrection = GetLEDouble(record + kTimeCorrectionAt);
    c.useSystemClock = GetLE32(record + kUseSystemClockAt);
    c.syncClock = GetLE32(record + kSyncClockAt);
    return c;
}

std::string Ps2400DeviceName(const Ps2400Config& c) { return "PS2400 at " + c.port; }

std::vector<std::string> Ps2400SettingsLines(const Ps2400Config& c) {
    return {
        ": Communication speed=" + c.speed,
        ": Nr of bytes pr sample=" + std::to_string(c.bytesPerSample),
        ": Time correction=" + FormatTimeCorrection(c.timeCorrection),
        ": synchronize system clock=" + YesNo(c.syncClock),
        ": Use system clock for time tagging=" + YesNo(c.useSystemClock),
    };
}

void Ps2400Defaults(uint8_t* record) { EncodePs2400Cnf(Ps2400Config{}, record); }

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
    // The other editable fields are choices and check boxes, so the time correction is what needs
    // a test before the form is accepted.
    form.accept = AcceptTimeCorrection;
    return form;
}

void Ps2400StoreForm(const Form& form, uint8_t* record) {
    // Starting from the stored record keeps what the form does not carry, such as the type code.
    Ps2400Config c = DecodePs2400Cnf(record);
    c.port = form.Value("port");
    c.speed = form.Value("speed");
    c.rate = static_cast<uint8_t>(ChoiceNumber(form, "rate", c.rate));
    c.bytesPerSample = static_cast<uint8_t>(ChoiceNumber(form, "bytes", c.bytesPerSample));
    // ReadTimeCorrection needs a place for its refusal, but storing has nobody to show it to, so
    // it is dropped.
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
    c.syncClock = form.Checked("syncclock") ? 1 : 0;
    c.useSystemClock = form.Checked("systemclock") ? 1 : 0;
    // Sets three channels whatever the record held, because the packet layout has room for exactly
    // three.
    c.channels = 3;
    EncodePs2400Cnf(c, record);
}

}  // namespace tremora
