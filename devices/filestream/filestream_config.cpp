#include "devices/filestream/filestream_config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byteorder.h"
#include "core/files.h"
#include "core/settings.h"

namespace tremora {

const std::vector<int> kFileStreamRates = {40, 50, 75, 100, 200, 250};

std::string FileStreamDefaultDirectory() { return HomeDirectory() + "/Tremora/Incoming"; }

FileStreamConfig FileStreamDefaults() {
    FileStreamConfig config;
    config.directory = FileStreamDefaultDirectory();
    return config;
}

void EncodeFileStreamConfig(const FileStreamConfig& c, uint8_t* out) {
    std::memset(out, 0, kFileStreamConfigSize);
    PutLE16(out + kFileStreamTypeAt, c.type);
    out[kFileStreamChannelsAt] = c.channels;
    out[kFileStreamRateAt] = c.rate;
    PutLE16(out + kFileStreamReadTimeoutAt, c.readTimeout);
    out[kFileStreamMaxAgeAt] = c.maxAge;
    PutLEDouble(out + kFileStreamTimeCorrectionAt, c.timeCorrection);
    // The last byte stays NUL whatever the directory's length.
    PutText(out + kFileStreamDirectoryAt, kFileStreamDirectoryWidth - 1, c.directory.c_str());
}

FileStreamConfig DecodeFileStreamConfig(const uint8_t* in) {
    FileStreamConfig c;
    c.type = GetLE16(in + kFileStreamTypeAt);
    c.channels = in[kFileStreamChannelsAt];
    c.rate = in[kFileStreamRateAt];
    c.readTimeout = GetLE16(in + kFileStreamReadTimeoutAt);
    c.maxAge = in[kFileStreamMaxAgeAt];
    c.timeCorrection = GetLEDouble(in + kFileStreamTimeCorrectionAt);
    char directory[kFileStreamDirectoryWidth + 1];
    GetText(in + kFileStreamDirectoryAt, kFileStreamDirectoryWidth, directory);
    c.directory = directory;
    return c;
}

std::string FileStreamDeviceName(const std::string& directory) {
    std::string name = "TFS at ";
    for (char ch : directory) {
        if (ch == ':') continue;
        name += ch == '/' ? '-' : ch;
    }
    return name;
}

static std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::vector<std::string> FileStreamSettingsLines(const FileStreamConfig& c) {
    return {
        ": Directory for incoming datafiles='" + c.directory + "'.",
        ": Maximum age for datafiles=" + std::to_string(c.maxAge) + " minutes.",
        ": Read timeout=" + std::to_string(c.readTimeout) + " seconds.",
        ": Time Correction=" + Format("%.3f", c.timeCorrection),
    };
}

static std::vector<std::string> Range(int first, int last, int step) {
    std::vector<std::string> values;
    for (int v = first; v <= last; v += step) values.push_back(std::to_string(v));
    return values;
}

// A value not among the choices (a hand-edited file) shows the first choice.
static std::string Chosen(const std::vector<std::string>& choices, int value) {
    for (const std::string& c : choices)
        if (c == std::to_string(value)) return c;
    return choices.front();
}

static bool BeginsWithNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(value);
}

Form FileStreamEditorForm(const FileStreamConfig& c) {
    std::vector<std::string> rates;
    for (int r : kFileStreamRates) rates.push_back(std::to_string(r));
    Form form;
    form.title = " Device configuration";
    form.fields = {
        ReadOnlyField("heading", "", "Tremora File Stream, data from TFS file."),
        ChoiceField("rate", "Sample rate:", rates, Chosen(rates, c.rate)),
        ChoiceField("channels", "Number of channels:", Range(1, kFileStreamMaxChannels, 1),
                    Chosen(Range(1, kFileStreamMaxChannels, 1), c.channels)),
        ChoiceField("maxage", "Initially, delete all datafiles with data older then ... minutes.", Range(1, 10, 1),
                    Chosen(Range(1, 10, 1), c.maxAge)),
        ChoiceField("timeout", "Write read-timeout warning to log after ... seconds.", Range(10, 360, 10),
                    Chosen(Range(10, 360, 10), c.readTimeout)),
        TextField("directory", " Directory for incoming datafiles:", c.directory, kFileStreamDirectoryWidth - 1),
        TextField("correction", "Apply a time-correction of ... seconds.", Format("%.3f", c.timeCorrection), 20),
    };
    form.accept = [](Form& f, FormRefusal& refusal) {
        std::string directory = f.Value("directory");
        directory.erase(0, directory.find_first_not_of(' '));
        directory = StripTrailingBackslash(directory);
        f.Find("directory")->value = directory;
        if (directory.size() > kFileStreamDirectoryMax) {
            refusal.message = "Path is to long, maximum length is 57 characters.\n";
            refusal.focusField = "directory";
            return false;
        }
        if (!DirectoryExists(directory)) CreateDirectoryTree(directory);
        if (!DirectoryExists(directory)) {
            refusal.message = "Unable to create directory.\n";
            refusal.focusField = "directory";
            return false;
        }
        double correction;
        if (!BeginsWithNumber(f.Value("correction"), correction)) {
            refusal.message = "The time correction value is missing or invalid.\n";
            refusal.focusField = "correction";
            return false;
        }
        return true;
    };
    return form;
}

void ReadFileStreamForm(const Form& form, FileStreamConfig& c) {
    c.rate = static_cast<uint8_t>(std::atoi(form.Value("rate").c_str()));
    c.channels = static_cast<uint8_t>(std::atoi(form.Value("channels").c_str()));
    c.maxAge = static_cast<uint8_t>(std::atoi(form.Value("maxage").c_str()));
    c.readTimeout = static_cast<uint16_t>(std::atoi(form.Value("timeout").c_str()));
    c.directory = form.Value("directory");
    double correction = 0;
    BeginsWithNumber(form.Value("correction"), correction);
    c.timeCorrection = correction;
}

}  // namespace tremora
