/*
 * Plays a script of steps against modal windows. A timer polls for the active modal window and
 * runs the first step when the titles match; an answer is a step that records a message box and
 * clicks a button. Steps are queued before the call that opens the window, because that call
 * returns only when the window is closed, and the timer keeps firing in the window's own event
 * loop.
 */
#include "tests/ui/ui_driver.h"

#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

namespace tremora::test {

UiDriver::UiDriver() : timer_(new QTimer) {
    QObject::connect(timer_, &QTimer::timeout, [this] { Poll(); });
    timer_->start(5);
}

UiDriver::~UiDriver() { delete timer_; }

void UiDriver::When(const std::string& title, std::function<void(QWidget*)> act) {
    steps_.push_back({title, std::move(act)});
}

void UiDriver::Answer(const std::string& caption, const std::string& button) {
    When(caption, [this, button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return;
        SeenBox seen;
        seen.caption = box->windowTitle().toStdString();
        seen.text = box->text().toStdString();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) seen.buttons.push_back(b->text().remove('&').toStdString());
        // Recorded before the click, so a box opened by the click is listed after this one.
        boxes_.push_back(seen);
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove('&').toStdString() == button) {
                b->click();
                return;
            }
        // Without a button of that text the box is still closed, so the caller goes on and the
        // test can see the recorded buttons.
        box->reject();
    });
}

void UiDriver::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (!steps_.empty() && modal->windowTitle().toStdString() == steps_.front().title) {
        // Taken off the queue before it runs: a nested Poll looks at the front and must find the
        // next step there.
        Step step = steps_.front();
        steps_.pop_front();
        waiting_ = nullptr;
        // A step's click may open the next window inside it: a timer of its
        // own polls meanwhile (a timer does not fire inside its own handler).
        QTimer nested;
        QObject::connect(&nested, &QTimer::timeout, [this] { Poll(); });
        nested.start(5);
        step.act(modal);
        return;
    }
    // A window nobody waits for would hang the test: closed after 2 s.
    if (modal != waiting_) {
        waiting_ = modal;
        // The count starts again for each new window; 400 polls of 5 ms make the 2 s.
        waitedPolls_ = 0;
    } else if (++waitedPolls_ > 400) {
        unexpected_.push_back(modal->windowTitle().toStdString() +
                              (qobject_cast<QMessageBox*>(modal)
                                   ? ": " + qobject_cast<QMessageBox*>(modal)->text().toStdString()
                                   : std::string()));
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (!box->buttons().isEmpty()) box->buttons().back()->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->done(QDialog::Rejected);
        } else {
            modal->close();
        }
        waiting_ = nullptr;
    }
}

void ClickButton(QWidget* window, const std::string& textOrName) {
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // Matches the object name or the label without its ampersand; the first match is clicked,
        // and no match does nothing.
        if (b->objectName().toStdString() == textOrName || b->text().remove('&').toStdString() == textOrName) {
            b->click();
            return;
        }
    }
}

void SaveScreenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("TREMORA_SCREENSHOTS");
    // Screenshots are taken only when the variable names a directory.
    if (!dir || !*dir) return;
    QDir().mkpath(dir);
    widget->grab().save(QString(dir) + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace tremora::test
