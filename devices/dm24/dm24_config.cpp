/*
 * Maps the digitizer's 45-byte record to a typed config, an editor form and lines of settings
 * text, using a layout table and a row table joined by key strings. The six stream tails are one
 * entry in each table but separate fields, tail1 to tail6, in the form. Two hooks on the form
 * enable the tails the channel count needs and refuse a serial number or tail of the wrong length.
 */
#include "devices/dm24/dm24.h"
#include "devices/framework/record_editor.h"

namespace tremora {
namespace {

// The entries are not in offset order: the tails, listed last, take 6 * 3 bytes from 9 up to the
// port at 27, so the fourth starts at 9 + 3 * 3 = 18.
const RecordLayout<Dm24Config>& Layout() {
    using C = Dm24Config;
    static const RecordLayout<C> layout{kDm24CnfSize, true, {
        {0, FieldCodec::LE16, 0, &C::type},
        {2, FieldCodec::U8, 0, &C::channels, "channels"},
        {3, FieldCodec::U8, 0, &C::rate, "rate"},
        {4, FieldCodec::Text, 5, &C::serial, "serial"},
        {27, FieldCodec::Text, 6, &C::port, "port"},
        {33, FieldCodec::Text, 7, &C::speed, "speed"},
        {40, FieldCodec::U8, 0, &C::stopBits, "stopbits"},
        {41, FieldCodec::LE32, 0, &C::synchronize, "synchronize", "Synchronize system clock", "TRUE", "FALSE"},
        // The stream-id tails of the channels in use count; the others keep what they held.
        {9, FieldCodec::Text, 3, Each<&C::tails>(kDm24MaxChannels, 3, &C::channels), "tail",
         "Stream ID for channel {n}=\"{}\"."},
    }};
    return layout;
}

// The rate has to be the digitizer's own, since TakeData compares it with each block's and a
// difference stops the device.
const std::vector<EditorRow>& Rows() {
    const std::string streams = " Stream ID associations ";
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "Guralp - CMG DM24"},
        {.key = "serial", .label = "Device serial number:", .kind = EditorKind::Text},
        {.key = "port", .label = "Serial port:", .choices = SerialPortChoices()},
        {.key = "speed", .label = "Serial port setup is",
         .choices = {"4800", "9600", "14400", "19200", "38400", "57600", "115200"}},
        {.key = "stopbits", .label = "baud,", .choices = {"1", "2"}, .after = "stop bit(s)."},
        {.key = "channels", .label = "Number of channels:", .choices = {"3", "6"}},
        {.key = "rate", .label = "Sample rate:", .choices = {"20", "25", "40", "50", "100", "200"}},
        {.key = "synchronize",
         .label = "Synchronize system clock. (Low accuracy. If enabled, do not configure any devices to use system "
                  "clock for time-stamping.)",
         .kind = EditorKind::Check},
        {.key = "streams", .kind = EditorKind::Note, .group = streams,
         .text = "Associate stream IDs with physical Tremora channels. Use the Scream program to find the stream IDs. "
                 "For each channel, enter the last 2 characters of the stream ID (the component and the output tap), "
                 "for example ' N2 ' or 'E9'."},
        {.key = "tail", .label = "Chnl {n}:", .kind = EditorKind::Text, .group = streams},
        {.key = "note", .kind = EditorKind::Note,
         .text = "NOTE: All streams must use the same sample rate.\n            Do not configure any triggered "
                 "output.\n            Use as high sample rate as possible."},
    };
    return rows;
}

// Takes a 0-based index: 0 gives "tail1", 5 gives "tail6".
std::string TailId(int n) { return "tail" + std::to_string(n + 1); }

// The first three tails are in use with either channel count, so only indexes 3 to 5 are switched.
// The form must already hold those fields.
void EnableTails(Form& form) {
    const bool six = form.Value("channels") == "6";
    for (int n = 3; n < kDm24MaxChannels; ++n) form.Find(TailId(n))->enabled = six;
}

}  // namespace

void EncodeDm24Cnf(const Dm24Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
Dm24Config DecodeDm24Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string Dm24DeviceName(const Dm24Config& c) { return "CMG DM24 at " + c.port; }

// The speed and the stop bits share a line.
std::vector<std::string> Dm24SettingsLines(const Dm24Config& c) {
    // A stop-bit value other than 2 reads as 1, as it does in the mode string that sets up the
    // port.
    std::vector<std::string> lines = {": Communication speed=" + c.speed +
                                      (c.stopBits == 2 ? "baud, 2 stop bits." : "baud, 1 stop bit.")};
    for (std::string& line : RecordSettingsLines(Layout(), c)) lines.push_back(std::move(line));
    return lines;
}

void Dm24Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form Dm24EditorForm(const uint8_t* record) {
    Form form = RecordEditorForm(Layout(), Rows(), DecodeDm24Cnf(record));
    // The change hook covers only later edits, so the state for the stored channel count is set
    // here.
    EnableTails(form);
    form.onChange = [](Form& f, const std::string& changed) {
        if (changed == "channels") EnableTails(f);
    };
    // The reader ignores blocks whose serial number differs from this one, and it compares four
    // characters.
    form.accept = [](Form& f, FormRefusal& refusal) {
        if (f.Value("serial").size() != 4)
            return Refuse(refusal, "serial",
                          "The serialnumber for the digitizer is missing or invalid. \nUse the Scream program to find "
                          "the correct serialnumber. \n");
        // With 3 channels, tail4 to tail6 may stay blank. A tail in use that matches no stream
        // leaves its channel's queue empty, and then no slot is written for any channel.
        const int channels = f.Value("channels") == "6" ? 6 : 3;
        for (int n = 0; n < channels; ++n)
            if (f.Value(TailId(n)).size() != 2)
                return Refuse(refusal, TailId(n),
                              "Please enter the last 2 characters of a Stream-ID. \nUse the Scream program to find "
                              "the Stream-IDs. \n");
        return true;
    };
    return form;
}

void Dm24StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
