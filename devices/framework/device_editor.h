#pragma once
// Pieces that several device editors share.
#include <string>

#include "core/forms.h"

namespace tremora {

constexpr size_t kTimeCorrectionChars = 20;

// The "Time Correction" field: three decimals, at most 20 characters.
FormField TimeCorrectionField(const std::string& id, double seconds);
// The same as the serial digitizers' editors show it: "Apply a
// time-correction of" ... "seconds.".
FormField AppliedTimeCorrectionField(const std::string& id, double seconds);
// Reads the field back; text that does not begin with a number is refused
// with the editor's message and the focus on the field.
bool ReadTimeCorrection(const Form& form, const std::string& id, double& seconds, FormRefusal& refusal);
// A refused OK: the message, the field that gets the focus; false.
bool Refuse(FormRefusal& refusal, const std::string& focusField, const std::string& message,
            const std::string& caption = "Tremora message");
// An OK check that reads only the field "correction".
bool AcceptTimeCorrection(Form& form, FormRefusal& refusal);
// "%.3f"
std::string FormatTimeCorrection(double seconds);

// A drop-down list of decimal values; a configured value that is not among
// them is kept as it is, so that OK does not change it.
FormField NumberChoiceField(const std::string& id, const std::string& label, unsigned first, unsigned last,
                            unsigned step, unsigned value);
unsigned ChoiceNumber(const Form& form, const std::string& id, unsigned fallback);

// "COM1" to "COM16", the ports a serial device's editor offers.
std::vector<std::string> SerialPortChoices();

}  // namespace tremora
