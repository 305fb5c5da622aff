/*
 * Shows forms and message boxes as Qt dialogs and registers both with the rest of the program as
 * its message box handler and editor runner. A form becomes a dialog with one widget per field. A
 * user's edit is written to the form, and the widgets are then filled again from the form, so the
 * form stays the one source of values. Calls from other threads are passed to the user-interface
 * thread and hand their answer back. New windows take the active modal window as owner, or else
 * the registered frame, so the frame should be set and the handlers installed before dialogs are
 * asked for.
 */
#include "ui/dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <map>
#include <set>

#include "core/eventlog.h"
#include "core/settings.h"
#include "platform/serial.h"
#include "ui/serial_ports_dialog.h"
#include "ui/ui_thread.h"

namespace tremora {
namespace {

// Does not own the frame. The pointer turns null by itself when the frame is destroyed, and later
// dialogs then open without an owner.
QPointer<QWidget> g_frame;

// The return after the switch catches a value outside the enumeration and shows no icon.
QMessageBox::Icon ToQtIcon(Icon icon) {
    switch (icon) {
        case Icon::None: return QMessageBox::NoIcon;
        case Icon::Information: return QMessageBox::Information;
        case Icon::Exclamation: return QMessageBox::Warning;
        case Icon::Question: return QMessageBox::Question;
        case Icon::Stop: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// Pairs a Qt button with the answer it stands for, so the same table both builds the box and
// translates the click.
struct ButtonAnswer {
    QMessageBox::StandardButton button;
    Answer answer;
};

// The order matters: the last entry is the answer when a box closes without one of its buttons.
// Closing a YesNo box that way gives No, and a YesNoCancel box gives Cancel, so keep the most
// harmless choice at the end.
std::vector<ButtonAnswer> ButtonsOf(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: return {{QMessageBox::Ok, kAnswerOk}};
        case Buttons::OkCancel: return {{QMessageBox::Ok, kAnswerOk}, {QMessageBox::Cancel, kAnswerCancel}};
        case Buttons::YesNo: return {{QMessageBox::Yes, kAnswerYes}, {QMessageBox::No, kAnswerNo}};
        case Buttons::YesNoCancel:
            return {{QMessageBox::Yes, kAnswerYes}, {QMessageBox::No, kAnswerNo}, {QMessageBox::Cancel, kAnswerCancel}};
        case Buttons::RetryCancel: return {{QMessageBox::Retry, kAnswerRetry}, {QMessageBox::Cancel, kAnswerCancel}};
    }
    return {{QMessageBox::Ok, kAnswerOk}};
}

// True when each choice is "COM" followed by digits alone. "COM1" and "COM12" pass, while "COM"
// and "COM1x" fail, and one such entry turns the whole list into an ordinary one. An empty list is
// no port list.
bool IsPortList(const FormField& field) {
    if (field.choices.empty()) return false;
    for (const std::string& c : field.choices)
        if (c.size() < 4 || c.compare(0, 3, "COM") != 0 || c.find_first_not_of("0123456789", 3) != std::string::npos)
            return false;
    return true;
}

// Long lists of numbers take typing as well as choosing.
bool IsLongNumberList(const FormField& field) {
    // With 24 choices or fewer the list stays a plain one to choose from; from 25 on, numbers can
    // be typed too.
    if (field.choices.size() <= 24) return false;
    unsigned long n;
    for (const std::string& c : field.choices)
        if (!ParseUnsigned(c, n)) return false;
    return true;
}

// Selects which file chooser the Browse button opens; None means the field gets no such button.
enum class PathKind { None, Directory, File };

// Reads the kind from the wording of the label and the group, so rewording either can add or
// remove the Browse button. "directory" is tested first and wins over "full path" when both occur.
// Fields with choices are left out because they become lists, not line edits.
PathKind PathKindOf(const FormField& field) {
    if (field.kind != FieldKind::Text || !field.choices.empty()) return PathKind::None;
    const QString words = QString::fromStdString(field.label + " " + field.group).toLower();
    if (words.contains("directory")) return PathKind::Directory;
    if (words.contains("full path")) return PathKind::File;
    return PathKind::None;
}

// Display text only. The bare port name travels as the item's data, because this text changes with
// the mapping and cannot be compared with the form's value.
QString PortText(const std::string& port) {
    return QString::fromStdString(port) + "  (" + QString::fromStdString(SerialDevicePath(port)) + ")";
}

// The texts of the dialog keep to the desktop's font: widths in characters of it.
int Chars(const QWidget* w, int n) { return w->fontMetrics().averageCharWidth() * n; }

// The dialog of one form. Every change goes into the form first; the widgets
// then show what the form's rules made of it.
class FormDialog : public QDialog {
public:
    // Keeps a reference to the form, which must outlive the dialog and keep its fields and actions
    // while the dialog is open: the handlers find them again by id or index.
    FormDialog(Form& form, QWidget* owner) : QDialog(owner), form_(form) {
        setWindowTitle(QString::fromStdString(form.title));
        setObjectName("form");
        auto* outer = new QVBoxLayout(this);
        auto* body = new QWidget;
        auto* fields = new QVBoxLayout(body);
        fields->setContentsMargins(0, 0, 0, 0);
        // A group that comes again holds its fields in the box it opened.
        std::map<QString, QGridLayout*> groups;
        // The grid that takes fields without a group. Fields with the groups "", "", "A", "", "A"
        // give one plain box with two rows, then box A, then a new plain box; the last field goes
        // back into box A.
        QGridLayout* plain = nullptr;
        QString currentGroup;
        bool first = true;
        for (FormField& field : form_.fields) {
            QString group = QString::fromStdString(field.group);
            QGridLayout* grid = nullptr;
            if (group.isEmpty()) {
                if (first || !currentGroup.isEmpty() || !plain) {
                    auto* box = new QWidget(body);
                    plain = new QGridLayout(box);
                    plain->setContentsMargins(0, 0, 0, 0);
                    plain->setColumnStretch(1, 1);
                    fields->addWidget(box);
                }
                grid = plain;
            } else if (groups.count(group)) {
                grid = groups[group];
            } else {
                auto* box = new QGroupBox(group.trimmed(), body);
                grid = new QGridLayout(box);
                grid->setColumnStretch(1, 1);
                groups[group] = grid;
                fields->addWidget(box);
                // Ends the current plain box, so that later fields without a group appear below
                // this group box and not above it.
                plain = nullptr;
            }
            currentGroup = group;
            first = false;
            AddRow(*grid, field);
        }
        auto* buttons = new QDialogButtonBox(this);
        bool actionIsDefault = false;
        for (size_t i = 0; i < form_.actions.size(); ++i) {
            QPushButton* button =
                buttons->addButton(QString::fromStdString(form_.actions[i].text), QDialogButtonBox::ActionRole);
            button->setObjectName(QString::fromStdString(form_.actions[i].id));
            if (form_.actions[i].isDefault) {
                button->setDefault(true);
                actionIsDefault = true;
            }
            // Captures the index, not the action. An action leaves the dialog open and may have
            // changed fields of the form, so the widgets are filled again afterwards.
            connect(button, &QPushButton::clicked, this, [this, i] {
                if (form_.actions[i].run) form_.actions[i].run(form_);
                Refresh();
            });
        }
        QPushButton* accept = buttons->addButton(QString::fromStdString(form_.acceptText), QDialogButtonBox::AcceptRole);
        accept->setObjectName("accept");
        // When an action is the default, auto-default has to go off as well: Qt turns it on for
        // buttons in a dialog, and the accept button could otherwise take over the Enter key when
        // it gets the focus.
        accept->setDefault(!actionIsDefault);
        accept->setAutoDefault(!actionIsDefault);
        // Goes through the form's check first; connecting straight to accept() would close the
        // dialog with values the form refuses.
        connect(accept, &QPushButton::clicked, this, [this] { TryAccept(); });
        if (!form_.cancelText.empty()) {
            QPushButton* cancel =
                buttons->addButton(QString::fromStdString(form_.cancelText), QDialogButtonBox::RejectRole);
            cancel->setObjectName("cancel");
            connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        }
        outer->addWidget(buttons);
        // Must come after the rows exist and before the body is measured, since label texts, and
        // with them the wrapped heights, are set here.
        Refresh();
        PlaceBody(outer, body, buttons->sizeHint().height());
    }

protected:
    // Never smaller than its contents, wrapped texts at their height included:
    // nothing is cut at any font size; the title bar shows the whole title
    // beside its buttons. Measured once the widgets are polished.
    void showEvent(QShowEvent* event) override {
        // The width set in PlaceBody was measured before the fonts and styles were final, so it is
        // taken again here. Horizontal scrolling is off, and a narrower area would cut the fields.
        if (scroll_) {
            const QWidget* body = scroll_->widget();
            scroll_->setMinimumWidth(body->minimumSizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width() + 4);
        }
        layout()->activate();
        // The 16 extra characters leave space for the title bar's buttons next to the title.
        const int width =
            std::max(minimumSizeHint().width(), fontMetrics().horizontalAdvance(windowTitle()) + Chars(this, 16));
        const int height = std::max(minimumSizeHint().height(), hasHeightForWidth() ? heightForWidth(width) : 0);
        setMinimumSize(width, height);
        // Only enlarges: a size already larger than the minimum is kept.
        resize(std::max(width, this->width()), std::max(height, this->height()));
        QDialog::showEvent(event);
    }

public:

    // Escape or a close from outside: Cancel, or where there is none the
    // button that closes when its check passes; the dialog goes either way.
    void reject() override {
        // The refusal is dropped without a message, because the user is leaving and there is no
        // field to go back to. If the check passes, the dialog counts as accepted, and the caller
        // gets Ok although no button was pressed.
        FormRefusal refusal;
        if (form_.cancelText.empty() && form_.Accept(refusal)) accept();
        else QDialog::reject();
    }

private:
    // A form taller than the screen scrolls between its title and its buttons.
    void PlaceBody(QVBoxLayout* outer, QWidget* body, int buttonsHeight) {
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        // Nine tenths of the usable screen height, less the buttons and three lines of text. With
        // 1000 pixels, buttons of 40 and lines of 20, that is 900 - 40 - 60 = 800. Without a
        // screen, a height of 768 is assumed.
        const int room = (screen ? screen->availableGeometry().height() : 768) * 9 / 10 - buttonsHeight -
                         fontMetrics().lineSpacing() * 3;
        const int width = body->minimumSizeHint().width();
        // Wrapped texts are tallest at the narrowest width, so measuring at the minimum width
        // gives the height to plan for.
        const int height = body->hasHeightForWidth() ? body->heightForWidth(width) : body->minimumSizeHint().height();
        if (height <= room) {
            // Position 0 puts the body above the buttons, which are already in the layout.
            outer->insertWidget(0, body);
            return;
        }
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName("fields");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->setWidget(body);
        // Adds the scroll bar's width so that it does not cover the fields, and keeps at least 100
        // pixels of height even when the buttons leave less.
        scroll->setMinimumSize(width + scroll->verticalScrollBar()->sizeHint().width() + 4, std::max(room, 100));
        outer->insertWidget(0, scroll);
        scroll_ = scroll;
    }

    // Builds the widget of one field, connects it to the form and enters it in the maps by id.
    // Values are not filled in here; Refresh does that once the rows exist.
    void AddRow(QGridLayout& grid, FormField& field) {
        // A new grid already reports one row, so the first field lands in row 1 and later ones go
        // below it.
        int row = grid.rowCount();
        // A copy for the handlers, which outlive this call and look the field up in the form by
        // it.
        const std::string id = field.id;
        QString label = QString::fromStdString(field.label).trimmed();
        QWidget* widget = nullptr;
        QWidget* beside = nullptr;  // a Browse or Ports button after the field
        switch (field.kind) {
            case FieldKind::Check: {
                auto* box = new QCheckBox(label, this);
                connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
                    // The change goes first: the form's rules may enable the field that is to get
                    // the focus, and a disabled widget cannot take it.
                    Changed(id, on ? "1" : "0");
                    const FormField* f = form_.Find(id);
                    if (on && f && !f->focusOnCheck.empty()) FocusField(f->focusOnCheck);
                });
                widget = box;
                // Spans the four columns that other rows use for caption, widget, side button and
                // trailing label.
                grid.addWidget(box, row, 0, 1, 4);
                break;
            }
            case FieldKind::Choice: {
                auto* combo = new QComboBox(this);
                // A list that drops down over the whole screen is no list: a few lines that scroll.
                combo->setMaxVisibleItems(12);
                // Styles that open the list like a menu ignore the limit on visible lines; this
                // setting makes them use a scrolling list.
                combo->setStyleSheet("QComboBox { combobox-popup: 0; }");
                combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
                if (IsPortList(field)) {
                    ports_.insert(id);
                    FillPorts(combo, field);
                    // activated comes from the user's choice and not from setCurrentIndex, so
                    // filling the list again does not choose a port.
                    connect(combo, &QComboBox::activated, this, [this, id, combo](int index) {
                        ChoosePort(id, combo->itemData(index).toString().toStdString());
                    });
                    auto* edit = new QPushButton("Ports ...", this);
                    edit->setObjectName(QString::fromStdString(id) + "Ports");
                    connect(edit, &QPushButton::clicked, this, [this] { EditPortMapping(); });
                    beside = edit;
                } else {
                    for (const std::string& c : field.choices) combo->addItem(QString::fromStdString(c));
                    connect(combo, &QComboBox::activated, this, [this, id, combo](int) {
                        Changed(id, combo->currentText().toStdString());
                    });
                    if (IsLongNumberList(field)) {
                        // Typed text counts only if it matches an entry. With the choices 1 to
                        // 100, typing 57 is taken over, while 570 is replaced by the form's value
                        // again. NoInsert keeps typed text from becoming a new entry.
                        combo->setEditable(true);
                        combo->setInsertPolicy(QComboBox::NoInsert);
                        connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this, id, combo] {
                            if (combo->findText(combo->currentText()) >= 0)
                                Changed(id, combo->currentText().toStdString());
                            else
                                Refresh();
                        });
                    }
                }
                widget = combo;
                break;
            }
            case FieldKind::ReadOnly: {
                auto* text = new QLabel(this);
                text->setTextInteractionFlags(Qt::TextSelectableByMouse);
                // Long help texts wrap at a readable width of the desktop's font.
                if (field.value.size() > 60) {
                    text->setWordWrap(true);
                    text->setMinimumWidth(Chars(this, 60));
                }
                widget = text;
                break;
            }
            case FieldKind::Text:
            case FieldKind::Number:
                if (!field.choices.empty()) {
                    // A text field with choices holds the selected ones, "1,3,4".
                    auto* list = new QListWidget(this);
                    // The value is put together in list order, not in the order of clicks:
                    // selecting 3 and then 1 gives "1,3". Refresh splits it at the commas, so a
                    // choice must not contain one.
                    list->setSelectionMode(QAbstractItemView::MultiSelection);
                    for (const std::string& c : field.choices) list->addItem(QString::fromStdString(c));
                    list->setMaximumHeight(list->fontMetrics().height() * 8);
                    connect(list, &QListWidget::itemSelectionChanged, this, [this, id, list] {
                        std::string value;
                        for (int i = 0; i < list->count(); ++i)
                            if (list->item(i)->isSelected())
                                value += (value.empty() ? "" : ",") + list->item(i)->text().toStdString();
                        Changed(id, value);
                    });
                    widget = list;
                } else {
                    auto* edit = new QLineEdit(this);
                    // A maximum of 0 means the form sets no limit, and the line edit keeps its
                    // own.
                    if (field.maxLength) edit->setMaxLength(static_cast<int>(field.maxLength));
                    const PathKind path = PathKindOf(field);
                    // Width in characters: 48 for paths, otherwise the maximum length up to 40
                    // plus 3 to spare. A maximum of 10 gives 13, one of 200 gives 43, and no
                    // maximum gives 20.
                    const int chars = path != PathKind::None ? 48
                                      : field.maxLength    ? static_cast<int>(std::min<size_t>(field.maxLength, 40)) + 3
                                                           : 20;
                    edit->setMinimumWidth(Chars(edit, chars));
                    bool upper = field.upperCase;
                    connect(edit, &QLineEdit::textEdited, this, [this, id, edit, upper](const QString& text) {
                        if (upper && text != text.toUpper()) {
                            // setText moves the cursor to the end, which would disturb typing in
                            // the middle of the text, so the position is put back. It does not
                            // emit textEdited, so this handler is not entered again.
                            int cursor = edit->cursorPosition();
                            edit->setText(text.toUpper());
                            edit->setCursorPosition(cursor);
                        }
                        Changed(id, edit->text().toStdString());
                    });
                    if (path != PathKind::None) {
                        // Also marks the field as a path: PathCommitted considers the fields that
                        // have an entry here.
                        committed_[id] = field.value;
                        // Single keystrokes go to the form through textEdited; the offer to move
                        // other directories waits until the edit is finished, so that half-typed
                        // paths do not trigger it.
                        connect(edit, &QLineEdit::editingFinished, this, [this, id] { PathCommitted(id); });
                        auto* browse = new QPushButton("Browse...", this);
                        browse->setObjectName(QString::fromStdString(id) + "Browse");
                        connect(browse, &QPushButton::clicked, this, [this, id, path] { Browse(id, path); });
                        beside = browse;
                    }
                    widget = edit;
                }
                break;
        }
        widget->setObjectName(QString::fromStdString(id));
        widgets_[id] = widget;
        if (beside) besides_[id] = beside;
        if (field.kind != FieldKind::Check) {
            if (!label.isEmpty()) {
                auto* caption = new QLabel(label, this);
                caption->setBuddy(widget);
                labels_[id] = caption;
                // A read-only text may wrap over several lines; its caption then stays beside the
                // first one.
                grid.addWidget(caption, row, 0, field.kind == FieldKind::ReadOnly ? Qt::AlignTop : Qt::Alignment());
                grid.addWidget(widget, row, 1);
            } else {
                grid.addWidget(widget, row, 0, 1, 2);
            }
            // The trailing label stands in column 3 after a side button and moves up to column 2
            // when there is none.
            int column = 2;
            if (beside) grid.addWidget(beside, row, column++);
            if (!field.labelAfter.empty()) grid.addWidget(new QLabel(QString::fromStdString(field.labelAfter), this), row, column);
        }
    }

    // The ports COM1 ... with the devices they stand for, then the devices
    // this computer has; choosing a device gives it a port.
    void FillPorts(QComboBox* combo, const FormField& field) {
        combo->clear();
        for (const std::string& c : field.choices) combo->addItem(PortText(c), QString::fromStdString(c));
        const std::vector<std::string> devices = ListSerialDevices();
        if (!devices.empty()) combo->insertSeparator(combo->count());
        for (const std::string& d : devices) combo->addItem(QString::fromStdString(d), QString::fromStdString(d));
        // A value that is not in the list gives index -1 and shows an empty selection, not the
        // first port that adding items had selected.
        combo->setCurrentIndex(combo->findData(QString::fromStdString(field.value)));
    }

    // The choice is a port name or a device path. A device is first mapped to one of the field's
    // ports, and the form receives that port's name instead of the path.
    void ChoosePort(const std::string& id, const std::string& choice) {
        const FormField* field = form_.Find(id);
        if (!field) return;
        std::string port = choice;
        // True when the choice starts with "/dev/", which is how devices are told from ports.
        if (choice.rfind("/dev/", 0) == 0) {
            port = MapSerialDevice(choice, field->choices);
            if (port.empty()) {
                MessageBoxRequest request;
                request.text = "No port is free for " + choice + ".\nChange the port mapping with 'Ports ...'.";
                request.caption = "Tremora message";
                request.icon = Icon::Stop;
                ShowQtMessageBox(request);
                // The list still shows the device that was picked; this returns it to the port
                // held by the form.
                Refresh();
                return;
            }
            WriteSettings();
            LogPost("Tremora: Serial port " + port + " is now " + choice + ".", kLogInformation);
        }
        Changed(id, port);
        // A new mapping changes the device shown beside a port, in the other port lists of the
        // form too.
        RefreshPorts();
    }

    void EditPortMapping() {
        if (EditSerialPortMapping(this)) RefreshPorts();
    }

    void RefreshPorts() {
        // The ids come from the form's own fields in AddRow, so Find is expected to succeed as
        // long as the form keeps them.
        refreshing_ = true;
        for (const std::string& id : ports_)
            if (auto* combo = qobject_cast<QComboBox*>(widgets_[id])) FillPorts(combo, *form_.Find(id));
        refreshing_ = false;
    }

    void Browse(const std::string& id, PathKind kind) {
        auto* edit = qobject_cast<QLineEdit*>(widgets_[id]);
        if (!edit) return;
        const QString caption = labels_.count(id) ? labels_[id]->text() : QString("Choose a directory");
        const QString chosen = kind == PathKind::Directory
                                   ? QFileDialog::getExistingDirectory(this, caption, edit->text())
                                   : QFileDialog::getOpenFileName(this, caption, edit->text());
        // A cancelled chooser returns an empty string, and the field keeps its value.
        if (chosen.isEmpty()) return;
        Changed(id, chosen.toStdString());
        // Filling the line edit from code does not emit editingFinished, so the commit has to be
        // called here.
        PathCommitted(id);
    }

    // A directory that others lie below: moving it offers to move them with it.
    void PathCommitted(const std::string& id) {
        const std::string before = committed_[id];
        const std::string after = form_.Value(id);
        // Stored before the question opens. When the field loses focus to the message box,
        // editingFinished can come again; it then finds before and after equal and does not ask
        // twice.
        committed_[id] = after;
        if (before.empty() || after.empty() || before == after) return;
        std::vector<std::string> below;
        for (const FormField& f : form_.fields) {
            if (f.id == id || !committed_.count(f.id) || !f.enabled) continue;
            // The character after the prefix must be a slash: with "/data" as the old directory,
            // "/data/wave" lies below it and "/database" does not.
            if (f.value.size() > before.size() && f.value.compare(0, before.size(), before) == 0 &&
                f.value[before.size()] == '/')
                below.push_back(f.id);
        }
        if (below.empty()) return;
        MessageBoxRequest request;
        request.text = "The directories below " + before + " can move with it to " + after + ":\n";
        for (const std::string& b : below) request.text += "\n" + form_.Value(b);
        request.text += "\n\nChange them too?";
        request.caption = "Tremora";
        request.buttons = Buttons::YesNo;
        request.icon = Icon::Question;
        request.defaultAnswer = kAnswerYes;
        if (ShowQtMessageBox(request) != kAnswerYes) return;
        for (const std::string& b : below) {
            // Replaces the prefix and keeps the rest: moving "/data" to "/srv/d" turns
            // "/data/wave" into "/srv/d/wave".
            const std::string moved = after + form_.Value(b).substr(before.size());
            form_.Set(b, moved);
            // Makes the moved path the starting point for that field's next edit.
            committed_[b] = moved;
        }
        Refresh();
    }

    void Changed(const std::string& id, const std::string& value) {
        // Filling widgets from code emits some of the same signals as the user's edits. Without
        // this check, half-refreshed widgets would write back into the form and start another
        // refresh.
        if (refreshing_) return;
        form_.Set(id, value);
        Refresh();
    }

    // Copies the form's values, choices and enabled states into the widgets. It runs after each
    // change because the form's rules may have altered other fields as well.
    void Refresh() {
        refreshing_ = true;
        for (const FormField& field : form_.fields) {
            // Needs a widget for each field. A field added to the form after the dialog was built
            // would give a null pointer here.
            QWidget* widget = widgets_[field.id];
            QString value = QString::fromStdString(field.value);
            widget->setEnabled(field.enabled);
            if (labels_.count(field.id)) labels_[field.id]->setEnabled(field.enabled);
            if (besides_.count(field.id)) besides_[field.id]->setEnabled(field.enabled);
            if (auto* box = qobject_cast<QCheckBox*>(widget)) box->setChecked(field.value == "1");
            if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                // Port lists show the mapping and the devices besides the choices, so comparing
                // their texts with the choices would rebuild them wrongly; they are selected by
                // item data.
                if (ports_.count(field.id)) {
                    combo->setCurrentIndex(combo->findData(value));
                } else {
                    // The rules may offer other choices (a device's channels).
                    QStringList items;
                    for (const std::string& c : field.choices) items << QString::fromStdString(c);
                    QStringList shown;
                    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
                    // Rebuilds the list only when the choices differ, as it would otherwise be
                    // emptied and filled on each change anywhere in the form.
                    if (items != shown) {
                        combo->clear();
                        combo->addItems(items);
                    }
                    combo->setCurrentIndex(combo->findText(value));
                    // With no matching entry, the editable list would keep text that does not
                    // belong to the form's value.
                    if (combo->isEditable() && combo->currentIndex() < 0) combo->setEditText(QString());
                }
            }
            if (auto* text = qobject_cast<QLabel*>(widget)) text->setText(value);
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                // Setting equal text would still move the cursor to the end, after each keystroke
                // of the user.
                if (edit->text() != value) edit->setText(value);
            }
            if (auto* list = qobject_cast<QListWidget*>(widget)) {
                // An empty value selects nothing; empty parts, as in "1,,3", are skipped.
                QStringList selected = value.split(',', Qt::SkipEmptyParts);
                for (int i = 0; i < list->count(); ++i)
                    list->item(i)->setSelected(selected.contains(list->item(i)->text()));
            }
        }
        refreshing_ = false;
    }

    void FocusField(const std::string& id) {
        auto it = widgets_.find(id);
        // An empty or unknown id leaves the focus where it is, so a refusal need not name a field.
        if (it == widgets_.end()) return;
        it->second->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(it->second)) edit->selectAll();
    }

    void TryAccept() {
        FormRefusal refusal;
        if (form_.Accept(refusal)) {
            accept();
            return;
        }
        // Shows the form's present state behind the message. The focus is set after the box has
        // closed, because the box takes it while open.
        Refresh();
        MessageBoxRequest request;
        request.text = refusal.message;
        request.caption = refusal.caption;
        request.icon = Icon::Stop;
        ShowQtMessageBox(request);
        FocusField(refusal.focusField);
    }

    Form& form_;
    std::map<std::string, QWidget*> widgets_;
    std::map<std::string, QLabel*> labels_;
    std::map<std::string, QWidget*> besides_;
    std::set<std::string> ports_;
    std::map<std::string, std::string> committed_;  // path fields: the value before the user's edit
    // Null unless the form was too tall for the screen.
    QScrollArea* scroll_ = nullptr;
    // True while code fills the widgets; Changed then ignores their signals.
    bool refreshing_ = false;
};

}  // namespace

// A box opened from within a dialog must belong to that dialog, or it could end up behind it while
// blocking it. Returns null when there is neither a modal window nor a frame.
QWidget* DialogOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return g_frame.data();
}

void SetDialogOwner(QWidget* frame) { g_frame = frame; }

int ShowQtMessageBox(const MessageBoxRequest& request) {
    if (!OnUiThread()) {
        // The answer the caller gets if the work is not run. The lambda writes to this local
        // variable, so RunOnUiThread must not return before the work is done.
        int answer = kAnswerCancel;
        RunOnUiThread([&] { answer = ShowQtMessageBox(request); });
        return answer;
    }
    QMessageBox box(ToQtIcon(request.icon), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::NoButton, DialogOwner());
    std::vector<ButtonAnswer> buttons = ButtonsOf(request.buttons);
    for (const ButtonAnswer& b : buttons) {
        QAbstractButton* button = box.addButton(b.button);
        // If the requested default is not among the buttons, the choice is left to Qt.
        if (b.answer == request.defaultAnswer) box.setDefaultButton(static_cast<QPushButton*>(button));
    }
    box.setObjectName("messagebox");
    box.exec();
    QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
    for (const ButtonAnswer& b : buttons)
        if (b.button == clicked) return b.answer;
    // Closed by the title bar or Escape: the box's "no".
    return buttons.size() == 1 ? buttons[0].answer : buttons.back().answer;
}

// Blocks the calling thread until the dialog closes. The form is edited in place, and changes made
// before a cancel are not undone here, so a caller that needs the old values must keep them.
EditorResult RunFormDialog(Form& form) {
    if (!OnUiThread()) {
        // Stays as the result if the work is not run on the user-interface thread.
        EditorResult result = EditorResult::CouldNotOpen;
        RunOnUiThread([&] { result = RunFormDialog(form); });
        return result;
    }
    FormDialog dialog(form, DialogOwner());
    return dialog.exec() == QDialog::Accepted ? EditorResult::Ok : EditorResult::Cancelled;
}

// Needs the application object by the time a sound is played, since the beep is queued to it.
void InstallDialogs() {
    SetMessageBoxHandler(ShowQtMessageBox);
    SetEditorRunner(RunFormDialog);
    // A sound never makes a thread wait for the user-interface thread.
    auto beep = [] { QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection); };
    SetSoundHooks(beep, beep);
}

}  // namespace tremora
