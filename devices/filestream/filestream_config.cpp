/*
 * Turns the file-stream device's settings between three shapes: a fixed-size little-endian record,
 * a FileStreamConfig and an editor form. The record functions at the end chain the others, so
 * opening the editor decodes a record into a form, and storing merges the form into the decoded
 * record and encodes it again. The form's accept step must run before its values are copied back,
 * because it cleans the directory text and makes sure the directory exists.
 */
#include "devices/filestream/filestream_config.h"

#include <cstdio>
#include <cstring>

#include "core/byteorder.h"
#include "core/files.h"
#include "core/settings.h"
#include "devices/framework/device_editor.h"

namespace tremora {

// The record keeps the rate in one byte, so an entry must not exceed 255: 300 would be stored as
// 44.
const std::vector<int> kFileStreamRates = {40, 50, 75, 100, 200, 250};

std::string FileStreamDefaultDirectory() { return HomeDirectory() + "/Tremora/Incoming"; }

// The directory depends on the home directory and is filled in here; the other defaults are the
// struct's member initialisers.
FileStreamConfig FileStreamDefaults() {
    FileStreamConfig config;
    config.directory = FileStreamDefaultDirectory();
    return config;
}

void EncodeFileStreamConfig(const FileStreamConfig& c, uint8_t* out) {
    // Clearing first keeps old buffer contents out of the bytes behind a short directory.
    std::memset(out, 0, kFileStreamConfigSize);
    PutLE16(out + kFileStreamTypeAt, c.type);
    out[kFileStreamChannelsAt] = c.channels;
    out[kFileStreamRateAt] = c.rate;
    PutLE16(out + kFileStreamReadTimeoutAt, c.readTimeout);
    out[kFileStreamMaxAgeAt] = c.maxAge;
    PutLEDouble(out + kFileStreamTimeCorrectionAt, c.timeCorrection);
    PutTerminatedText(out + kFileStreamDirectoryAt, kFileStreamDirectoryWidth, c.directory);
}

FileStreamConfig DecodeFileStreamConfig(const uint8_t* in) {
    FileStreamConfig c;
    c.type = GetLE16(in + kFileStreamTypeAt);
    c.channels = in[kFileStreamChannelsAt];
    c.rate = in[kFileStreamRateAt];
    c.readTimeout = GetLE16(in + kFileStreamReadTimeoutAt);
    c.maxAge = in[kFileStreamMaxAgeAt];
    c.timeCorrection = GetLEDouble(in + kFileStreamTimeCorrectionAt);
    // One byte more than the field, leaving room for a terminator when all 261 bytes hold text.
    char directory[kFileStreamDirectoryWidth + 1];
    GetText(in + kFileStreamDirectoryAt, kFileStreamDirectoryWidth, directory);
    c.directory = directory;
    return c;
}

// The mapping cannot be undone: "/a/b" and "/a-b" both give "TFS at -a-b". The prefix has 7
// characters, so a directory of 57 gives at most 64.
std::string FileStreamDeviceName(const std::string& directory) {
    std::string name = "TFS at ";
    for (char ch : directory) {
        if (ch == ':') continue;
        name += ch == '/' ? '-' : ch;
    }
    return name;
}

std::vector<std::string> FileStreamSettingsLines(const FileStreamConfig& c) {
    return {
        ": Directory for incoming datafiles='" + c.directory + "'.",
        ": Maximum age for datafiles=" + std::to_string(c.maxAge) + " minutes.",
        ": Read timeout=" + std::to_string(c.readTimeout) + " seconds.",
        ": Time Correction=" + FormatTimeCorrection(c.timeCorrection),
    };
}

Form FileStreamEditorForm(const FileStreamConfig& c) {
    const std::string properties = " Datafile properties ", driver = " Device Driver ";
    std::vector<std::string> rates;
    for (int r : kFileStreamRates) rates.push_back(std::to_string(r));
    // Takes the field by value, so it returns a changed copy with its group and trailing unit set.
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
        ReadOnlyField("heading", "", "Tremora File Stream, data from TFS file."),
        in(ChoiceField("rate", "Sample rate:", rates, std::to_string(c.rate)), properties),
        in(NumberChoiceField("channels", "Number of channels:", 1, kFileStreamMaxChannels, 1, c.channels), properties),
        in(NumberChoiceField("maxage", "Initially, delete all datafiles with data older then", 1, 10, 1, c.maxAge),
           properties, "minutes."),
        in(NumberChoiceField("timeout", "Write read-timeout warning to log after", 10, 360, 10, c.readTimeout),
           properties, "seconds."),
        in(TextField("directory", " Directory for incoming datafiles:", c.directory, kFileStreamDirectoryWidth - 1),
           properties),
        in(correction, driver, "seconds."),
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        std::string directory = f.Value("directory");
        // Text of blanks only becomes empty, since a failed search returns npos and erases
        // everything.
        directory.erase(0, directory.find_first_not_of(' '));
        directory = StripTrailingSlash(directory);
        // Written back so that ReadFileStreamForm later picks up the cleaned path, not the typed
        // one.
        f.Find("directory")->value = directory;
        // Set ahead of both directory checks, so either refusal puts the focus on this field.
        refusal.focusField = "directory";
        // Checked before anything is created, so a refused long path leaves no directories behind.
        if (directory.size() > kFileStreamDirectoryMax) {
            refusal.message = "Path is to long, maximum length is 57 characters.\n";
            return false;
        }
        if (!DirectoryExists(directory)) CreateDirectoryTree(directory);
        // The outcome of the creation is judged by looking again, not by a return value.
        if (!DirectoryExists(directory)) {
            refusal.message = "Unable to create directory.\n";
            return false;
        }
        refusal.focusField.clear();
        // Parsed only to validate; the number is dropped here and read again when the form is
        // stored.
        double correction;
        return ReadTimeCorrection(f, "correction", correction, refusal);
    };
    return form;
}

void ReadFileStreamForm(const Form& form, FileStreamConfig& c) {
    c.rate = static_cast<uint8_t>(ChoiceNumber(form, "rate", c.rate));
    c.channels = static_cast<uint8_t>(ChoiceNumber(form, "channels", c.channels));
    c.maxAge = static_cast<uint8_t>(ChoiceNumber(form, "maxage", c.maxAge));
    c.readTimeout = static_cast<uint16_t>(ChoiceNumber(form, "timeout", c.readTimeout));
    c.directory = form.Value("directory");
    // Expects a form that was already accepted, so a refusal here is not reported.
    FormRefusal ignored;
    ReadTimeCorrection(form, "correction", c.timeCorrection, ignored);
}

void FileStreamDefaultRecord(uint8_t* record) { EncodeFileStreamConfig(FileStreamDefaults(), record); }

Form FileStreamRecordForm(const uint8_t* record) { return FileStreamEditorForm(DecodeFileStreamConfig(record)); }

void FileStreamStoreForm(const Form& form, uint8_t* record) {
    // Starts from the stored record because the form carries no type; the type passes through
    // unchanged.
    FileStreamConfig c = DecodeFileStreamConfig(record);
    ReadFileStreamForm(form, c);
    EncodeFileStreamConfig(c, record);
}

}  // namespace tremora
