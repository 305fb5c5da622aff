#pragma once
// The file-stream device's device.cnf, its name and its editor form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/forms.h"

namespace tremora {

constexpr uint16_t kFileStreamType = 15;
constexpr size_t kFileStreamConfigSize = 276;
constexpr size_t kFileStreamTypeAt = 0;
constexpr size_t kFileStreamChannelsAt = 2;
constexpr size_t kFileStreamRateAt = 3;
constexpr size_t kFileStreamReadTimeoutAt = 4;
constexpr size_t kFileStreamMaxAgeAt = 6;
constexpr size_t kFileStreamTimeCorrectionAt = 7;
constexpr size_t kFileStreamDirectoryAt = 15;
constexpr size_t kFileStreamDirectoryWidth = 261;
constexpr size_t kFileStreamDirectoryMax = 57;  // keeps the device name within 64 characters
constexpr int kFileStreamMaxChannels = 64;

struct FileStreamConfig {
    uint16_t type = kFileStreamType;
    uint8_t channels = 3;
    uint8_t rate = 100;
    uint16_t readTimeout = 10;  // seconds
    uint8_t maxAge = 5;         // minutes
    double timeCorrection = 0.0;
    std::string directory;
};

// The defaults; the directory is ~/Tremora/Incoming with "~" expanded.
FileStreamConfig FileStreamDefaults();
std::string FileStreamDefaultDirectory();

void EncodeFileStreamConfig(const FileStreamConfig& config, uint8_t* out);  // kFileStreamConfigSize bytes
FileStreamConfig DecodeFileStreamConfig(const uint8_t* in);

// "TFS at " and the directory with every ':' removed and every '/' made '-'.
std::string FileStreamDeviceName(const std::string& directory);

// The settings lines of TM_LOG_SETTINGS, without the device name prefix.
std::vector<std::string> FileStreamSettingsLines(const FileStreamConfig& config);

// The editor. Its OK check cleans the directory, refuses one that is too long
// or cannot be created (creating it when missing) and reads the time correction.
Form FileStreamEditorForm(const FileStreamConfig& config);
// Copies an accepted form into the configuration.
void ReadFileStreamForm(const Form& form, FileStreamConfig& config);

// The row of the device-type table: the same over device.cnf bytes.
void FileStreamDefaultRecord(uint8_t* record);
Form FileStreamRecordForm(const uint8_t* record);
void FileStreamStoreForm(const Form& form, uint8_t* record);

extern const std::vector<int> kFileStreamRates;

}  // namespace tremora
