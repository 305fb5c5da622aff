/*
 * Turns the GPS settings into an editor form and the edited form back into settings. GpsEditorForm
 * fills the fields from the settings and hangs two hooks on the form: EnableFields, which opens or
 * closes fields, and AcceptGps, which judges the values. The hooks share the fields' enabled
 * flags: AcceptGps passes over a closed PPS source or SHM unit. ApplyGpsEditorForm does no range
 * checks of its own, so it belongs after an accepted form.
 */
#include "timesync/gps_form.h"

#include <cstdio>

namespace tremora {

namespace {

// The pulse goes to the unit after the sentences' one.
constexpr unsigned long kMaxShmUnit = 254;

// Numbers run from 1 to count inclusive: "LPT" with 4 gives LPT1 to LPT4.
std::vector<std::string> Names(const char* prefix, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

// Works out every flag afresh from the present values, so it doesn't matter which field changed.
// With "enabled" and "pps" ticked and the discipline on station, only shmUnit is closed; clearing
// "enabled" closes all seven. Find's result is used unchecked, so these ids must match those in
// GpsEditorForm.
void EnableFields(Form& form, const std::string&) {
    bool enabled = form.Checked("enabled");
    for (const char* id : {"port", "delay", "pps", "discipline"}) form.Find(id)->enabled = enabled;
    form.Find("lpt")->enabled = enabled && form.Checked("pps");
    form.Find("ppsSource")->enabled = enabled && form.Checked("pps");
    form.Find("shmUnit")->enabled = enabled && form.Value("discipline") == "chrony";
}

bool AcceptGps(Form& form, FormRefusal& refusal) {
    double delay;
    // Checked even with synchronization off, because ApplyGpsEditorForm stores the delay either
    // way. Both limits are themselves accepted.
    if (!ParseDouble(form.Value("delay"), delay) || delay < -1.0 || delay > 1.0) {
        refusal.message = "Invalid value entered.\nPlease enter a value between -1.0 and 1.0";
        refusal.focusField = "delay";
        return false;
    }
    const std::string source = form.Value("ppsSource");
    // The test for empty comes before the look at the first character. Only the form of the path
    // is judged here, not whether the device exists.
    if (form.Find("ppsSource")->enabled && source != "parallel" && (source.empty() || source[0] != '/')) {
        refusal.message = "Invalid PPS source.\nEnter parallel or the path of a kernel PPS device, such as /dev/pps0";
        refusal.focusField = "ppsSource";
        return false;
    }
    unsigned long unit;
    // The parse comes first because unit has no value until it succeeds. 254 passes and puts
    // pulses on 255; 255 is refused.
    if (form.Find("shmUnit")->enabled && (!ParseUnsigned(form.Value("shmUnit"), unit) || unit > kMaxShmUnit)) {
        refusal.message = "Invalid value entered.\nPlease enter a shared-memory unit between 0 and 254";
        refusal.focusField = "shmUnit";
        return false;
    }
    return true;
}

}  // namespace

Form GpsEditorForm(const ProgramSettings& s) {
    Form form;
    form.title = " Configure external GPS";
    char delay[32];
    // Three decimals are also what comes back: 0.45678 is shown as 0.457, and accepting the form
    // stores 0.457.
    std::snprintf(delay, sizeof delay, "%.3f", s.gpsMeanTimeBeforeGPRMC);
    form.fields = {
        CheckField("enabled", "Enable GPS synchronization of system clock.", s.gpsSynchronization == 1),
        ChoiceField("port", "GPS is connected to", Names("COM", 16),
                    s.gpsSerialPort.empty() ? "COM1" : s.gpsSerialPort),
        ReadOnlyField("speed", "Communication speed", "Communication speed must be 4800 bps."),
        NumberField("delay", "$GPRMC mean delay is", delay, 9),
        ReadOnlyField("delayNote", "$GPRMC mean delay",
                      "Enter the delay time (mean), from start of a second, to the GPS starts to send the "
                      "$GPRMC sentence."),
        CheckField("pps", "Enable support for PPS signal.", s.gpsUse1ppsSignal == 1),
        ChoiceField("lpt", "PPS signal is connected to pin 10 on", Names("LPT", 4),
                    s.gpsParallelPort.empty() ? "LPT1" : s.gpsParallelPort),
        ChoiceField("discipline", "Clock discipline", {"station", "chrony"},
                    s.gpsClockDiscipline == "chrony" ? "chrony" : "station"),
        NumberField("shmUnit", "chrony SHM unit", std::to_string(s.gpsChronyShmUnit), 3),
        TextField("ppsSource", "PPS source", s.gpsPpsSource.empty() ? "parallel" : s.gpsPpsSource, 259),
        ReadOnlyField("disciplineNote", "Clock discipline",
                      "station: the GPS thread sets the clock itself. chrony: it never sets the clock and hands "
                      "the receiver's time to chrony (shared-memory reference clock: sentences to the unit, pulses "
                      "to the unit after it); the status follows chrony's tracking. PPS source: parallel (pin 10 "
                      "of the LPT port below) or a kernel PPS device such as /dev/pps0."),
        ReadOnlyField("notes", "Notes",
                      "The GPS must send an RMC sentence ($GPRMC, $GNRMC, $GLRMC, $GARMC, $GBRMC or $BDRMC) "
                      "with its time as hhmmss or hhmmss.sss; of several a second, the one on the whole second "
                      "sets the clock. The PPS signal must pull pin 10 from HIGH to LOW "
                      "(TTL) for about 10 us. The parallel port must use a standard IRQ (7 for LPT1, 5 for "
                      "LPT2). The parallel-port interrupts may have to be switched on in the operating system."),
    };
    // Find can only reach these once the fields are in place.
    form.Find("enabled")->group = " Enable/Disable synchronization ";
    form.Find("delay")->labelAfter = "seconds.";
    form.Find("pps")->group = " PPS signal ";
    form.Find("lpt")->group = " PPS signal ";
    form.Find("notes")->group = "Notes";
    for (const char* id : {"discipline", "shmUnit", "disciplineNote"}) form.Find(id)->group = " Clock discipline ";
    form.Find("ppsSource")->group = " PPS signal ";
    form.onChange = EnableFields;
    form.accept = AcceptGps;
    // Sets the flags for the opening values, since no change has yet called the hook.
    EnableFields(form, "");
    return form;
}

// Closed fields are stored too, so switching synchronization off keeps the chosen port, delay and
// PPS source for later.
void ApplyGpsEditorForm(const Form& form, ProgramSettings& s) {
    double delay = s.gpsMeanTimeBeforeGPRMC;
    ParseDouble(form.Value("delay"), delay);
    s.gpsSynchronization = form.Checked("enabled") ? 1 : 0;
    s.gpsSerialPort = form.Value("port");
    s.gpsMeanTimeBeforeGPRMC = delay;
    s.gpsUse1ppsSignal = form.Checked("pps") ? 1 : 0;
    s.gpsParallelPort = form.Value("lpt");
    s.gpsClockDiscipline = form.Value("discipline");
    unsigned long unit = s.gpsChronyShmUnit;
    ParseUnsigned(form.Value("shmUnit"), unit);
    s.gpsChronyShmUnit = static_cast<uint32_t>(unit);
    s.gpsPpsSource = form.Value("ppsSource");
}

bool EditExternalGps() {
    // The form holds its own values, and the settings change only after Ok. A running GPS thread
    // has already copied most of its settings, so they take effect through a restart such as
    // GpsAfterEditor's.
    Form form = GpsEditorForm(Settings());
    if (RunEditor(form) != EditorResult::Ok) return false;
    ApplyGpsEditorForm(form, Settings());
    return true;
}

}  // namespace tremora
