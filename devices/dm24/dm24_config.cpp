/*
 * Translates the DM24's settings between three shapes: the fixed 45-byte record, a Dm24Config and
 * the editor form. The form code goes through the struct, so byte offsets matter only to the
 * encoder and the decoder, which must change together. Editing decodes a record into a form whose
 * callbacks keep it consistent and check it; storing decodes the record again, overlays the form's
 * values and encodes it back.
 */
#include <cstring>

#include "core/byteorder.h"
#include "devices/dm24/dm24.h"
#include "devices/framework/device_editor.h"

namespace tremora {
namespace {

// The fields lie back to back: type in bytes 0 and 1, channels in byte 2, then the offsets below
// up to byte 44, which fills kDm24CnfSize. Text widths include a NUL, so "115200" takes all 7
// bytes of the speed.
constexpr size_t kRateAt = 3;
constexpr size_t kSerialAt = 4, kSerialWidth = 5;
constexpr size_t kTailsAt = 9, kTailWidth = 3;
constexpr size_t kPortAt = 27, kPortWidth = 6;
constexpr size_t kSpeedAt = 33, kSpeedWidth = 7;
constexpr size_t kStopBitsAt = 40;
constexpr size_t kSynchronizeAt = 41;

// The widest text field is 7 bytes, so 16 leaves room; a much wider field would need a larger
// buffer.
std::string Text(const uint8_t* record, size_t at, size_t width) {
    char text[16];
    GetText(record + at, width, text);
    return text;
}

// IDs count from 1 while the arrays count from 0, so tails[0] belongs to "tail1"; every lookup of
// a tail field must build its ID here.
std::string TailId(int n) { return "tail" + std::to_string(n + 1); }

}  // namespace

void EncodeDm24Cnf(const Dm24Config& c, uint8_t* record) {
    // Clearing first leaves a zero in the last byte of each text field, which lies outside the
    // width given to PutText.
    std::memset(record, 0, kDm24CnfSize);
    PutLE16(record, c.type);
    record[2] = c.channels;
    record[kRateAt] = c.rate;
    // Each text keeps its NUL within its width.
    PutText(record + kSerialAt, kSerialWidth - 1, c.serial.c_str());
    for (int n = 0; n < kDm24MaxChannels; ++n)
        PutText(record + kTailsAt + kTailWidth * n, kTailWidth - 1, c.tails[n].c_str());
    PutText(record + kPortAt, kPortWidth - 1, c.port.c_str());
    PutText(record + kSpeedAt, kSpeedWidth - 1, c.speed.c_str());
    record[kStopBitsAt] = c.stopBits;
    PutLE32(record + kSynchronizeAt, c.synchronize);
}

Dm24Config DecodeDm24Cnf(const uint8_t* record) {
    Dm24Config c;
    c.type = GetLE16(record);
    c.channels = record[2];
    c.rate = record[kRateAt];
    c.serial = Text(record, kSerialAt, kSerialWidth);
    for (int n = 0; n < kDm24MaxChannels; ++n) c.tails[n] = Text(record, kTailsAt + kTailWidth * n, kTailWidth);
    c.port = Text(record, kPortAt, kPortWidth);
    c.speed = Text(record, kSpeedAt, kSpeedWidth);
    c.stopBits = record[kStopBitsAt];
    c.synchronize = GetLE32(record + kSynchronizeAt);
    return c;
}

std::string Dm24DeviceName(const Dm24Config& c) { return "CMG DM24 at " + c.port; }

std::vector<std::string> Dm24SettingsLines(const Dm24Config& c) {
    std::vector<std::string> lines = {
        ": Communication speed=" + c.speed + (c.stopBits == 2 ? "baud, 2 stop bits." : "baud, 1 stop bit."),
        std::string(": Synchronize system clock=") + (c.synchronize ? "TRUE" : "FALSE"),
    };
    // The decoder does not check the channel count, so the second bound keeps a value such as 9
    // inside the six tails.
    for (int n = 0; n < c.channels && n < kDm24MaxChannels; ++n)
        lines.push_back(": Stream ID for channel " + std::to_string(n + 1) + "=\"" + c.tails[n] + "\".");
    return lines;
}

void Dm24Defaults(uint8_t* record) { EncodeDm24Cnf(Dm24Config{}, record); }

namespace {

std::vector<std::string> PortNames() {
    std::vector<std::string> ports;
    for (int n = 1; n <= 16; ++n) ports.push_back("COM" + std::to_string(n));
    return ports;
}

// Tails 4 to 6 matter only with six channels. Their fields must already be in the form, since the
// result of Find is used unchecked.
void EnableTails(Form& form) {
    const bool six = form.Value("channels") == "6";
    for (int n = 3; n < kDm24MaxChannels; ++n) form.Find(TailId(n))->enabled = six;
}

}  // namespace

Form Dm24EditorForm(const uint8_t* record) {
    const Dm24Config c = DecodeDm24Cnf(record);
    const std::string streams = " Stream ID associations ";
    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "Guralp - CMG DM24"),
        TextField("serial", "Device serial number:", c.serial, kSerialWidth - 1),
        ChoiceField("port", "Serial port:", PortNames(), c.port),
        ChoiceField("speed", "Serial port setup is", {"4800", "9600", "14400", "19200", "38400", "57600", "115200"},
                    c.speed),
        ChoiceField("stopbits", "baud,", {"1", "2"}, std::to_string(c.stopBits)),
        ChoiceField("channels", "Number of channels:", {"3", "6"}, std::to_string(c.channels)),
        ChoiceField("rate", "Sample rate:", {"20", "25", "40", "50", "100", "200"}, std::to_string(c.rate)),
        CheckField("synchronize",
                   "Synchronize system clock. (Low accuracy. If enabled, do not configure any devices to use system "
                   "clock for time-stamping.)",
                   c.synchronize != 0),
        ReadOnlyField("streams", "",
                      "Associate stream IDs with physical Tremora channels. Use the Scream program to find the "
                      "stream IDs. For each channel, enter the last 2 characters of the stream ID (the component and "
                      "the output tap), for example ' N2 ' or 'E9'."),
    };
    form.Find("stopbits")->labelAfter = "stop bit(s).";
    form.Find("streams")->group = streams;
    for (int n = 0; n < kDm24MaxChannels; ++n) {
        FormField tail = TextField(TailId(n), "Chnl " + std::to_string(n + 1) + ":", c.tails[n], kTailWidth - 1);
        tail.group = streams;
        form.fields.push_back(tail);
    }
    form.fields.push_back(ReadOnlyField("note", "",
                                        "NOTE: All streams must use the same sample rate.\n            Do not configure "
                                        "any triggered output.\n            Use as high sample rate as possible."));
    // The opening state has to be set here, after the loop has added the tail fields; onChange
    // covers later changes.
    EnableTails(form);
    form.onChange = [](Form& f, const std::string& changed) {
        if (changed == "channels") EnableTails(f);
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        if (f.Value("serial").size() != 4) {
            refusal.message =
                "The serialnumber for the digitizer is missing or invalid. \nUse the Scream program to find the "
                "correct serialnumber. \n";
            refusal.focusField = "serial";
            return false;
        }
        // Only the tails in use are checked: with three channels an empty fifth tail does not
        // block the form.
        const int channels = f.Value("channels") == "6" ? 6 : 3;
        for (int n = 0; n < channels; ++n) {
            if (f.Value(TailId(n)).size() == 2) continue;
            refusal.message =
                "Please enter the last 2 characters of a Stream-ID. \nUse the Scream program to find the Stream-IDs. \n";
            refusal.focusField = TailId(n);
            return false;
        }
        return true;
    };
    return form;
}

void Dm24StoreForm(const Form& form, uint8_t* record) {
    // Starting from the old record keeps what is not taken from the form, such as the type and the
    // tails of unused channels.
    Dm24Config c = DecodeDm24Cnf(record);
    c.serial = form.Value("serial");
    c.port = form.Value("port");
    c.speed = form.Value("speed");
    c.stopBits = static_cast<uint8_t>(ChoiceNumber(form, "stopbits", c.stopBits));
    c.channels = static_cast<uint8_t>(ChoiceNumber(form, "channels", c.channels));
    c.rate = static_cast<uint8_t>(ChoiceNumber(form, "rate", c.rate));
    c.synchronize = form.Checked("synchronize") ? 1 : 0;
    // Uses the channel count just set above. Going from six channels to three leaves tails 4 to 6
    // as they were, ready for a change back.
    for (int n = 0; n < c.channels && n < kDm24MaxChannels; ++n) c.tails[n] = form.Value(TailId(n));
    EncodeDm24Cnf(c, record);
}

}  // namespace tremora
