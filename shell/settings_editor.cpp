/*
 * Turns the process-wide settings into an editable form and writes the form back when it is
 * accepted. The form copies its values from Settings() when it is built, while Accept writes
 * straight into that same object, field by field in a fixed order. The first field that fails ends
 * the pass, so the fields after it keep their old settings. DeriveDirectories runs only once every
 * field has been taken.
 */
#include "shell/settings_editor.h"

#include <algorithm>

#include "core/files.h"
#include "core/settings.h"

namespace tremora {
namespace {

constexpr size_t kPathChars = 260;

// Only blanks are cut, and only at the front: a tab or a trailing blank stays. Text made of blanks
// alone becomes empty.
std::string WithoutLeadingBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Blanks inside the text go as well, so " A BC" becomes "ABC".
std::string WithoutBlanks(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// Puts the stored value back into the field, so that the user sees what was kept after trimming.
// The result is always false, which lets a caller return it directly. The id must name a field of
// this form, because the pointer from Find is used at once.
bool Refuse(Form& form, FormRefusal& refusal, const std::string& id, const std::string& stored,
            const std::string& message) {
    form.Find(id)->value = stored;
    refusal.message = message;
    refusal.focusField = id;
    return false;
}

// Stores the directory, creating it when missing; refused when it still does not exist.
bool StoreDirectory(Form& form, FormRefusal& refusal, const std::string& id, std::string& setting) {
    setting = WithoutLeadingBlanks(form.Value(id));
    // The outcome of the creation is not looked at; the second existence test alone decides.
    if (!DirectoryExists(setting)) CreateDirectoryTree(setting);
    if (!DirectoryExists(setting)) return Refuse(form, refusal, id, setting, "Unable to create directory.\n");
    return true;
}

// Works out all three states from the two checkboxes each time, so it does not matter which field
// changed.
void Enable(Form& form, const std::string& changed) {
    bool sfiles = form.Checked("createRngBufSFiles");
    bool backup = form.Checked("rngBufBackup");
    form.Find("rngBufSFileDir")->enabled = sfiles;
    form.Find("rngBufBackupInterval")->enabled = backup;
    form.Find("rngBufBackupDir")->enabled = backup;
    (void)changed;
}

bool Accept(Form& form, FormRefusal& refusal) {
    ProgramSettings& s = Settings();
    if (!StoreDirectory(form, refusal, "progDir", s.progDir)) return false;
    if (!StoreDirectory(form, refusal, "rngBufDir", s.rngBufDir)) return false;
    // Kept as typed while s-files are off; with them on, StoreDirectory further down replaces it
    // with the trimmed text.
    s.rngBufSFileDir = form.Value("rngBufSFileDir");
    s.rngBufBackup = form.Checked("rngBufBackup") ? 1 : 0;
    unsigned long interval;
    // Text that does not parse, or a number outside 1 to 23, leaves the earlier interval in place
    // without refusing the form. The range also means that the cast to uint8_t loses nothing.
    if (ParseUnsigned(form.Value("rngBufBackupInterval"), interval) && interval >= 1 && interval <= 23)
        s.rngBufBackupInterval = static_cast<uint8_t>(interval);
    s.rngBufBackupDir = WithoutLeadingBlanks(form.Value("rngBufBackupDir"));
    // With backups off the directory is stored but neither checked nor created, so an unusable
    // path does not block OK.
    if (s.rngBufBackup == 1 && !StoreDirectory(form, refusal, "rngBufBackupDir", s.rngBufBackupDir)) return false;
    s.createRngBufSFiles = form.Checked("createRngBufSFiles") ? 1 : 0;
    if (s.createRngBufSFiles == 1 && !StoreDirectory(form, refusal, "rngBufSFileDir", s.rngBufSFileDir))
        return false;
    if (!StoreDirectory(form, refusal, "eventFileDir", s.eventFileDir)) return false;
    if (!StoreDirectory(form, refusal, "sFileDir", s.sFileDir)) return false;
    s.createSFileSubDirs = form.Checked("createSFileSubDirs") ? 1 : 0;
    s.networkCode = WithoutBlanks(form.Value("networkCode"));
    // The length counts after the blanks are gone: "A B" is three characters as typed but two
    // here, and is refused.
    if (s.networkCode.size() < 3)
        return Refuse(form, refusal, "networkCode", s.networkCode,
                      "The short network name must be at least 3 characters long.\n");
    s.networkName = WithoutLeadingBlanks(form.Value("networkName"));
    if (s.networkName.empty())
        return Refuse(form, refusal, "networkName", s.networkName, "The long network name is missing.\n");
    s.autoStart = form.Checked("autoStart") ? 1 : 0;
    DeriveDirectories(s);
    return true;
}

FormField InGroup(FormField field, const std::string& group) {
    field.group = group;
    return field;
}

}  // namespace

Form ProgramSettingsForm() {
    const ProgramSettings& s = Settings();
    std::vector<std::string> hours;
    for (int h = 1; h <= 23; ++h) hours.push_back(std::to_string(h));
    // A stored interval outside the list leaves it without a selection.
    std::string interval = std::to_string(s.rngBufBackupInterval);
    if (std::find(hours.begin(), hours.end(), interval) == hours.end()) interval.clear();
    FormField backupInterval = ChoiceField("rngBufBackupInterval", "Backup every ", hours, interval);
    backupInterval.labelAfter = "hour(s).";
    FormField networkCode = TextField("networkCode", "Short network name:", s.networkCode, 5);
    networkCode.labelAfter = "(3 to 5 characters)";
    networkCode.upperCase = true;

    const char* base = " Program base directory ";
    const char* rings = " Ringbuffers ";
    const char* events = " Events ";
    const char* network = " Network ";
    Form form;
    form.title = " Program settings";
    form.fields = {
        InGroup(TextField("progDir", "", s.progDir, kPathChars), base),
        InGroup(TextField("rngBufDir", "Directory for ringbuffer files:", s.rngBufDir, kPathChars), rings),
        InGroup(CheckField("createRngBufSFiles", "Create ringbuffer s-files.", s.createRngBufSFiles == 1), rings),
        InGroup(TextField("rngBufSFileDir", "Directory for ringbuffer s-files:", s.rngBufSFileDir, kPathChars), rings),
        InGroup(CheckField("rngBufBackup", "Enable automatic backup of ringbuffer files.", s.rngBufBackup == 1), rings),
        InGroup(backupInterval, rings),
        InGroup(TextField("rngBufBackupDir", "Backup directory:", s.rngBufBackupDir, kPathChars), rings),
        InGroup(TextField("eventFileDir", "Directory for event waveform files:", s.eventFileDir, kPathChars), events),
        InGroup(TextField("sFileDir", "Directory for event s-files:", s.sFileDir, kPathChars), events),
        InGroup(CheckField("createSFileSubDirs", "Automatically append Ombrix subdirectories.",
                           s.createSFileSubDirs == 1), events),
        InGroup(networkCode, network),
        InGroup(TextField("networkName", "Long network name:", s.networkName, 29), network),
        CheckField("autoStart", "Start system automatically when program starts.", s.autoStart == 1),
    };
    form.Find("createRngBufSFiles")->focusOnCheck = "rngBufSFileDir";
    form.Find("rngBufBackup")->focusOnCheck = "rngBufBackupDir";
    form.onChange = Enable;
    form.accept = Accept;
    // No field has changed yet, so this first call is what matches the dependent fields to the
    // stored checkboxes when the form opens.
    Enable(form, "");
    return form;
}

bool EditProgramSettings() {
    Form form = ProgramSettingsForm();
    return RunEditor(form) == EditorResult::Ok;
}

}  // namespace tremora
