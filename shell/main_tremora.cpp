/*
 * Registers the three picture commands before RunTremora parses the arguments, then runs the
 * station program without a window.
 */
#include "pictures/picture_commands.h"
#include "shell/program.h"

int main(int argc, char** argv) {
    using namespace tremora;
    AddReadingCommand({"plot", kPlotUsage, RunPlotCommand});
    AddReadingCommand({"helicorder", kHelicorderUsage, RunHelicorderCommand});
    AddReadingCommand({"plot-event", kPlotEventUsage, RunPlotEventCommand});
    return RunTremora(argc, argv);
}
