/*
 * Shows the administration windows for devices, channels, trigger sets, a simulated event and the
 * program's version, and a progress window for ring-buffer work. The three list windows share
 * ListDialog: each fills it, connects its buttons to operations defined elsewhere, and refreshes
 * lines and button states afterwards. Operations that may need the user interface while they run
 * go through RunBesideUi, with widget values read before the call. The progress window is fed from
 * another thread by queued calls, so its widgets are touched only on the interface thread.
 */
#include "ui/admin_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "channels/channel_admin.h"
#include "core/eventlog.h"
#include "core/messagebox.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "devices/framework/device_admin.h"
#include "devices/framework/device_table.h"
#include "ringbuffer/progress.h"
#include "ringbuffer/ring_rebuild.h"
#include "trigger/manual_event.h"
#include "trigger/triggerset_editor.h"
#include "ui/dialogs.h"
#include "ui/ui_thread.h"

namespace tremora {
namespace {

// The parent widget owns the button, and buttons stand in the column in the order of the calls.
// The id becomes the object name, by which Qt can find the widget.
QPushButton* Button(QWidget* parent, QVBoxLayout* column, const char* text, const char* id) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(id);
    column->addWidget(button);
    return button;
}

// A dialog with a titled list on the left and a column of buttons on the right.
struct ListDialog {
    // The dialog is a plain member and goes away with this struct. The list and the layouts belong
    // to it through Qt's parent chain, so the two pointers are valid only as long as the struct
    // lives and must not be deleted.
    QDialog dialog;
    QListWidget* list;
    QVBoxLayout* buttons;

    ListDialog(QWidget* owner, const char* title, const char* listCaption) : dialog(owner) {
        dialog.setWindowTitle(QString::fromUtf8(title));
        dialog.setObjectName("admin");
        auto* row = new QHBoxLayout(&dialog);
        auto* group = new QGroupBox(QString::fromUtf8(listCaption), &dialog);
        auto* inside = new QVBoxLayout(group);
        list = new QListWidget(group);
        list->setObjectName("list");
        inside->addWidget(list);
        row->addWidget(group, 1);
        buttons = new QVBoxLayout;
        row->addLayout(buttons);
        row->setSizeConstraint(QLayout::SetMinimumSize);
        // Room for the longest names (a serial device's "model at port") and the whole title.
        list->setMinimumSize(list->fontMetrics().averageCharWidth() * 44, list->fontMetrics().height() * 10);
        dialog.setMinimumWidth(dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) +
                               dialog.fontMetrics().averageCharWidth() * 16);
    }
    // The row is taken by value, so it still holds the wanted selection if a row signal changes
    // the caller's variable during the refill. A row out of range, such as -1 for an empty list,
    // selects nothing.
    void Fill(const std::vector<std::string>& lines, int selected) {
        list->clear();
        for (const std::string& line : lines) list->addItem(QString::fromStdString(line));
        if (selected >= 0 && selected < list->count()) list->setCurrentRow(selected);
    }
};

}  // namespace

// The handlers capture local variables by reference. That holds because exec returns only when the
// window is closed, and the connections end with the dialog.
void AdministerDevicesDialog(QWidget* owner) {
    ListDialog d(owner, " Administer devices", "Configured devices");
    QPushButton* add = Button(&d.dialog, d.buttons, "Add", "add");
    QPushButton* remove = Button(&d.dialog, d.buttons, "Remove", "remove");
    QPushButton* modify = Button(&d.dialog, d.buttons, "Modify", "modify");
    QPushButton* info = Button(&d.dialog, d.buttons, "Device info", "info");
    d.buttons->addStretch();
    QPushButton* close = Button(&d.dialog, d.buttons, "Close", "close");
    // Selects by name because positions may shift after a change. An empty or unknown name falls
    // back to the first row, which Fill ignores when there are no devices.
    auto refill = [&](const std::string& selectedName = std::string()) {
        const std::vector<std::string> names = ConfiguredDeviceNames();
        int row = 0;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == selectedName) row = static_cast<int>(i);
        d.Fill(names, row);
        remove->setEnabled(Devices().count > 0);
        modify->setEnabled(Devices().count > 0);
        info->setEnabled(Devices().count > 0);
    };
    // Gives an empty name when no row is current, so the handlers need no null check of their own.
    auto selected = [&] { return d.list->currentItem() ? d.list->currentItem()->text().toStdString() : std::string(); };
    refill();
    QObject::connect(add, &QPushButton::clicked, &d.dialog, [&] {
        // The new device's thread asks for its editor while this waits for it.
        bool added = false;
        RunBesideUi([&] { added = AdministerAddDevice(); });
        if (added) refill();
    });
    QObject::connect(remove, &QPushButton::clicked, &d.dialog, [&] {
        if (AdministerRemoveDevice(selected())) refill();
    });
    // The device's own editor on its stored record; a renamed device keeps its channels.
    auto modifySelected = [&] {
        // The name is read here, on the interface thread, because Qt widgets must not be used from
        // any other. The results can be tested right after RunBesideUi since it returns when the
        // work is done.
        const std::string name = selected();
        std::string renamed;
        bool modified = false;
        RunBesideUi([&] { modified = AdministerModifyDevice(name, &renamed); });
        if (!modified) return;
        // Channels are bound again only when the device reports a new name that differs from the
        // old one. If that fails, the device keeps its new name, the user is told, and the list is
        // still refilled.
        if (!renamed.empty() && renamed != name && !RebindChannels(name, renamed))
            ShowMessageBox("The channels of '" + name + "' could not all be bound to '" + renamed + "'.",
                           "Tremora message", Buttons::Ok, Icon::Stop);
        refill(renamed.empty() ? name : renamed);
    };
    QObject::connect(modify, &QPushButton::clicked, &d.dialog, modifySelected);
    QObject::connect(d.list, &QListWidget::itemDoubleClicked, &d.dialog, modifySelected);
    QObject::connect(info, &QPushButton::clicked, &d.dialog, [&] {
        // Must outlive the form, because the "More info" action holds a reference to it.
        DeviceInformation information;
        bool opened = false;
        std::string name = selected();
        RunBesideUi([&] { opened = OpenDeviceInformation(name, information); });
        // Nothing was opened, so the handler leaves without the closing call below.
        if (!opened) {
            SystemBeep();
            return;
        }
        Form form = DeviceInformationForm(information);
        form.acceptText = "Close";
        form.cancelText = "";
        form.actions.push_back({"more", "More info ...", [&information](Form&) { MoreDeviceInformation(information); }});
        RunEditor(form);
        // Closes what was opened above, after the form has ended and its action can no longer use
        // the information.
        RunBesideUi([&] { CloseDeviceInformation(information); });
    });
    QObject::connect(close, &QPushButton::clicked, &d.dialog, &QDialog::accept);
    d.dialog.exec();
}

void AdministerChannelsDialog(QWidget* owner) {
    ListDialog d(owner, " Administer channels", "Configured channels");
    QPushButton* add = Button(&d.dialog, d.buttons, "Add", "add");
    QPushButton* remove = Button(&d.dialog, d.buttons, "Remove", "remove");
    QPushButton* modify = Button(&d.dialog, d.buttons, "Modify", "modify");
    QPushButton* rebuild = Button(&d.dialog, d.buttons, "Rebuild RB", "rebuild");
    d.buttons->addStretch();
    QPushButton* close = Button(&d.dialog, d.buttons, "Close", "close");
    auto refill = [&](int selected) {
        std::vector<std::string> names = ConfiguredChannelNames();
        // Holds the selection within the new list: after the last of four channels is removed, row
        // 3 becomes row 2. With no channels the result is -1, which selects nothing.
        d.Fill(names, std::min<int>(selected, static_cast<int>(names.size()) - 1));
        // The button states are worked out anew at each refill, since they depend on whether the
        // system is running as well as on the number of channels.
        ChannelAdminButtons b = AdminButtons(IsSystemRunning(), names.size());
        add->setEnabled(b.add);
        remove->setEnabled(b.remove);
        modify->setEnabled(b.modify);
        rebuild->setEnabled(b.rebuild);
    };
    // currentRow is -1 without a selection, which would become a huge index as size_t; it is
    // raised to 0 first.
    auto row = [&] { return static_cast<size_t>(std::max(0, d.list->currentRow())); };
    refill(0);
    // Each operation may wait for a channel's or a ring buffer's thread, which
    // in turn asks for the ring-buffer editor: they run beside the window.
    auto operate = [&](const std::function<void()>& operation) {
        // The row is remembered before the operation and selected again afterwards. The refill
        // happens whatever the result was, because the operations' results are not passed on here.
        int selected = d.list->currentRow();
        RunBesideUi(operation);
        refill(std::max(0, selected));
    };
    QObject::connect(add, &QPushButton::clicked, &d.dialog, [&] { operate([] { AddChannel(); }); });
    QObject::connect(remove, &QPushButton::clicked, &d.dialog, [&] {
        // The index is read on the interface thread and copied into the operation, so the work
        // beside the window does not touch the list widget.
        size_t index = row();
        operate([index] { RemoveChannel(index); });
    });
    QObject::connect(modify, &QPushButton::clicked, &d.dialog, [&] {
        size_t index = row();
        operate([index] { ModifyChannel(index); });
    });
    QObject::connect(rebuild, &QPushButton::clicked, &d.dialog, [&] {
        size_t index = row();
        operate([index] { RebuildRingBuffer(index); });
    });
    QObject::connect(close, &QPushButton::clicked, &d.dialog, &QDialog::accept);
    d.dialog.exec();
}

void TriggerSetsDialog(QWidget* owner) {
    ListDialog d(owner, " Configure trigger sets", " Configured trigger sets ");
    QPushButton* add = Button(&d.dialog, d.buttons, "Add", "add");
    QPushButton* remove = Button(&d.dialog, d.buttons, "Remove", "remove");
    QPushButton* modify = Button(&d.dialog, d.buttons, "Modify", "modify");
    d.buttons->addStretch();
    QPushButton* close = Button(&d.dialog, d.buttons, "Close", "close");
    // This state is shared by all handlers below: the row signal writes the selection, the
    // operations change the rest, and show copies it back to the widgets.
    TriggerSetList sets;
    OpenTriggerSetList(sets);
    auto show = [&] {
        d.Fill(sets.lines, sets.selected);
        add->setEnabled(sets.addEnabled);
        remove->setEnabled(sets.removeEnabled);
        modify->setEnabled(sets.modifyEnabled);
    };
    show();
    // Connected after the first show, so filling the window for the first time does not write to
    // sets.selected. From here on the operations act on the row the user picked, or on -1 when
    // none is current.
    QObject::connect(d.list, &QListWidget::currentRowChanged, &d.dialog, [&](int r) { sets.selected = r; });
    QObject::connect(add, &QPushButton::clicked, &d.dialog, [&] {
        // The outcome is not needed: messages have been shown by the operation, and show displays
        // whatever state the list is in after success, refusal or cancelling.
        TriggerSetListAdd(sets);
        show();
    });
    QObject::connect(remove, &QPushButton::clicked, &d.dialog, [&] {
        TriggerSetListRemove(sets);
        show();
    });
    QObject::connect(modify, &QPushButton::clicked, &d.dialog, [&] {
        TriggerSetListModify(sets);
        show();
    });
    QObject::connect(close, &QPushButton::clicked, &d.dialog, &QDialog::accept);
    d.dialog.exec();
}

void SimulateEventDialog(QWidget* owner) {
    QDialog dialog(owner);
    dialog.setWindowTitle(" Simulate event");
    dialog.setObjectName("simulate");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Press 'Start' to mark the start of the event.\nPress the button again to mark the "
                                 "stop of\nthe event, and create the event file.",
                                 &dialog));
    auto* eventLabel = new QLabel("Event file directory:", &dialog);
    auto* eventDir = new QLineEdit(&dialog);
    eventDir->setObjectName("eventDir");
    eventDir->setMaxLength(static_cast<int>(kManualEventDirChars));
    auto* sfileLabel = new QLabel("S-file directory:", &dialog);
    auto* sfileDir = new QLineEdit(&dialog);
    sfileDir->setObjectName("sfileDir");
    sfileDir->setMaxLength(static_cast<int>(kManualEventDirChars));
    // The casts give the braces one common element type; without them the loop cannot deduce what
    // it runs over.
    for (QWidget* w : {static_cast<QWidget*>(eventLabel), static_cast<QWidget*>(eventDir),
                       static_cast<QWidget*>(sfileLabel), static_cast<QWidget*>(sfileDir)})
        layout->addWidget(w);
    auto* row = new QHBoxLayout;
    auto* start = new QPushButton("START", &dialog);
    start->setObjectName("start");
    start->setDefault(true);
    auto* close = new QPushButton("Close", &dialog);
    close->setObjectName("close");
    row->addWidget(start);
    row->addStretch();
    row->addWidget(close);
    layout->addLayout(row);

    std::string eventText, sfileText;
    // Fills both texts before they go into the edits. CloseManualEvent takes them back at the end,
    // so the two calls belong together.
    OpenManualEvent(eventText, sfileText);
    eventDir->setText(QString::fromStdString(eventText));
    sfileDir->setText(QString::fromStdString(sfileText));
    QObject::connect(start, &QPushButton::clicked, &dialog, [&] {
        // One button serves for start and stop. Which one a press means is asked from the
        // recording state each time, not read from the button's text.
        if (!ManualEventRecording()) {
            // On refusal the button still says START and both edits stay open, with the cursor put
            // into the event directory.
            if (!ManualEventStart(eventDir->text().toStdString(), sfileDir->text().toStdString())) {
                eventDir->setFocus();
                return;
            }
            start->setText("STOP");
            // The directories were handed over at the start, so they are locked until the
            // recording has stopped.
            eventDir->setEnabled(false);
            sfileDir->setEnabled(false);
            return;
        }
        start->setText("START");
        // The dialog takes nothing while the writer reads the event request.
        dialog.setEnabled(false);
        // Qt keeps override cursors on a stack, so this call needs exactly one restore, made once
        // the stop has finished.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        RunBesideUi([] { ManualEventStop(); });
        QApplication::restoreOverrideCursor();
        dialog.setEnabled(true);
        eventDir->setEnabled(true);
        sfileDir->setEnabled(true);
    });
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.exec();
    // Runs however the window was closed. The edits can still be read because the dialog is a
    // local variable that exists until the function returns.
    CloseManualEvent(eventDir->text().toStdString(), sfileDir->text().toStdString());
}

void AboutDialog(QWidget* owner) {
    QDialog dialog(owner);
    dialog.setWindowTitle(" About Tremora");
    dialog.setObjectName("about");
    auto* layout = new QHBoxLayout(&dialog);
    // The picture: a seismogram with one event.
    QPixmap picture(96, 64);
    picture.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // label takes it.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x00, 0x33, 0x99), 1.2));
        QPointF last(0, 32);
        for (int x = 1; x < 96; ++x) {
            // The trace is nearly flat at 0.05, jumps to 0.975 at x = 31 and then dies away
            // towards x = 70.
            double burst = x > 30 && x < 70 ? (70 - x) / 40.0 : 0.05;
            // The remainder runs from 0 to 12, so the last factor lies between -1 and 1 and the
            // line stays within 26 pixels of the middle. For x = 31 the remainder is 10, which
            // gives 32 + 26 * 0.975 * 4 / 6 = 48.9. No random numbers are used, so the picture is
            // the same each time.
            double y = 32 + 26 * burst * ((x * 7919 % 13) - 6) / 6.0;
            p.drawLine(last, QPointF(x, y));
            last = QPointF(x, y);
        }
    }
    auto* image = new QLabel(&dialog);
    image->setPixmap(picture);
    layout->addWidget(image);
    auto* column = new QVBoxLayout;
    column->addWidget(new QLabel("Tremora", &dialog));
    column->addWidget(new QLabel(QString("Ver:  ") + TREMORA_VERSION, &dialog));
    auto* ok = new QPushButton("OK", &dialog);
    ok->setObjectName("ok");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    column->addWidget(ok);
    layout->addLayout(column);
    dialog.exec();
}

namespace {

// The window of one creation; the ring buffer's thread posts its steps here.
struct ProgressWindow {
    // QPointer turns null by itself when the dialog is destroyed, for instance together with its
    // owner. The two plain pointers do not, so they may be used only while dialog is not null.
    QPointer<QDialog> dialog;
    QLabel* lines = nullptr;
    QProgressBar* bar = nullptr;
};

// There is one window for the whole program, made on first use. It has no lock, so it must be used
// on the interface thread only.
ProgressWindow& TheProgressWindow() {
    static ProgressWindow window;
    return window;
}

// Carries one progress message over to the window and must run on the interface thread, as
// InstallProgressWindow arranges.
void ShowProgress(uint32_t message, const ProgressRecord& record) {
    ProgressWindow& w = TheProgressWindow();
    auto text = [&record] {
        return QString::fromUtf8(record.line1) + "\n" + QString::fromUtf8(record.line2) + "\n" +
               QString::fromUtf8(record.line3);
    };
    // Opening and resetting share one path: an existing window is reused with new title, texts and
    // range, and a missing one is built first.
    if (message == kProgressOpen || message == TM_PROGRESS_RESET) {
        if (!w.dialog) {
            w.dialog = new QDialog(DialogOwner());
            w.dialog->setObjectName("progress");
            auto* layout = new QVBoxLayout(w.dialog);
            w.lines = new QLabel(w.dialog);
            w.bar = new QProgressBar(w.dialog);
            w.bar->setObjectName("bar");
            layout->addWidget(w.lines);
            layout->addWidget(w.bar);
            w.dialog->resize(360, 120);
        }
        w.dialog->setWindowTitle(QString::fromUtf8(record.title));
        w.lines->setText(text());
        // A range of 0 makes Qt show a busy bar without a percentage.
        w.bar->setRange(0, record.range);
        w.bar->setValue(0);
        // show returns at once, unlike exec, so the queued steps that follow can be handled.
        w.dialog->show();
        return;
    }
    // Steps that arrive after the window was closed or destroyed are dropped; only an open or
    // reset brings it back.
    if (!w.dialog) return;
    switch (message) {
        // A step below 1 counts as 1. The sum is held at the maximum because QProgressBar ignores
        // larger values: at 98 of 100, a step of 5 gives 100 instead of leaving the bar at 98.
        case TM_PROGRESS_STEP: w.bar->setValue(std::min(w.bar->maximum(), w.bar->value() + std::max<int>(1, record.step))); break;
        case TM_PROGRESS_TEXT: w.lines->setText(text()); break;
        case TM_PROGRESS_CLOSE:
            // The dialog is deleted later, from the event loop, but the pointer is cleared at
            // once. An open that follows directly then builds a new window and does not revive the
            // one about to go.
            w.dialog->deleteLater();
            w.dialog = nullptr;
            break;
        default: break;
    }
}

}  // namespace

void InstallProgressWindow() {
    SetProgressDisplay([](uint32_t message, const ProgressRecord& record) {
        // The queued call runs after this function may have returned, when the caller's record can
        // be changed or gone, so it takes a copy with it.
        ProgressRecord copy = record;
        // Never waits: the creating thread goes on with its files.
        QMetaObject::invokeMethod(qApp, [message, copy] { ShowProgress(message, copy); }, Qt::QueuedConnection);
    });
}

}  // namespace tremora
