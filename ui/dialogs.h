#pragma once
// The dialogs of the station: message boxes, the generic form dialog that
// renders any editor of the core, and the owner that modal dialogs take.
#include <QWidget>

#include "core/forms.h"
#include "core/messagebox.h"

namespace tremora {

// The window that owns modal dialogs: the active modal dialog, else the
// frame, else none (the start-up check runs before the frame exists).
QWidget* DialogOwner();
void SetDialogOwner(QWidget* frame);

// The handler of ShowMessageBox and the runner of RunEditor; both may be
// called from any thread.
int ShowQtMessageBox(const MessageBoxRequest& request);
EditorResult RunFormDialog(Form& form);
// Installs both, and the sounds.
void InstallDialogs();

}  // namespace tremora
