/*
 * Reads or changes the GPS settings from the command line by driving the editor's own form, so
 * that both ways share one check. Assignments go into the form, then through its accept check,
 * then into the settings in memory and last into the file.
 */
#include "timesync/gps_cli.h"

#include <cstdio>

#include "core/forms.h"
#include "core/settings.h"
#include "timesync/gps_form.h"

namespace tremora {

int ConfigGps(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::printf("%s", DescribeForm(GpsEditorForm(Settings())).c_str());
        return 0;
    }
    int status = 0;
    // The runner writes status through a reference into this call, so it must be taken out again
    // before the function returns.
    SetEditorRunner([&](Form& form) {
        std::string error;
        if (!ApplyAssignments(form, args, error)) {
            std::fprintf(stderr, "tremora config: %s\n", error.c_str());
            status = 2;
            return EditorResult::Cancelled;
        }
        FormRefusal refusal;
        if (!form.Accept(refusal)) {
            std::fprintf(stderr, "%s: %s\n%s", refusal.caption.c_str(), refusal.message.c_str(),
                         RefusedFieldLine(form, refusal).c_str());
            status = 1;
            return EditorResult::Cancelled;
        }
        return EditorResult::Ok;
    });
    bool edited = EditExternalGps();
    SetEditorRunner(nullptr);
    if (!edited) return status != 0 ? status : 1;
    if (!WriteSettings()) {
        std::fprintf(stderr, "tremora config: unable to write the settings file %s\n", SettingsPath().c_str());
        return 1;
    }
    std::printf("%s", DescribeForm(GpsEditorForm(Settings())).c_str());
    return 0;
}

}  // namespace tremora
