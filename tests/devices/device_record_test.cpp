// Every driver's device.cnf record as bytes: the defaults, what the editor
// stores after a few changes and records written elsewhere, each with the
// device name and settings lines it gives and what its editor shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devices/das6402/das6402.h"
#include "devices/dm24/dm24.h"
#include "devices/edm006/edm006.h"
#include "devices/filestream/filestream_config.h"
#include "devices/framework/device_types.h"
#include "devices/gsbu/gsbu.h"
#include "devices/hrd24/hrd24.h"
#include "devices/k2/k2.h"
#include "devices/ps2400/ps2400.h"
#include "devices/rd3/rd3.h"
#include "devices/sadc/sadc.h"
#include "devices/seisad18/seisad18.h"
#include "devices/wavegen/wavegen.h"

namespace tremora {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// What a driver makes of its record's bytes, through its configuration.
struct DriverText {
    // The key TextOf searches by; the same code selects the driver in FindDeviceType.
    uint16_t code;
    // Decodes the record and encodes the result into out, which must have room for the driver's
    // whole record.
    void (*reencode)(const uint8_t* record, uint8_t* out);
    std::string (*deviceName)(const uint8_t* record);  // null: named otherwise
    Lines (*settingsLines)(const uint8_t* record);     // null: none
};

// The two functions are template arguments, so each pair gives an ordinary function whose address
// fits a plain pointer in DriverText. They are auto because every driver has a configuration type
// of its own.
template <auto Decode, auto Encode>
void Reencode(const uint8_t* record, uint8_t* out) {
    // Nothing but the decoded configuration passes from record to out, so a byte the configuration
    // does not carry cannot survive by accident.
    Encode(Decode(record), out);
}
// The same pattern for the device name: Name takes the driver's configuration, which is decoded
// anew at each call.
template <auto Decode, auto Name>
std::string NameOf(const uint8_t* record) {
    return Name(Decode(record));
}
// SettingsLines is handed over as a template argument for the same reason as above, so drivers
// with different configuration types can share one table.
template <auto Decode, auto SettingsLines>
Lines LinesOf(const uint8_t* record) {
    return SettingsLines(Decode(record));
}
// Written out because FileStreamDeviceName takes the directory alone, not the whole configuration
// that NameOf would pass.
std::string FileStreamName(const uint8_t* record) {
    return FileStreamDeviceName(DecodeFileStreamConfig(record).directory);
}

// A type needs a row here before it can have rows in kRecords; SetUp fails for a code that is
// missing. A null pointer turns the matching check off: SEISAD18 and the wave generator have
// neither name nor settings lines here, and the DAS6402 has no settings lines.
const DriverText kTexts[] = {
    {kDm24Type, Reencode<DecodeDm24Cnf, EncodeDm24Cnf>, NameOf<DecodeDm24Cnf, Dm24DeviceName>,
     LinesOf<DecodeDm24Cnf, Dm24SettingsLines>},
    {kEdm006Type, Reencode<DecodeEdm006Cnf, EncodeEdm006Cnf>, NameOf<DecodeEdm006Cnf, Edm006DeviceName>,
     LinesOf<DecodeEdm006Cnf, Edm006SettingsLines>},
    {kGsbuType, Reencode<DecodeGsbuCnf, EncodeGsbuCnf>, NameOf<DecodeGsbuCnf, GsbuDeviceName>,
     LinesOf<DecodeGsbuCnf, GsbuSettingsLines>},
    {kHrd24Type, Reencode<DecodeHrd24Cnf, EncodeHrd24Cnf>, NameOf<DecodeHrd24Cnf, Hrd24DeviceName>,
     LinesOf<DecodeHrd24Cnf, Hrd24SettingsLines>},
    {kK2Type, Reencode<DecodeK2Cnf, EncodeK2Cnf>, NameOf<DecodeK2Cnf, K2DeviceName>,
     LinesOf<DecodeK2Cnf, K2SettingsLines>},
    {kPs2400Type, Reencode<DecodePs2400Cnf, EncodePs2400Cnf>, NameOf<DecodePs2400Cnf, Ps2400DeviceName>,
     LinesOf<DecodePs2400Cnf, Ps2400SettingsLines>},
    {kRd3Type, Reencode<DecodeRd3Cnf, EncodeRd3Cnf>, NameOf<DecodeRd3Cnf, Rd3DeviceName>,
     LinesOf<DecodeRd3Cnf, Rd3SettingsLines>},
    {kSadcType, Reencode<DecodeSadcCnf, EncodeSadcCnf>, NameOf<DecodeSadcCnf, SadcDeviceName>,
     LinesOf<DecodeSadcCnf, SadcSettingsLines>},
    {kDas6402Type, Reencode<DecodeDas6402Cnf, EncodeDas6402Cnf>, NameOf<DecodeDas6402Cnf, Das6402DeviceName>, nullptr},
    {kFileStreamType, Reencode<DecodeFileStreamConfig, EncodeFileStreamConfig>, FileStreamName,
     LinesOf<DecodeFileStreamConfig, FileStreamSettingsLines>},
    {kSeisad18Type, Reencode<DecodeSeisad18Cnf, EncodeSeisad18Cnf>, nullptr, nullptr},
    {kWaveGenType, Reencode<DecodeWaveGenCnf, EncodeWaveGenCnf>, nullptr, nullptr},
};

// The pointer leads into the constant table, so it stays valid for the whole run and nobody has to
// free it.
const DriverText* TextOf(uint16_t code) {
    for (const DriverText& t : kTexts)
        if (t.code == code) return &t;
    // The null is for the caller to test; SetUp does so before any test body runs.
    return nullptr;
}

// head, then text and NULs up to size bytes.
Bytes WithText(Bytes head, const std::string& text, size_t size) {
    // head was taken by value, so the text is appended to a copy. For a file-stream record the
    // head is 15 bytes long, which puts the directory at byte 15.
    head.insert(head.end(), text.begin(), text.end());
    // Fills the rest with zeros, which also end the text. A head and text longer than size would
    // be cut without notice, so the rows keep their directories short.
    head.resize(size, 0);
    return head;
}

// Decides how MadeRecord builds the bytes. Rows marked File are left out of that suite and are
// used by DeviceRecord alone.
enum class From {
    Defaults,  // what the type's defaults are
    Editor,    // what the editor stores after edits on start (or on the defaults)
    File,      // written elsewhere (an older station, a hand-made file)
};

// One record and everything expected of it. The tests take the parts they need, so a row can leave
// out whatever its driver does not have.
struct RecordCase {
    // The last part of the test's name, in both suites that use the row.
    const char* name;
    uint16_t code;
    From from;
    // Applied from left to right, so a later edit of the same field wins. GsbuThreeChannelModel
    // sets the protection to CRC32 and later to 0, and the stored record reflects the 0.
    std::vector<std::string> edits = {};
    // The whole record, byte for byte. Its length must equal the driver's record size, which SetUp
    // asserts.
    Bytes record = {};
    std::string deviceName = {};  // checked where the driver names the device from its record
    Lines settingsLines = {};     // checked where the driver has settings lines
    // Need not list all the fields; those not named here are not looked at.
    std::vector<std::pair<std::string, std::string>> shown = {};  // editor field -> its value for this record
    // Used by WaveGenEdited, whose third interval of 7 is not a choice the editor offers and so
    // could not be entered through edits.
    Bytes start = {};  // the record the editor opens on; empty: the defaults
};

// Numbers lie low byte first: the DM24's 88, 2 is 88 + 2 * 256 = 600, the RD6 rate 44, 1 is 300,
// and 0x34, 0x12 is 0x1234 = 4660. A time correction is an eight-byte double, so its sign and
// exponent stand last: six zeros and 0xF8, 0x3F are 1.5, seven zeros and 0xC0 are -2. Texts have a
// fixed width and are filled up with NULs: a port takes six bytes, so "COM1" is followed by two
// zeros and "COM16" by one.
const RecordCase kRecords[] = {
    // CMG DM24
    {.name = "Dm24Defaults",
     .code = kDm24Type,
     .from = From::Defaults,
     .record = {88, 2, 3, 100, 0, 0, 0, 0, 0, 'Z', '2', 0, 'N', '2', 0, 'E', '2', 0, 'Z', 'A', 0, 'N', 'A', 0,
                'E', 'A', 0, 'C', 'O', 'M', '1', 0, 0, '9', '6', '0', '0', 0, 0, 0, 1, 0, 0, 0, 0},
     .deviceName = "CMG DM24 at COM1",
     .settingsLines = {": Communication speed=9600baud, 1 stop bit.", ": Synchronize system clock=FALSE",
                       ": Stream ID for channel 1=\"Z2\".", ": Stream ID for channel 2=\"N2\".",
                       ": Stream ID for channel 3=\"E2\"."},
     .shown = {{"heading", "Guralp - CMG DM24"}}},
    {.name = "Dm24SixChannels",
     .code = kDm24Type,
     .from = From::Editor,
     .edits = {"serial=T001", "tail2=N2", "tail3=E2", "channels=6", "tail5=z9", "rate=40", "speed=38400", "stopbits=2",
               "synchronize=1", "port=COM4"},
     .record = {88, 2, 6, 40, 'T', '0', '0', '1', 0, 'Z', '2', 0, 'N', '2', 0, 'E', '2', 0, 'Z', 'A', 0, 'z', '9', 0,
                'E', 'A', 0, 'C', 'O', 'M', '4', 0, 0, '3', '8', '4', '0', '0', 0, 0, 2, 1, 0, 0, 0},
     .deviceName = "CMG DM24 at COM4",
     .settingsLines = {": Communication speed=38400baud, 2 stop bits.", ": Synchronize system clock=TRUE",
                       ": Stream ID for channel 1=\"Z2\".", ": Stream ID for channel 2=\"N2\".",
                       ": Stream ID for channel 3=\"E2\".", ": Stream ID for channel 4=\"ZA\".",
                       ": Stream ID for channel 5=\"z9\".", ": Stream ID for channel 6=\"EA\"."}},
    // The clock flag is a 32-bit word; only the first three stream IDs are in use.
    {.name = "Dm24Written",
     .code = kDm24Type,
     .from = From::File,
     .record = {88, 2, 3, 200, '3', 'A', '7', 'B', 0, 'Z', '2', 0, 'N', '2', 0, 'E', '2', 0, 'Z', 'A', 0, 'N', 'A', 0,
                'X', '9', 0, 'C', 'O', 'M', '1', '2', 0, '1', '1', '5', '2', '0', '0', 0, 2, 4, 3, 2, 1},
     .deviceName = "CMG DM24 at COM12",
     .settingsLines = {": Communication speed=115200baud, 2 stop bits.", ": Synchronize system clock=TRUE",
                       ": Stream ID for channel 1=\"Z2\".", ": Stream ID for channel 2=\"N2\".",
                       ": Stream ID for channel 3=\"E2\"."},
     .shown = {{"serial", "3A7B"}, {"tail1", "Z2"}, {"tail6", "X9"}, {"port", "COM12"}, {"speed", "115200"},
               {"stopbits", "2"}, {"synchronize", "1"}, {"rate", "200"}, {"channels", "3"}}},

    // EDM006
    {.name = "Edm006Defaults",
     .code = kEdm006Type,
     .from = From::Defaults,
     .record = {100, 0, 3, 'C', 'O', 'M', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     .deviceName = "EDM006 at COM1",
     .settingsLines = {": Time Correction=0.000"},
     .shown = {{"heading", "Earth Data Ltd - EDM006"}, {"correction", "0.000"}}},
    {.name = "Edm006OneChannel",
     .code = kEdm006Type,
     .from = From::Editor,
     .edits = {"port=COM16", "channels=1", "correction=-2"},
     .record = {100, 0, 1, 'C', 'O', 'M', '1', '6', 0, 0, 0, 0, 0, 0, 0, 0, 0xC0},
     .deviceName = "EDM006 at COM16",
     .settingsLines = {": Time Correction=-2.000"}},
    {.name = "Edm006Correction",
     .code = kEdm006Type,
     .from = From::Editor,
     .edits = {"port=COM4", "channels=1", "correction=1.5"},
     .record = {100, 0, 1, 'C', 'O', 'M', '4', 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
     .deviceName = "EDM006 at COM4",
     .settingsLines = {": Time Correction=1.500"}},

    // GSBU
    {.name = "GsbuDefaults",
     .code = kGsbuType,
     .from = From::Defaults,
     .record = {200, 0, 3, 'C', 'O', 'M', '1', 0, 0, '3', '8', '4', '0', '0', 0, 0, 'G', 'B', 'V', '-', '3',
                '1', '6', 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
     .deviceName = "GBV-316 at COM1",
     .settingsLines = {": Time Correction=0.000", ": Synchronize system clock=TRUE", ": Communication speed=38400 baud",
                       ": Use system clock for time tagging=FALSE"},
     .shown = {{"heading", "GeoSIG Ltd. - GSBU Recorders"}}},
    {.name = "GsbuOneChannelModel",
     .code = kGsbuType,
     .from = From::Editor,
     .edits = {"model=GBV-116", "rate=50", "port=COM3", "speed=9600", "protection=CRC32", "pcclock=1",
               "correction=0.25"},
     .record = {200, 0, 1, 'C', 'O', 'M', '3', 0, 0, '9', '6', '0', '0', 0, 0, 0, 'G', 'B', 'V', '-', '1',
                '1', '6', 0, 50, 0, 0, 0, 0, 0, 0, 0xD0, 0x3F, 5, 0, 0, 0, 0, 0, 0, 0},
     .deviceName = "GBV-116 at COM3",
     .settingsLines = {": Time Correction=0.250", ": Synchronize system clock=FALSE", ": Communication speed=9600 baud",
                       ": Use system clock for time tagging=TRUE"}},
    // The full scale is stored as its place among all three texts.
    {.name = "GsbuThreeChannelModel",
     .code = kGsbuType,
     .from = From::Editor,
     .edits = {"model=GBV-116", "rate=50", "port=COM3", "speed=9600", "protection=CRC32", "pcclock=1",
               "correction=0.25", "model=GSR-24", "fullscale=1", "protection=0", "syncclock=1"},
     .record = {200, 0, 3, 'C', 'O', 'M', '3', 0, 0, '9', '6', '0', '0', 0, 0, 0, 'G', 'S', 'R', '-', '2',
                '4', 0, 0, 50, 0, 0, 0, 0, 0, 0, 0xD0, 0x3F, 2, 0, 0, 0, 2, 0, 0, 0},
     .deviceName = "GSR-24 at COM3",
     .settingsLines = {": Time Correction=0.250", ": Synchronize system clock=TRUE", ": Communication speed=9600 baud",
                       ": Use system clock for time tagging=FALSE"},
     .shown = {{"fullscale", "\u00b120"}}},
    {.name = "GsbuWritten",
     .code = kGsbuType,
     .from = From::File,
     .record = {200, 0, 1, 'C', 'O', 'M', '1', '6', 0, '1', '9', '2', '0', '0', 0, 0, 'G', 'B', 'V', '-', '1',
                '1', '6', 0, 250, 0, 0, 0, 0, 0, 0, 0, 0xC0, 5, 0, 0, 0, 2, 0, 0, 0},
     .deviceName = "GBV-116 at COM16",
     .settingsLines = {": Time Correction=-2.000", ": Synchronize system clock=FALSE",
                       ": Communication speed=19200 baud", ": Use system clock for time tagging=TRUE"},
     .shown = {{"model", "GBV-116"}, {"rate", "250"}, {"port", "COM16"}, {"speed", "19200"}, {"protection", "CRC32"},
               {"pcclock", "1"}, {"syncclock", "0"}, {"correction", "-2.000"}}},

    // HRD24
    {.name = "Hrd24Defaults",
     .code = kHrd24Type,
     .from = From::Defaults,
     .record = {54, 1, 3, 'C', 'O', 'M', '1', 0, 0, '1', '9', '2', '0', '0', 0, 50, 7, 0, 0, 0, 0, 0, 0, 0, 0},
     .deviceName = "HRD24 at COM1",
     .settingsLines = {": Communication speed=19200", ": Bundles pr. packet=7", ": Time correction=0.000"},
     .shown = {{"heading", "Nanometrics inc - HRD24"}, {"bundles", "7"}}},
    {.name = "Hrd24SixChannels",
     .code = kHrd24Type,
     .from = From::Editor,
     .edits = {"port=COM16", "speed=38400", "channels=6", "rate=250", "bundles=27", "correction=-2"},
     .record = {54, 1, 6, 'C', 'O', 'M', '1', '6', 0, '3', '8', '4', '0', '0', 0, 250, 27, 0, 0, 0, 0, 0, 0, 0, 0xC0},
     .deviceName = "HRD24 at COM16",
     .settingsLines = {": Communication speed=38400", ": Bundles pr. packet=27", ": Time correction=-2.000"}},
    {.name = "Hrd24FourChannels",
     .code = kHrd24Type,
     .from = From::Editor,
     .edits = {"port=COM2", "speed=38400", "channels=4", "rate=100", "bundles=13", "correction=-0.25"},
     .record = {54, 1, 4, 'C', 'O', 'M', '2', 0, 0, '3', '8', '4', '0', '0', 0, 100, 13, 0, 0, 0, 0, 0, 0, 0xD0, 0xBF},
     .deviceName = "HRD24 at COM2",
     .settingsLines = {": Communication speed=38400", ": Bundles pr. packet=13", ": Time correction=-0.250"}},

    // K2
    {.name = "K2Defaults",
     .code = kK2Type,
     .from = From::Defaults,
     .record = {0xF4, 1, 4, 'C', 'O', 'M', '1', 0, 0, '3', '8', '4', '0', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                0, 0, 0, 0},
     .deviceName = "K2 at COM1",
     .settingsLines = {": Communication speed=38400", ": Time correction=0.000"},
     .shown = {{"heading", "Kinemetrics - K2"}, {"channels", "4"}}},
    {.name = "K2TwelveChannels",
     .code = kK2Type,
     .from = From::Editor,
     .edits = {"channels=12", "port=COM10", "speed=57600", "correction=-0.5", "synchronize=1"},
     .record = {0xF4, 1, 12, 'C', 'O', 'M', '1', '0', 0, '5', '7', '6', '0', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0xBF,
                1, 0, 0, 0},
     .deviceName = "K2 at COM10",
     .settingsLines = {": Communication speed=57600", ": Time correction=-0.500"}},
    {.name = "K2Correction",
     .code = kK2Type,
     .from = From::Editor,
     .edits = {"correction=1.25", "channels=12", "port=COM2", "speed=9600", "synchronize=1"},
     .record = {0xF4, 1, 12, 'C', 'O', 'M', '2', 0, 0, '9', '6', '0', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF4, 0x3F,
                1, 0, 0, 0},
     .deviceName = "K2 at COM2",
     .settingsLines = {": Communication speed=9600", ": Time correction=1.250"}},

    // PS2400
    {.name = "Ps2400Defaults",
     .code = kPs2400Type,
     .from = From::Defaults,
     .record = {105, 0, 3, 'C', 'O', 'M', '1', 0, 0, '1', '9', '2', '0', '0', 0, 0, 75,
                3,   0, 0, 0,   0,   0,   0,   0, 0, 0,   0,   0,   0,   0, 0, 0,  0},
     .deviceName = "PS2400 at COM1",
     .settingsLines = {": Communication speed=19200", ": Nr of bytes pr sample=3", ": Time correction=0.000",
                       ": synchronize system clock=FALSE", ": Use system clock for time tagging=FALSE"},
     .shown = {{"heading", "Earth Data Ltd - PS2400"}, {"rate", "75"}, {"syncclock", "0"}}},
    // "115200" fills the speed's seven bytes with its NUL.
    {.name = "Ps2400Fastest",
     .code = kPs2400Type,
     .from = From::Editor,
     .edits = {"port=COM12", "speed=115200", "rate=250", "bytes=4", "correction=-2", "syncclock=1", "systemclock=1"},
     .record = {105, 0, 3, 'C', 'O', 'M', '1', '2', 0, '1', '1', '5', '2', '0', '0', 0, 250, 4,
                0, 0, 0, 0, 0, 0, 0, 0xC0, 1, 0, 0, 0, 1, 0, 0, 0},
     .deviceName = "PS2400 at COM12",
     .settingsLines = {": Communication speed=115200", ": Nr of bytes pr sample=4", ": Time correction=-2.000",
                       ": synchronize system clock=TRUE", ": Use system clock for time tagging=TRUE"}},
    {.name = "Ps2400SynchronizesTheClock",
     .code = kPs2400Type,
     .from = From::Editor,
     .edits = {"port=COM2", "speed=57600", "rate=200", "bytes=4", "correction=0.5", "syncclock=1"},
     .record = {105, 0, 3, 'C', 'O', 'M', '2', 0, 0, '5', '7', '6', '0', '0', 0, 0, 200, 4,
                0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0, 0, 0, 0, 1, 0, 0, 0},
     .deviceName = "PS2400 at COM2",
     .settingsLines = {": Communication speed=57600", ": Nr of bytes pr sample=4", ": Time correction=0.500",
                       ": synchronize system clock=TRUE", ": Use system clock for time tagging=FALSE"}},

    // RD3 / RD6
    {.name = "Rd3Defaults",
     .code = kRd3Type,
     .from = From::Defaults,
     .record = {44, 1, 3, 'C', 'O', 'M', '2', 0, 0, '9', '6', '0', '0', 0, 0, 3, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     .deviceName = "NMRD3 at COM2",
     .settingsLines = {": Communication speed=9600", ": Output format type=3", ": Time correction=0.000"},
     .shown = {{"heading", "Nanometrics - RD3 / RD6, software rev 3/5."}, {"format", "3 (no filter)"}, {"rate", "50"}}},
    // The rate is a 16-bit word.
    {.name = "Rd6",
     .code = kRd3Type,
     .from = From::Editor,
     .edits = {"model=RD6", "port=COM10", "speed=38400", "format=4 (FIR filter)", "rate=300", "correction=-2"},
     .record = {44, 1, 6, 'C', 'O', 'M', '1', '0', 0, '3', '8', '4', '0', '0', 0, 4, 44, 1, 0, 0, 0, 0, 0, 0, 0, 0xC0},
     .deviceName = "NMRD6 at COM10",
     .settingsLines = {": Communication speed=38400", ": Output format type=4", ": Time correction=-2.000"}},
    {.name = "Rd6FormatByIndex",
     .code = kRd3Type,
     .from = From::Editor,
     .edits = {"model=RD6", "port=COM3", "speed=19200", "format=0", "rate=100", "correction=0.1"},
     .record = {44, 1, 6, 'C', 'O', 'M', '3', 0, 0, '1', '9', '2', '0', '0', 0, 1, 100, 0, 0x9A, 0x99, 0x99, 0x99, 0x99,
                0x99, 0xB9, 0x3F},
     .deviceName = "NMRD6 at COM3",
     .settingsLines = {": Communication speed=19200", ": Output format type=1", ": Time correction=0.100"}},

    // SADC
    {.name = "SadcDefaults",
     .code = kSadcType,
     .from = From::Defaults,
     .record = {0xFE, 1, 1, 'C', 'O', 'M', '1', 0, 0, '3', '8', '4', '0', '0', 0, 50, 0, 0, 0, 0, 16,
                0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     .deviceName = "SADC at COM1",
     .settingsLines = {": Communication speed=38400 baud", ": Device supports sample rates up to 200hz=FALSE",
                       ": Data resolution is 16 bits pr sample.", ": Device sends both date and time=FALSE",
                       ": Use system clock for timetagging=TRUE", ": Synchronize system clock=FALSE",
                       ": Time Correction=0.000"}},
    {.name = "SadcFourChannels",
     .code = kSadcType,
     .from = From::Editor,
     .edits = {"channels=4", "port=COM12", "baud=14400", "rate=200", "bits=18 bits.", "dateandtime=1", "syncclock=1",
               "correction=0.5"},
     .record = {0xFE, 1, 4, 'C', 'O', 'M', '1', '2', 0, '1', '4', '4', '0', '0', 0, 200, 1, 0, 0, 0, 18,
                1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F},
     .deviceName = "SADC at COM12",
     .settingsLines = {": Communication speed=14400 baud", ": Device supports sample rates up to 200hz=TRUE",
                       ": Data resolution is 18 bits pr sample.", ": Device sends both date and time=TRUE",
                       ": Use system clock for timetagging=FALSE", ": Synchronize system clock=TRUE",
                       ": Time Correction=0.500"}},
    {.name = "Sadc24Bits",
     .code = kSadcType,
     .from = From::Editor,
     .edits = {"dateandtime=1", "syncclock=1", "dateandtime=0", "rate=200", "bits=24bits.", "channels=3"},
     .record = {0xFE, 1, 3, 'C', 'O', 'M', '1', 0, 0, '3', '8', '4', '0', '0', 0, 200, 1, 0, 0, 0, 24,
                0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     .deviceName = "SADC at COM1",
     .settingsLines = {": Communication speed=38400 baud", ": Device supports sample rates up to 200hz=TRUE",
                       ": Data resolution is 24 bits pr sample.", ": Device sends both date and time=FALSE",
                       ": Use system clock for timetagging=TRUE", ": Synchronize system clock=FALSE",
                       ": Time Correction=0.000"}},

    // CIO-DAS6402/16
    {.name = "Das6402Defaults",
     .code = kDas6402Type,
     .from = From::Defaults,
     .record = {0x90, 1, 64, 0, 100, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     .deviceName = "InstaCal Board #0 (CIO-DAS6402-16)",
     .shown = {{"heading", "ComputerBoards - CIO-DAS6402/16"}}},
    {.name = "Das6402Board7",
     .code = kDas6402Type,
     .from = From::Editor,
     .edits = {"board=7", "channels=32 differential", "rate=250", "range=0 - 1.25", "correction=-0.125"},
     .record = {0x90, 1, 32, 7, 250, 0, 0, 0, 104, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xBF},
     .deviceName = "InstaCal Board #7 (CIO-DAS6402-16)",
},

    // File stream (HOME is /home/observer)
    {.name = "FileStreamDefaults",
     .code = kFileStreamType,
     .from = From::Defaults,
     .record = WithText({15, 0, 3, 100, 10, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}, "/home/observer/Tremora/Incoming",
                        kFileStreamConfigSize),
     .deviceName = "TFS at -home-observer-Tremora-Incoming",
     .settingsLines = {": Directory for incoming datafiles='/home/observer/Tremora/Incoming'.",
                       ": Maximum age for datafiles=5 minutes.", ": Read timeout=10 seconds.",
                       ": Time Correction=0.000"},
     .shown = {{"heading", "Tremora File Stream, data from TFS file."}}},
    // Leading blanks and the trailing slash are cleaned away.
    {.name = "FileStreamEdited",
     .code = kFileStreamType,
     .from = From::Editor,
     .edits = {"rate=250", "channels=64", "maxage=10", "timeout=120", "directory=  /tmp/", "correction=-1.25s"},
     .record = WithText({15, 0, 64, 250, 120, 0, 10, 0, 0, 0, 0, 0, 0, 0xF4, 0xBF}, "/tmp", kFileStreamConfigSize),
     .deviceName = "TFS at -tmp",
     .settingsLines = {": Directory for incoming datafiles='/tmp'.", ": Maximum age for datafiles=10 minutes.",
                       ": Read timeout=120 seconds.", ": Time Correction=-1.250"}},
    {.name = "FileStreamWritten",
     .code = kFileStreamType,
     .from = From::File,
     .record = WithText({15, 0, 12, 40, 10, 0, 5, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}, "/srv/in", kFileStreamConfigSize),
     .deviceName = "TFS at -srv-in",
     .settingsLines = {": Directory for incoming datafiles='/srv/in'.", ": Maximum age for datafiles=5 minutes.",
                       ": Read timeout=10 seconds.", ": Time Correction=0.500"},
     .shown = {{"rate", "40"}, {"channels", "12"}, {"correction", "0.500"}, {"directory", "/srv/in"}}},
    // The device name drops colons and makes slashes dashes.
    {.name = "FileStreamLargest",
     .code = kFileStreamType,
     .from = From::File,
     .record = WithText({15, 0, 64, 250, 104, 1, 10, 0, 0, 0, 0, 0, 0, 0xC0, 0xBF}, "/data/in:coming/",
                        kFileStreamConfigSize),
     .deviceName = "TFS at -data-incoming-",
     .settingsLines = {": Directory for incoming datafiles='/data/in:coming/'.",
                       ": Maximum age for datafiles=10 minutes.", ": Read timeout=360 seconds.",
                       ": Time Correction=-0.125"},
     .shown = {{"rate", "250"}, {"channels", "64"}, {"timeout", "360"}, {"maxage", "10"}}},

    // SEISAD18
    {.name = "Seisad18Defaults",
     .code = kSeisad18Type,
     .from = From::Defaults,
     .record = {210, 0, 3, 'C', 'O', 'M', '1', 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0},
     .shown = {{"heading", "SeisProd - SeisAD18"}}},
    {.name = "Seisad18TwelveChannels",
     .code = kSeisad18Type,
     .from = From::Editor,
     .edits = {"channels=12", "configuration=Baud-rate=115200, Sample-rate=100, Gain=1"},
     .record = {210, 0, 12, 'C', 'O', 'M', '1', 0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0}},

    // Wave generator
    {.name = "WaveGenDefaults",
     .code = kWaveGenType,
     .from = From::Defaults,
     .record = {10, 0, 4, 1, 0, 0, 0, 5, 0, 2, 0, 0, 0, 5, 0, 3, 0, 0, 0, 5, 0, 4, 0, 0, 0, 5, 0},
     .shown = {{"device", "Internal Wave-Generator"}, {"frequency4", "4"}}},
    // An interval that is not in the list is kept unless changed.
    {.name = "WaveGenEdited",
     .code = kWaveGenType,
     .from = From::Editor,
     .edits = {"frequency1=30", "interval2=120", "length4=1"},
     .record = {10, 0, 4, 30, 0, 0, 0, 5, 0, 2, 0, 120, 0, 5, 0, 3, 0, 7, 0, 5, 0, 4, 0, 0, 0, 1, 0},
     .shown = {{"interval3", "7"}},
     .start = {10, 0, 4, 1, 0, 0, 0, 5, 0, 2, 0, 0, 0, 5, 0, 3, 0, 7, 0, 5, 0, 4, 0, 0, 0, 5, 0}},
    {.name = "WaveGenWritten",
     .code = kWaveGenType,
     .from = From::File,
     .record = {10, 0, 3, 1, 0, 0, 0, 5, 0, 2, 0, 0x34, 0x12, 5, 0, 3, 0, 0, 0, 5, 0, 30, 0, 120, 0, 10, 0},
     .shown = {{"interval2", "4660"}, {"frequency4", "30"}, {"interval4", "120"}, {"length4", "10"}}},
};

// Without this, googletest would print a failing row as raw bytes. It has to stay in the namespace
// of RecordCase to be found.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// The rows whose bytes this program can produce itself, in table order. A row marked File is
// skipped because there are no edits that lead to it.
std::vector<RecordCase> MadeHere() {
    std::vector<RecordCase> made;
    // kRecords is defined earlier in this file, so it is filled before the instantiation at the
    // end can ask for these copies.
    for (const RecordCase& c : kRecords)
        if (c.from != From::File) made.push_back(c);
    return made;
}

// The file-stream defaults name a directory in HOME.
class RecordTest : public testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override {
        // Copied into a string before setenv, since the pointer from getenv may no longer be good
        // afterwards. When HOME is not set the optional stays empty.
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        ::setenv("HOME", "/home/observer", 1);
        // Looked up after HOME was replaced. The file-stream rows expect
        // "/home/observer/Tremora/Incoming", so the variable must be in place before a test asks
        // the driver for its defaults.
        driver = FindDeviceType(GetParam().code);
        text = TextOf(GetParam().code);
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use both
        // pointers without checking them. TearDown still runs and puts HOME back.
        ASSERT_NE(driver, nullptr);
        ASSERT_NE(text, nullptr);
        // The tests hand the row's bytes to the driver as a bare pointer, without a length. A row
        // that is too short would be read past its end, so a miscounted row stops here.
        ASSERT_EQ(GetParam().record.size(), driver->recordSize);
    }
    void TearDown() override {
        // An unset HOME and an empty one are different states, and each is restored as it was.
        // This matters because the environment is shared by all tests in the process.
        if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    // Both pointers are filled in by SetUp and are not null once a test body runs.
    const DeviceDriver* driver = nullptr;
    const DriverText* text = nullptr;

private:
    // Empty means that HOME was not set at all before the test.
    std::optional<std::string> savedHome_;
};

// Runs over all the rows, including those written elsewhere: decoding, naming and showing must
// work for any record in the table.
class DeviceRecord : public RecordTest {};
// Runs over the rows of MadeHere. It is a class of its own because a suite's tests share their
// parameter list.
class MadeRecord : public RecordTest {};

TEST_P(MadeRecord, DefaultsAndTheEditorGiveTheseBytes) {
    const RecordCase& c = GetParam();
    // One byte more than the record, as a guard against writing past the end. The rest starts as
    // 0xEE too, so a byte that defaults() leaves unwritten shows up as 0xEE instead of passing for
    // a zero.
    Bytes record(driver->recordSize + 1, 0xEE);
    if (c.from == From::Defaults) {
        driver->defaults(record.data());
    } else {
        if (c.start.empty()) driver->defaults(record.data());
        else std::copy(c.start.begin(), c.start.end(), record.begin());
        // Opened on the same buffer that storeForm writes to below, so the result is judged as an
        // edit of an existing record and not as one built from nothing.
        Form form = driver->editorForm(record.data());
        std::string error;
        // Fatal: if an edit were refused, the bytes compared below would belong to a different
        // configuration than the row describes.
        ASSERT_TRUE(ApplyAssignments(form, c.edits, error)) << error;
        FormRefusal refusal;
        // Must come before storeForm, as it does when a user presses OK. Accept may change the
        // fields: it cleans a directory such as "  /tmp/", and the row expects "/tmp" in the
        // record.
        ASSERT_TRUE(form.Accept(refusal)) << refusal.message;
        driver->storeForm(form, record.data());
    }
    // Fails if defaults() or storeForm() wrote one byte too many.
    EXPECT_EQ(record.back(), 0xEE) << "the record ends at byte " << driver->recordSize;
    // Drops the guard once it was checked; vectors of different length would not compare equal.
    record.pop_back();
    EXPECT_EQ(record, c.record);
}

// Opening and storing without an edit must change nothing. Rows marked File are not in this suite,
// so this is not promised for them: the clock flag 4, 3, 2, 1 in Dm24Written appears in the editor
// as a plain "1".
TEST_P(MadeRecord, TheEditorStoredUnchangedKeepsEveryByte) {
    // A copy, because the parameter is constant and is needed again as the expected value.
    Bytes record = GetParam().record;
    Form form = driver->editorForm(record.data());
    // Stored without Accept, so no check or cleaning takes part and no directory is created for
    // the file-stream rows.
    driver->storeForm(form, record.data());
    EXPECT_EQ(record, GetParam().record);
}

// Applies to records written elsewhere too, so decoding may not simplify a value. The clock flag
// 4, 3, 2, 1 in Dm24Written counts as TRUE, yet all four bytes must come back and not 1, 0, 0, 0.
TEST_P(DeviceRecord, DecodedAndEncodedAgainItKeepsEveryByte) {
    const RecordCase& c = GetParam();
    // The shift binds tighter than the |, so this is the low byte plus 256 times the high one: for
    // the K2, 0xF4 and 1 give 244 + 256 = 500. It ties the row's bytes to the code that chose its
    // driver.
    EXPECT_EQ(c.record[0] | c.record[1] << 8, c.code);
    // Filled with 0xEE and one byte longer, as above: a byte the encoder skips and a byte written
    // past the end both show.
    Bytes again(driver->recordSize + 1, 0xEE);
    text->reencode(c.record.data(), again.data());
    EXPECT_EQ(again.back(), 0xEE);
    again.pop_back();
    // A difference here means that the decoder lost something or the encoder put it in another
    // place; the test cannot tell which of the two.
    EXPECT_EQ(again, c.record);
}

TEST_P(DeviceRecord, DeviceNameAndSettingsLines) {
    const RecordCase& c = GetParam();
    // With a null pointer the row's deviceName is not looked at, so text entered there by mistake
    // would go unnoticed.
    if (text->deviceName) {
        EXPECT_EQ(text->deviceName(c.record.data()), c.deviceName);
    }
    // The lines are compared as a whole list, so their order and number count. For the DM24 the
    // number follows the channels: two general lines and one per stream ID in use, which makes
    // five for three channels and eight for six.
    if (text->settingsLines) {
        EXPECT_EQ(text->settingsLines(c.record.data()), c.settingsLines);
    }
}

TEST_P(DeviceRecord, TheEditorShowsTheRecord) {
    const RecordCase& c = GetParam();
    // Opened straight on the row's bytes, without defaults or edits, so the fields can get their
    // values from nowhere but the record.
    Form form = driver->editorForm(c.record.data());
    // The same title for all drivers, leading blank included; what tells them apart is the heading
    // field that several rows list under shown.
    EXPECT_EQ(form.title, " Device configuration");
    for (const auto& [id, value] : c.shown) {
        // Asserted first, so that a wrong id in the table is reported as a missing field and not
        // as a wrong value. It ends the test, so the pairs after it are not checked.
        ASSERT_NE(form.Find(id), nullptr) << id;
        // Values are compared as the text in the field: a correction of -2 reads "-2.000", and an
        // interval outside the list, such as 4660, is still shown.
        EXPECT_EQ(form.Value(id), value) << id;
    }
}

// A plain function will do here, since both suites take the same case type.
std::string CaseName(const testing::TestParamInfo<RecordCase>& info) { return info.param.name; }
// The same prefix can serve both suites because the suite name is part of the full name, as in
// AllDrivers/DeviceRecord.DeviceNameAndSettingsLines/K2Defaults.
INSTANTIATE_TEST_SUITE_P(AllDrivers, DeviceRecord, testing::ValuesIn(kRecords), CaseName);
// A row marked File yields no test in this suite, while a Defaults or Editor row is run by both
// suites.
INSTANTIATE_TEST_SUITE_P(AllDrivers, MadeRecord, testing::ValuesIn(MadeHere()), CaseName);

// A directory longer than its field is cut and keeps a closing NUL.
TEST(FileStreamRecord, ALongDirectoryIsCutWithinItsField) {
    FileStreamConfig c;
    // Longer than the field can hold. The editor would refuse such a path long before, so this
    // goes directly to the encoder, which has to protect the record itself.
    c.directory = std::string(300, 'd');
    // Not cleared here, so the zero expected in the last byte has to come from the encoder and not
    // from this test.
    uint8_t bytes[kFileStreamConfigSize];
    EncodeFileStreamConfig(c, bytes);
    // Without a closing NUL, a reader that treats the directory as a C string would run on past
    // the record.
    EXPECT_EQ(bytes[kFileStreamConfigSize - 1], 0);
    // Of the 300 characters, the first 260 survive and the other 40 are dropped.
    EXPECT_EQ(DecodeFileStreamConfig(bytes).directory, std::string(260, 'd'));
}

// The rate is not stored in the record but derived from the channel count.
TEST(Edm006Record, TheSampleRateFollowsTheChannels) {
    Edm006Config c;
    // A fresh configuration has three channels, as in the record Edm006Defaults.
    EXPECT_EQ(Edm006SampleRate(c), 75);
    c.channels = 1;
    // One channel gets three times the rate, so the total stays the same: 3 * 75 = 1 * 225 samples
    // a second.
    EXPECT_EQ(Edm006SampleRate(c), 225);
}

}  // namespace
}  // namespace tremora
