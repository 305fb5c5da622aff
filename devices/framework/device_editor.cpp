#include "devices/framework/device_editor.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tremora {

// Rounds to milliseconds: 1.23456 becomes "1.235", and that is the value read back later.
std::string FormatTimeCorrection(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

FormField TimeCorrectionField(const std::string& id, double seconds) {
    return TextField(id, "Time Correction", FormatTimeCorrection(seconds), kTimeCorrectionChars);
}

FormField AppliedTimeCorrectionField(const std::string& id, double seconds) {
    FormField field = TimeCorrectionField(id, seconds);
    field.label = "Apply a time-correction of";
    field.labelAfter = "seconds.";
    return field;
}

bool ReadTimeCorrection(const Form& form, const std::string& id, double& seconds, FormRefusal& refusal) {
    std::string text = form.Value(id);
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(begin, &end);
    // As the editors always did, a number followed by other text counts as that number.
    if (end == begin || errno == ERANGE || !std::isfinite(value)) {
        return Refuse(refusal, id, "The time correction value is missing or invalid.\n");
    }
    seconds = value;
    return true;
}

bool Refuse(FormRefusal& refusal, const std::string& focusField, const std::string& message,
            const std::string& caption) {
    refusal.message = message;
    refusal.caption = caption;
    refusal.focusField = focusField;
    return false;
}

// Only checks; the number read is dropped here.
bool AcceptTimeCorrection(Form& form, FormRefusal& refusal) {
    double seconds;
    return ReadTimeCorrection(form, "correction", seconds, refusal);
}

FormField NumberChoiceField(const std::string& id, const std::string& label, unsigned first, unsigned last,
                            unsigned step, unsigned value) {
    std::vector<std::string> choices;
    // 1 to 10 in steps of 4 gives 1, 5 and 9. The step must not be 0, or the loop would not end.
    for (unsigned v = first; v <= last; v += step) choices.push_back(std::to_string(v));
    FormField field = ChoiceField(id, label, choices, std::to_string(value));
    field.choiceByIndex = false;  // "5" must mean 5, not the sixth item
    return field;
}

unsigned ChoiceNumber(const Form& form, const std::string& id, unsigned fallback) {
    unsigned long value;
    if (!ParseUnsigned(form.Value(id), value)) return fallback;
    return static_cast<unsigned>(value);
}

std::vector<std::string> SerialPortChoices() {
    std::vector<std::string> ports;
    for (int n = 1; n <= 16; ++n) ports.push_back("COM" + std::to_string(n));
    return ports;
}

}  // namespace tremora
