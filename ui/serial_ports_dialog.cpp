/*
 * Lets the user assign a device to each configuration port in a modal dialog and stores what
 * changed. The present assignments fill one editable box per port. Nothing is written until the
 * dialog is accepted; then each box is compared with the stored map, and just the differences are
 * applied and logged. The settings file is written once at the end, and the result tells the
 * caller whether anything changed.
 */
#include "ui/serial_ports_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "core/eventlog.h"
#include "core/settings.h"
#include "platform/serial.h"

namespace tremora {

constexpr int kMappedPorts = 16;

bool EditSerialPortMapping(QWidget* owner) {
    QDialog dialog(owner);
    dialog.setWindowTitle(" Serial ports");
    dialog.setObjectName("serialPorts");
    auto* outer = new QVBoxLayout(&dialog);
    outer->setSizeConstraint(QLayout::SetMinimumSize);
    outer->addWidget(new QLabel("The device each port opens. Empty: the port's own (COM1 is /dev/ttyS0).", &dialog));
    auto* grid = new QGridLayout;
    outer->addLayout(grid);
    const std::vector<std::string> devices = ListSerialDevices();
    std::vector<QComboBox*> combos;
    for (int n = 1; n <= kMappedPorts; ++n) {
        const std::string port = "COM" + std::to_string(n);
        auto* combo = new QComboBox(&dialog);
        combo->setObjectName(QString::fromStdString(port));
        // Editable, so a device that is not plugged in now can still be typed or kept; NoInsert
        // keeps typed text out of the list.
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMaxVisibleItems(12);
        combo->setStyleSheet("QComboBox { combobox-popup: 0; }");
        combo->addItem(QString());
        for (const std::string& d : devices) combo->addItem(QString::fromStdString(d));
        auto mapped = Settings().serialPorts.find(port);
        // Set as text and not as a list choice: a stored device missing from the list still shows
        // and survives an OK.
        combo->setEditText(mapped == Settings().serialPorts.end() ? QString() : QString::fromStdString(mapped->second));
        combo->setMinimumWidth(combo->fontMetrics().averageCharWidth() * 48);
        auto* label = new QLabel(QString::fromStdString(port + ":"), &dialog);
        label->setBuddy(combo);
        grid->addWidget(label, n - 1, 0);
        grid->addWidget(combo, n - 1, 1);
        combos.push_back(combo);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("accept");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancel");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    outer->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    bool changed = false;
    for (int n = 1; n <= kMappedPorts; ++n) {
        const std::string port = "COM" + std::to_string(n);
        // Row n sits at index n - 1, so COM3 is combos[2]. Blanks around the text are dropped, and
        // a box of blanks counts as empty.
        const std::string device = combos[n - 1]->currentText().trimmed().toStdString();
        auto& map = Settings().serialPorts;
        auto it = map.find(port);
        const std::string before = it == map.end() ? "" : it->second;
        if (device == before) continue;
        // An empty box removes the entry instead of storing an empty path, so "no entry" stays the
        // one form of "the port's own device".
        if (device.empty()) map.erase(port);
        else map[port] = device;
        LogPost("Tremora: Serial port " + port + " is now " + (device.empty() ? SerialDevicePath(port) : device) + ".",
                kLogInformation);
        changed = true;
    }
    if (changed) WriteSettings();
    return changed;
}

}  // namespace tremora
