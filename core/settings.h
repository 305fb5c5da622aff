#pragma once
// The program settings (a key=value file on Linux), their defaults, the start-up
// check, and the derived directories.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tremora {

struct ProgramSettings {
    std::string version = "1.2.0";
    std::string progDir;
    std::string rngBufDir;
    uint32_t createRngBufSFiles = 0;
    std::string rngBufSFileDir;
    uint32_t rngBufBackup = 0;
    std::string rngBufBackupDir;
    uint8_t rngBufBackupInterval = 6;
    std::string eventFileDir;
    std::string sFileDir;
    std::string networkCode;
    std::string networkName;
    std::string gpsSerialPort = "COM1";
    std::string gpsParallelPort = "LPT1";
    double gpsMeanTimeBeforeGPRMC = 0.5;
    uint32_t createSFileSubDirs = 1;
    uint32_t gpsSynchronization = 0;
    uint32_t gpsUse1ppsSignal = 0;
    uint8_t gpsDebug = 0;
    uint32_t autoStart = 0;
    uint8_t debugLevel = 0;
    uint32_t triggerDebug = 0;
    // Seconds between syncs of the ring files to the disk (0: left to the
    // system); bounds what a power cut can take.
    uint32_t rngBufSyncSeconds = 10;
    // 1: blocks collect and go to the ring file in passes of about 20 KB
    // (fewer writes, but a crash loses the queued seconds); 0: every block is
    // written as it arrives.
    uint32_t rngBufWritePasses = 0;
    // "station": the GPS thread sets the clock itself; "chrony": it hands the
    // receiver's time to the system's time daemon through its shared-memory
    // reference clock (sentences to unit GPSChronyShmUnit, pulses to the next).
    std::string gpsClockDiscipline = "station";
    uint32_t gpsChronyShmUnit = 0;
    // "parallel": the pulse comes through the parallel-port manager; otherwise
    // the path of a kernel PPS device (/dev/pps0).
    std::string gpsPpsSource = "parallel";
    // A program (and its words) run with the old and new verdict and the
    // reason whenever the state of health changes; "" runs none.
    std::string healthCommand;

    // Derived after reading.
    std::string devicesDir;
    std::string channelsDir;
    std::string triggersetsDir;

    // Port maps: COMn -> device path, LPTn -> device path, board number -> backend.
    std::map<std::string, std::string> serialPorts;
    std::map<std::string, std::string> parallelPorts;
    std::map<std::string, std::string> daqBoards;
};

// The process-wide settings.
ProgramSettings& Settings();

// Loads the defaults of the table (with "~" expanded).
void LoadDefaultSettings(ProgramSettings& settings);
// Recomputes DevicesDir, ChannelsDir and TriggersetsDir from ProgDir.
void DeriveDirectories(ProgramSettings& settings);

// The settings file chosen from --settings, TREMORA_SETTINGS or the XDG default.
std::string DefaultSettingsPath();
// $XDG_CONFIG_HOME/tremora/tremora.conf (~/.config/...): the one whose
// directory is created when it is missing.
std::string XdgSettingsPath();
void SetSettingsPath(const std::string& path);
const std::string& SettingsPath();

// ReadSettings returns 1 when the file could be read and every required value
// was present and valid; the values present are taken either way. Unknown
// names are kept and written back.
int ReadSettings(ProgramSettings& settings, const std::string& path);
int ReadSettings();
// What the last ReadSettings could not take as it stood, one line each with
// the file's line number: unknown names (with the nearest known one), values
// of the wrong kind or out of range and the value used instead. Logged at
// level 2 once the log is open, before the file is written back.
std::vector<std::string> SettingsNotices();
// Writes every value in table order (and the port sections and unknown names).
bool WriteSettings(const ProgramSettings& settings, const std::string& path);
bool WriteSettings();

// The start-up check: returns true when it passed; failures lists one line per
// failed item (headless shows them).
bool RunStartupCheck(ProgramSettings& settings, const std::string& path, std::vector<std::string>& failures);

// The start-up check on settings already read (the directories and the
// network names).
bool CheckSettingsValues(ProgramSettings& settings, std::vector<std::string>& failures);

// A value of the [Tremora] section that a layer above the core reads for
// itself (the standard data output, ...). The layer registers its table
// before the file is read; the value is then checked as the station's own
// are, with the same notices, and kept as a line of the file.
enum class SettingKind { Text, Flag, Number, List };
struct LayerSetting {
    const char* name;
    SettingKind kind;
    const char* fallback;   // the value when the file has none (or a bad one)
    uint32_t smallest = 0;  // Number
    uint32_t largest = 0xFFFFFFFFu;
    // Text and List (each item): false with why for a value the layer would
    // not take; an empty value stands for the fallback.
    bool (*valid)(const std::string& text, std::string& why) = nullptr;
};
void RegisterSettings(const LayerSetting* table, size_t count);
template <size_t N>
void RegisterSettings(const LayerSetting (&table)[N]) {
    RegisterSettings(table, N);
}
// A registered value as the settings last read give it: the file's text (its
// fallback when the file has none), a Flag as 0 or 1, a Number, or every
// item of a List ("A, B" and the key given once per item).
std::string LayerSettingText(const std::string& name);
uint32_t LayerSettingNumber(const std::string& name);
std::vector<std::string> LayerSettingList(const std::string& name);
// The name=value lines of a section that is not the station's own ([SEED]),
// in the file's order.
std::vector<std::pair<std::string, std::string>> SettingsSectionValues(const std::string& section);

// Every setting of the [Tremora] section, in the file's order, including the
// ones a subsystem above reads for itself.
std::vector<std::string> SettingNames();
// A setting's value as the file holds it; false for a name the station does
// not know.
bool GetSetting(const ProgramSettings& settings, const std::string& name, std::string& value);
// Takes a value as a line of the file would be taken; false with why, in the
// words of the start-up notices ("is not a whole number").
bool SetSetting(ProgramSettings& settings, const std::string& name, const std::string& value, std::string& why);

// The user's home directory ($HOME, else the password entry), for defaults under "~".
std::string HomeDirectory();

// A device path given where a port name is asked for: the port among
// portNames that [SerialPorts] maps to it, else the first of them that is
// neither mapped nor the default of a port in use, which is then mapped to
// it. "" when the names are not COMn or none is free.
std::string MapSerialDevice(const std::string& devicePath, const std::vector<std::string>& portNames);

// Maps a configuration port name to its device: COMn and LPTn.
std::string SerialDevicePath(const std::string& portName);
// The backend of data-acquisition board n from [DaqBoards]; a board that is not
// listed is the Comedi device of its number ("comedi:/dev/comedi<n>").
std::string DaqBoardBackend(unsigned board);
std::string ParallelDevicePath(const std::string& portName);

}  // namespace tremora
