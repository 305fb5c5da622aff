/*
 * Shows the core's forms and message boxes as modal Qt dialogs and hands back the core's own
 * answer codes. InstallDialogs hooks the two entry points into the core; called on another thread,
 * each of them calls itself again through RunOnUiThread. A form dialog makes one widget per field,
 * sends the user's edits into the form and then redraws its widgets from the form, so the form
 * stays the one source of what is shown. Both kinds of dialog take their parent from DialogOwner,
 * which puts a message raised inside a form on top of that form.
 */
#include "ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

#include "core/eventlog.h"
#include "ui/ui_thread.h"

namespace tremora {
namespace {

// Turns null by itself when the frame is destroyed, so DialogOwner then gives no owner instead of
// a dangling pointer.
QPointer<QWidget> g_frame;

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

struct ButtonAnswer {
    QMessageBox::StandardButton button;
    Answer answer;
};

// The order counts: ShowQtMessageBox falls back on the last entry when no listed button was
// clicked. Yes/No thus ends as No, Yes/No/Cancel as Cancel, and a lone Ok as Ok. Keep the
// declining answer last when adding a set.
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

// The dialog of one form. Every change goes into the form first; the widgets
// then show what the form's rules made of it.
class FormDialog : public QDialog {
public:
    // Keeps a reference to the form, which must outlive the dialog. Neighbouring fields with the
    // same group share one box; a group that comes back later gets a new one, so the groups A, A,
    // B, A make three boxes.
    FormDialog(Form& form, QWidget* owner) : QDialog(owner), form_(form) {
        setWindowTitle(QString::fromStdString(form.title));
        setObjectName("form");
        auto* outer = new QVBoxLayout(this);
        QGridLayout* grid = nullptr;
        QString currentGroup;
        bool first = true;
        for (FormField& field : form_.fields) {
            QString group = QString::fromStdString(field.group);
            // The flag is needed for a first field without a group: its empty name equals the
            // initial currentGroup, and without the flag no grid would exist when AddRow is
            // called.
            if (first || group != currentGroup) {
                QWidget* box;
                if (group.isEmpty()) {
                    box = new QWidget(this);
                } else {
                    box = new QGroupBox(group, this);
                }
                grid = new QGridLayout(box);
                if (group.isEmpty()) grid->setContentsMargins(0, 0, 0, 0);
                outer->addWidget(box);
                currentGroup = group;
                first = false;
            }
            AddRow(*grid, field);
        }
        auto* buttons = new QDialogButtonBox(this);
        for (size_t i = 0; i < form_.actions.size(); ++i) {
            QPushButton* button =
                buttons->addButton(QString::fromStdString(form_.actions[i].text), QDialogButtonBox::ActionRole);
            button->setObjectName(QString::fromStdString(form_.actions[i].id));
            // An action may change field values, so the widgets are redrawn after it. It must not
            // add fields: Refresh expects a widget for each field id, and widgets are made only
            // here in the constructor.
            connect(button, &QPushButton::clicked, this, [this, i] {
                if (form_.actions[i].run) form_.actions[i].run(form_);
                Refresh();
            });
        }
        QPushButton* accept = buttons->addButton(QString::fromStdString(form_.acceptText), QDialogButtonBox::AcceptRole);
        accept->setObjectName("accept");
        accept->setDefault(true);
        // Goes through TryAccept, not straight to accept(), so that the form can refuse and keep
        // the dialog open.
        connect(accept, &QPushButton::clicked, this, [this] { TryAccept(); });
        if (!form_.cancelText.empty()) {
            QPushButton* cancel =
                buttons->addButton(QString::fromStdString(form_.cancelText), QDialogButtonBox::RejectRole);
            cancel->setObjectName("cancel");
            connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        }
        outer->addWidget(buttons);
        // AddRow leaves the widgets without values or enabled state; this first call fills them
        // in.
        Refresh();
    }

    // Escape and the title bar's close also end up here. A form without a cancel text ignores them
    // and can be left only by an accepted form.
    void reject() override {
        if (!form_.cancelText.empty()) QDialog::reject();
    }

private:
    // Makes the widget of one field and files it under the field's id. The signal handlers keep a
    // copy of the id and not the field, and reach the form through that id.
    void AddRow(QGridLayout& grid, FormField& field) {
        int row = grid.rowCount();
        const std::string id = field.id;
        QString label = QString::fromStdString(field.label);
        QWidget* widget = nullptr;
        switch (field.kind) {
            case FieldKind::Check: {
                auto* box = new QCheckBox(label, this);
                connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
                    // Changed comes first because its Refresh may enable the field that is to get
                    // the focus; a disabled widget would not take it.
                    Changed(id, on ? "1" : "0");
                    const FormField* f = form_.Find(id);
                    if (on && f && !f->focusOnCheck.empty()) FocusField(f->focusOnCheck);
                });
                widget = box;
                grid.addWidget(box, row, 0, 1, 3);
                break;
            }
            case FieldKind::Choice: {
                auto* combo = new QComboBox(this);
                for (const std::string& c : field.choices) combo->addItem(QString::fromStdString(c));
                // This signal comes only from a choice by the user, so setCurrentIndex in Refresh
                // does not trigger it.
                connect(combo, &QComboBox::activated, this, [this, id, combo](int) {
                    Changed(id, combo->currentText().toStdString());
                });
                widget = combo;
                break;
            }
            case FieldKind::ReadOnly: {
                auto* text = new QLabel(this);
                text->setWordWrap(true);
                text->setMaximumWidth(460);
                widget = text;
                break;
            }
            case FieldKind::Text:
            case FieldKind::Number:
                if (!field.choices.empty()) {
                    // A text field with choices holds the selected ones, "1,3,4".
                    auto* list = new QListWidget(this);
                    list->setSelectionMode(QAbstractItemView::MultiSelection);
                    for (const std::string& c : field.choices) list->addItem(QString::fromStdString(c));
                    list->setMaximumHeight(120);
                    // Joins the selected items in list order, not in the order of the clicks:
                    // choosing 4 and then 1 gives "1,4". Refresh splits the value at the commas
                    // again, so a choice must not contain one.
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
                    if (field.maxLength) edit->setMaxLength(static_cast<int>(field.maxLength));
                    bool upper = field.upperCase;
                    // Only typing raises this signal, so the setText below does not call the
                    // handler again. The cursor is put back because setText moves it to the end,
                    // which would disturb typing in the middle of the text.
                    connect(edit, &QLineEdit::textEdited, this, [this, id, edit, upper](const QString& text) {
                        if (upper && text != text.toUpper()) {
                            int cursor = edit->cursorPosition();
                            edit->setText(text.toUpper());
                            edit->setCursorPosition(cursor);
                        }
                        Changed(id, edit->text().toStdString());
                    });
                    widget = edit;
                }
                break;
        }
        widget->setObjectName(QString::fromStdString(id));
        widgets_[id] = widget;
        // A check box carries its own label and was placed above. Other widgets get a caption in
        // column 0, or span columns 0 and 1 without one; column 2 stays free for the text after
        // the field.
        if (field.kind != FieldKind::Check) {
            if (!label.isEmpty()) {
                auto* caption = new QLabel(label, this);
                caption->setBuddy(widget);
                labels_[id] = caption;
                grid.addWidget(caption, row, 0);
                grid.addWidget(widget, row, 1);
            } else {
                grid.addWidget(widget, row, 0, 1, 2);
            }
            if (!field.labelAfter.empty()) grid.addWidget(new QLabel(QString::fromStdString(field.labelAfter), this), row, 2);
        }
    }

    // Changes that Refresh itself makes to the widgets stop here; otherwise they would be written
    // back as if the user had made them.
    void Changed(const std::string& id, const std::string& value) {
        if (refreshing_) return;
        form_.Set(id, value);
        Refresh();
    }

    // Copies the form's state into the widgets. The flag must be up throughout, because setChecked
    // and setSelected raise the same signals as a click: showing "1,3" in an empty list would
    // report "1" after the first item and overwrite the field.
    void Refresh() {
        refreshing_ = true;
        for (const FormField& field : form_.fields) {
            QWidget* widget = widgets_[field.id];
            QString value = QString::fromStdString(field.value);
            widget->setEnabled(field.enabled);
            if (labels_.count(field.id)) labels_[field.id]->setEnabled(field.enabled);
            if (auto* box = qobject_cast<QCheckBox*>(widget)) box->setChecked(field.value == "1");
            if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                // The rules may offer other choices (a device's channels).
                QStringList items;
                for (const std::string& c : field.choices) items << QString::fromStdString(c);
                QStringList shown;
                for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
                // The list is rebuilt only when the choices differ. A value that is not among them
                // gives index -1, which leaves the box with nothing selected.
                if (items != shown) {
                    combo->clear();
                    combo->addItems(items);
                }
                combo->setCurrentIndex(combo->findText(value));
            }
            if (auto* text = qobject_cast<QLabel*>(widget)) text->setText(value);
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                // Setting the same text again would throw the cursor to the end after each typed
                // character.
                if (edit->text() != value) edit->setText(value);
            }
            if (auto* list = qobject_cast<QListWidget*>(widget)) {
                // Skipping empty parts makes an empty value select nothing.
                QStringList selected = value.split(',', Qt::SkipEmptyParts);
                for (int i = 0; i < list->count(); ++i)
                    list->item(i)->setSelected(selected.contains(list->item(i)->text()));
            }
        }
        refreshing_ = false;
    }

    // An unknown or empty id does nothing, so callers need not check whether a field was named.
    // The text of an edit field is selected so that typing replaces it.
    void FocusField(const std::string& id) {
        auto it = widgets_.find(id);
        if (it == widgets_.end()) return;
        it->second->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(it->second)) edit->selectAll();
    }

    // On a refusal the widgets are redrawn first, so the user sees the form as Accept left it
    // while reading the message. The focus moves after the message box has closed, since that box
    // is modal and holds the focus until then.
    void TryAccept() {
        FormRefusal refusal;
        if (form_.Accept(refusal)) {
            accept();
            return;
        }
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
    bool refreshing_ = false;
};

}  // namespace

QWidget* DialogOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return g_frame.data();
}

void SetDialogOwner(QWidget* frame) { g_frame = frame; }

int ShowQtMessageBox(const MessageBoxRequest& request) {
    // The lambda writes to a local variable, so this depends on RunOnUiThread returning only after
    // the lambda has run. Cancel is the answer if it was never run.
    if (!OnUiThread()) {
        int answer = kAnswerCancel;
        RunOnUiThread([&] { answer = ShowQtMessageBox(request); });
        return answer;
    }
    QMessageBox box(ToQtIcon(request.icon), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::NoButton, DialogOwner());
    std::vector<ButtonAnswer> buttons = ButtonsOf(request.buttons);
    for (const ButtonAnswer& b : buttons) {
        QAbstractButton* button = box.addButton(b.button);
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

// Edits go into the form as they are made, and nothing here takes them back on Cancelled; the
// caller has to go by the result before using the values.
EditorResult RunFormDialog(Form& form) {
    if (!OnUiThread()) {
        EditorResult result = EditorResult::CouldNotOpen;
        RunOnUiThread([&] { result = RunFormDialog(form); });
        return result;
    }
    FormDialog dialog(form, DialogOwner());
    return dialog.exec() == QDialog::Accepted ? EditorResult::Ok : EditorResult::Cancelled;
}

void InstallDialogs() {
    SetMessageBoxHandler(ShowQtMessageBox);
    SetEditorRunner(RunFormDialog);
    // A sound never makes a thread wait for the user-interface thread.
    auto beep = [] { QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection); };
    SetSoundHooks(beep, beep);
}

}  // namespace tremora
