#pragma once
// The user-interface thread: Qt's main thread, which is also a message thread
// of the station. Dialogs asked for from other threads run here while the
// asking thread waits; work that waits on other threads runs beside it.
#include <functional>

namespace tremora {

bool OnUiThread();
// From any thread: runs the function on the user-interface thread and returns
// when it has run (at once when called there).
void RunOnUiThread(const std::function<void()>& function);
// On the user-interface thread: runs the function on a message thread of its
// own and keeps handling events (and the dialogs that thread asks for) until
// it has ended. A device's editor asked for by "Add new device" runs so.
void RunBesideUi(const std::function<void()>& function);
// True while RunBesideUi waits: commands are not taken then.
bool UiBusy();

}  // namespace tremora
