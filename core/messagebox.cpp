#include "core/messagebox.h"

#include <mutex>

#include "core/eventlog.h"

namespace tremora {
namespace {
std::mutex g_mutex;
MessageBoxHandler g_handler;

// Without a person in front of the station, a question is never answered with
// a yes: the answer is the box's "no" or "cancel", or OK for a plain notice.
int HeadlessAnswer(const MessageBoxRequest& r) {
    if (r.defaultAnswer != kAnswerNone) return r.defaultAnswer;
    switch (r.buttons) {
        case Buttons::Ok: return kAnswerOk;
        case Buttons::OkCancel: return kAnswerCancel;
        case Buttons::YesNo: return kAnswerNo;
        case Buttons::YesNoCancel: return kAnswerCancel;
        case Buttons::RetryCancel: return kAnswerCancel;
    }
    return kAnswerCancel;
}
}  // namespace

int ShowMessageBox(const std::string& text, const std::string& caption, Buttons buttons, Icon icon,
                   Answer defaultAnswer) {
    MessageBoxRequest request{text, caption, buttons, icon, defaultAnswer};
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = g_handler;
    }
    if (handler) return handler(request);
    std::string flat = text;
    for (char& c : flat)
        if (c == '\n') c = ' ';
    LogPost(caption + ": " + flat, kLogWarning);
    return HeadlessAnswer(request);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = std::move(handler);
}

}  // namespace tremora
