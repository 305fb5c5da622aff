#pragma once
// "Serial ports": which device each configuration port COM1 ... COM16 opens
// ([SerialPorts] of the settings), chosen among the devices this computer has.
class QWidget;

namespace tremora {

// Shows and edits the mapping; true when it was changed (and written).
bool EditSerialPortMapping(QWidget* owner);

}  // namespace tremora
