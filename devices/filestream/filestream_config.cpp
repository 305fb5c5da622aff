#include "devices/filestream/filestream_config.h"

#include "core/files.h"
#include "core/settings.h"
#include "devices/framework/record_editor.h"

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

namespace {

const RecordLayout<FileStreamConfig>& Layout() {
    using C = FileStreamConfig;
    static const RecordLayout<C> layout{kFileStreamConfigSize, true, {
        {kFileStreamTypeAt, FieldCodec::LE16, 0, &C::type},
        {kFileStreamChannelsAt, FieldCodec::U8, 0, &C::channels, "channels"},
        {kFileStreamRateAt, FieldCodec::U8, 0, &C::rate, "rate"},
        {kFileStreamDirectoryAt, FieldCodec::Text, kFileStreamDirectoryWidth, &C::directory, "directory",
         "Directory for incoming datafiles='{}'."},
        {kFileStreamMaxAgeAt, FieldCodec::U8, 0, &C::maxAge, "maxage", "Maximum age for datafiles={} minutes."},
        {kFileStreamReadTimeoutAt, FieldCodec::LE16, 0, &C::readTimeout, "timeout", "Read timeout={} seconds."},
        {kFileStreamTimeCorrectionAt, FieldCodec::LEDouble, 0, &C::timeCorrection, "correction", "Time Correction"},
    }};
    return layout;
}

const std::vector<EditorRow>& Rows() {
    const std::string properties = " Datafile properties ";
    static const std::vector<EditorRow> rows = [&] {
        std::vector<std::string> rates;
        for (int r : kFileStreamRates) rates.push_back(std::to_string(r));
        return std::vector<EditorRow>{
            {.key = "heading", .kind = EditorKind::Note, .text = "Tremora File Stream, data from TFS file."},
            {.key = "rate", .label = "Sample rate:", .choices = rates, .group = properties},
            {.key = "channels", .label = "Number of channels:", .kind = EditorKind::NumberRange, .first = 1,
             .last = kFileStreamMaxChannels, .group = properties},
            {.key = "maxage", .label = "Initially, delete all datafiles with data older then",
             .kind = EditorKind::NumberRange, .first = 1, .last = 10, .group = properties, .after = "minutes."},
            {.key = "timeout", .label = "Write read-timeout warning to log after", .kind = EditorKind::NumberRange,
             .first = 10, .last = 360, .step = 10, .group = properties, .after = "seconds."},
            {.key = "directory", .label = " Directory for incoming datafiles:", .kind = EditorKind::Text,
             .group = properties},
            {.key = "correction", .label = "Apply a time-correction of", .kind = EditorKind::TimeCorrection,
             .group = " Device Driver ", .after = "seconds."},
        };
    }();
    return rows;
}

}  // namespace

void EncodeFileStreamConfig(const FileStreamConfig& c, uint8_t* out) { EncodeRecord(Layout(), c, out); }
FileStreamConfig DecodeFileStreamConfig(const uint8_t* in) { return DecodeRecord(Layout(), in); }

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
    return RecordSettingsLines(Layout(), c);
}

Form FileStreamEditorForm(const FileStreamConfig& c) {
    Form form = RecordEditorForm(Layout(), Rows(), c);
    form.accept = [](Form& f, FormRefusal& refusal) {
        std::string directory = f.Value("directory");
        directory.erase(0, directory.find_first_not_of(' '));
        directory = StripTrailingSlash(directory);
        f.Find("directory")->value = directory;
        if (directory.size() > kFileStreamDirectoryMax)
            return Refuse(refusal, "directory", "Path is to long, maximum length is 57 characters.\n");
        if (!DirectoryExists(directory)) CreateDirectoryTree(directory);
        if (!DirectoryExists(directory)) return Refuse(refusal, "directory", "Unable to create directory.\n");
        return AcceptTimeCorrection(f, refusal);
    };
    return form;
}

void ReadFileStreamForm(const Form& form, FileStreamConfig& c) { StoreRecordForm(Layout(), Rows(), form, c); }

void FileStreamDefaultRecord(uint8_t* record) { EncodeFileStreamConfig(FileStreamDefaults(), record); }

Form FileStreamRecordForm(const uint8_t* record) { return FileStreamEditorForm(DecodeFileStreamConfig(record)); }

void FileStreamStoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
