/*
 * Registers the picture commands and the web service first, then gives the arguments and the Qt
 * window to RunTremora, whose result becomes the exit code.
 */
#include "pictures/picture_commands.h"
#include "shell/program.h"
#include "shell/frame.h"
#include "ui/station_window.h"
#include "web/web_service.h"

int main(int argc, char** argv) {
    using namespace tremora;
    AddReadingCommand({"plot", kPlotUsage, RunPlotCommand});
    AddReadingCommand({"helicorder", kHelicorderUsage, RunHelicorderCommand});
    AddReadingCommand({"plot-event", kPlotEventUsage, RunPlotEventCommand});
    AddStationService({"web", [] { StartWebServiceFromSettings({StationStatusJson, StationStatusText}); },
                       StopWebService});
    StationWindow window = QtStationWindow();
    return RunTremora(argc, argv, &window);
}
