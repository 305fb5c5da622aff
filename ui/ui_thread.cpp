/*
 * Moves work between Qt's main thread and others, by a blocking call one way and a nested event
 * loop the other.
 */
#include "ui/ui_thread.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>

#include "platform/runtime.h"

namespace tremora {
namespace {
int g_busy = 0;
}

bool OnUiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

void RunOnUiThread(const std::function<void()>& function) {
    if (OnUiThread() || !qApp) {
        function();
        return;
    }
    QMetaObject::invokeMethod(qApp, [&function] { function(); }, Qt::BlockingQueuedConnection);
}

void RunBesideUi(const std::function<void()>& function) {
    if (!OnUiThread()) {
        function();
        return;
    }
    ++g_busy;
    QEventLoop loop;
    ThreadId worker = StartThread([&function, &loop] {
        function();
        // Queued, so a worker that ends before loop.exec() starts is not missed: the quit waits
        // until the loop handles events.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    }, "UiWorker");
    loop.exec();
    JoinThread(worker);
    --g_busy;
}

bool UiBusy() { return g_busy > 0; }

}  // namespace tremora
