#pragma once
// Drives the real widgets: a script of steps, each run when a modal window
// of its title is active, and screenshots under build/screenshots/.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tremora::test {

struct SeenBox {
    std::string caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<std::string> buttons;
};

class UiDriver {
public:
    UiDriver();
    ~UiDriver();
    // When a modal window titled `title` is active, act on it.
    void When(const std::string& title, std::function<void(QWidget*)> act);
    // A message box: recorded, then answered with the button of that text.
    void Answer(const std::string& caption, const std::string& button);
    bool Done() const { return steps_.empty(); }
    const std::vector<SeenBox>& Boxes() const { return boxes_; }
    // Modal windows no step was waiting for (closed after a while).
    const std::vector<std::string>& Unexpected() const { return unexpected_; }

private:
    void Poll();
    struct Step {
        std::string title;
        std::function<void(QWidget*)> act;
    };
    std::deque<Step> steps_;
    std::vector<SeenBox> boxes_;
    std::vector<std::string> unexpected_;
    QWidget* waiting_ = nullptr;
    int waitedPolls_ = 0;
    class QTimer* timer_;
};

void ClickButton(QWidget* window, const std::string& textOrName);
void SaveScreenshot(QWidget* widget, const std::string& name);

}  // namespace tremora::test
