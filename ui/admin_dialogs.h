#pragma once
// The administration windows and the other dialogs of the frame's commands.
// Each binds its buttons to the operations of its subsystem; every editor and
// message box inside runs through the form dialog and the message boxes.
class QWidget;

namespace tremora {

void AdministerDevicesDialog(QWidget* owner);
void AdministerChannelsDialog(QWidget* owner);
void TriggerSetsDialog(QWidget* owner);
void SimulateEventDialog(QWidget* owner);
void AboutDialog(QWidget* owner);
// Shows ring creation in a progress window with a real progress bar.
void InstallProgressWindow();

}  // namespace tremora
