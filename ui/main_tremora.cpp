/*
 * Registers three picture commands before handing control to RunTremora; the window hooks live in
 * main until that call returns.
 */
#include "pictures/picture_commands.h"
#include "shell/program.h"
#include "ui/station_window.h"

int main(int argc, char** argv) {
    using namespace tremora;
    AddReadingCommand({"plot", kPlotUsage, RunPlotCommand});
    AddReadingCommand({"helicorder", kHelicorderUsage, RunHelicorderCommand});
    AddReadingCommand({"plot-event", kPlotEventUsage, RunPlotEventCommand});
    StationWindow window = QtStationWindow();
    return RunTremora(argc, argv, &window);
}
