#pragma once
// The " Program settings" editor as a form over the process-wide settings:
// every value is stored as soon as it has been read and checked, so that a
// refused OK or a Cancel keeps what an earlier attempt already stored.
#include "core/forms.h"

namespace tremora {

// Field ids: progDir, rngBufDir, createRngBufSFiles, rngBufSFileDir,
// rngBufBackup, rngBufBackupInterval, rngBufBackupDir, eventFileDir, sFileDir,
// createSFileSubDirs, networkCode, networkName, autoStart.
Form ProgramSettingsForm();
// Runs the editor (RunEditor); true when OK accepted it.
bool EditProgramSettings();

}  // namespace tremora
