#pragma once
// Message boxes with the station's texts. On a display the GUI shows them;
// headless they are logged at level 2 and answered with their default button
// (No or Cancel where there is no default). Tests install their own answerer.
#include <functional>
#include <string>

namespace tremora {

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class Icon { None, Information, Exclamation, Question, Stop };
enum Answer { kAnswerNone = 0, kAnswerOk = 1, kAnswerCancel = 2, kAnswerRetry = 4, kAnswerYes = 6, kAnswerNo = 7 };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    Answer defaultAnswer = kAnswerNone;  // kAnswerNone: the first button
};

int ShowMessageBox(const std::string& text, const std::string& caption, Buttons buttons, Icon icon,
                   Answer defaultAnswer = kAnswerNone);

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace tremora
