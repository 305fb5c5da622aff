#pragma once
// Suspend and session end: while the system runs the station holds a sleep
// inhibitor of the login manager; a suspend that happens anyway stops the
// system first; the end of the desktop session asks the user.
namespace tremora {

void StartPowerWatch();
void StopPowerWatch();

}  // namespace tremora
