#pragma once
// The " Configure external GPS" editor as a form: the receiver's port, the
// mean delay of its $GPRMC sentence and the PPS line.
#include "core/forms.h"
#include "core/settings.h"

namespace tremora {

// Field ids: enabled, port, delay, pps, lpt (and read-only notes).
Form GpsEditorForm(const ProgramSettings& settings);
// Takes an accepted form over into the settings (in memory).
void ApplyGpsEditorForm(const Form& form, ProgramSettings& settings);
// Runs the editor on the program settings (RunEditor); true when OK took the
// values over. The caller then lets the GPS thread follow (GpsAfterEditor).
bool EditExternalGps();

}  // namespace tremora
