#pragma once
// Plugs the monitors into the system start: the activity monitor after the
// triggers, each channel's saved monitor after its channel. Called by the user
// interface once it has installed its monitor view.
namespace tremora {

void InstallMonitorRole();

}  // namespace tremora
