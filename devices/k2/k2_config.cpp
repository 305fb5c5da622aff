/*
 * Translates the K2's settings between K2Config, a 28-byte record and an editor form. The work is
 * done by the generic record functions, steered by two static tables: one of byte positions, one
 * of form rows, matched by key. The driver in k2.cpp reaches the settings through these functions,
 * its reader thread included.
 */
#include "devices/framework/record_editor.h"
#include "devices/k2/k2.h"

namespace tremora {
namespace {

const RecordLayout<K2Config>& Layout() {
    // The speed has 7 bytes here, from 9 to 15, which puts the correction at 16 and the 32-bit
    // synchronize value at 24, ending at kK2CnfSize. Changing a width means moving every later
    // offset and the size with it.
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

const std::vector<EditorRow>& Rows() {
    // Group titles of the rows, needed only while the static table is first built. Rows with the
    // same title form one group; the heading and the note have none.
    const std::string device = " Device ", driver = " Device driver ";
    static const std::vector<EditorRow> rows = {
        {.key = "heading", .kind = EditorKind::Note, .text = "Kinemetrics - K2"},
        {.key = "port", .label = "Device is connected to port", .choices = SerialPortChoices(), .group = device},
        {.key = "speed", .label = "Communication speed is set to", .choices = {"9600", "19200", "38400", "57600"},
         .group = device, .after = "baud."},
        {.key = "channels", .label = "Number of channels active:", .kind = EditorKind::NumberRange, .first = 1,
         .last = kK2MaxChannels, .group = device},
        {.key = "correction", .label = "Apply a time-correction of", .kind = EditorKind::TimeCorrection,
         .group = driver, .after = "seconds."},
        {.key = "synchronize", .label = "Synchronize system clock. ", .kind = EditorKind::Check, .group = driver,
         .after = "(Low accuracy. If enabled, do not configure any devices to use system clock for time-stamping.)"},
        {.key = "note", .kind = EditorKind::Note,
         .text = "NOTE: The K2 sample rate is 100 hz.\nSDS mode must be enabled, and set to 1.\nSupports "
                 "compressed data format only.\nConfigure GPS to be ON continuesly.\nDriver uses bidirectional "
                 "communication."},
    };
    return rows;
}

}  // namespace

// Encoding and decoding share one layout, so a field added there is handled in both directions.
void EncodeK2Cnf(const K2Config& c, uint8_t* record) { EncodeRecord(Layout(), c, record); }
K2Config DecodeK2Cnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

std::string K2DeviceName(const K2Config& c) { return "K2 at " + c.port; }

std::vector<std::string> K2SettingsLines(const K2Config& c) { return RecordSettingsLines(Layout(), c); }

void K2Defaults(uint8_t* record) { RecordDefaults(Layout(), record); }

Form K2EditorForm(const uint8_t* record) { return RecordEditorForm(Layout(), Rows(), DecodeK2Cnf(record)); }

void K2StoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
