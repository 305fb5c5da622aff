#pragma once
// View > Helicorder: today's helicorder of a channel in a window of the
// frame, drawn from its ring buffer by the picture code and drawn again every
// minute (and when the window's size changes).
#include <QMdiSubWindow>
#include <string>

namespace tremora {

class MainWindow;

// The command: a chooser of the channel and the minutes a line, then the window.
void HelicorderCommand(MainWindow* frame);
// Opens (or brings up) the window of a channel, by its directory name
// (Channel01); minutes a line 15, 30 or 60.
QMdiSubWindow* OpenHelicorderWindow(MainWindow* frame, const std::string& channel, int minutesPerLine);
// The window of a channel while it is open (tests).
QMdiSubWindow* HelicorderWindowOf(const std::string& channel);
// Draws every open helicorder again now; true once each has its picture (tests).
void RefreshHelicorders();
bool HelicordersDrawn();

}  // namespace tremora
