/*
 * Shows today's helicorder of a channel in a child window and keeps it current. HelicorderView
 * starts a worker thread that builds the picture and posts it back to the interface thread, where
 * Drawn stores and paints it. Its timers, the end of a resize and RefreshHelicorders all lead to
 * Refresh, which lets one drawing run at a time. HelicorderScroll gives the view its size, and
 * g_windows finds the window of a channel again.
 */
#include "ui/helicorder_window.h"

#include <QApplication>
#include <QMdiArea>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <map>
#include <thread>

#include "channels/channel_config.h"
#include "core/forms.h"
#include "core/messagebox.h"
#include "pictures/picture_commands.h"
#include "pictures/plots.h"
#include "platform/clock.h"
#include "core/timestamp.h"
#include "ui/frame_window.h"

namespace tremora {
namespace {

constexpr int kRefreshMs = 60 * 1000;

// The picture of the day, drawn beside the window: reading a day of ring
// files takes a while and the window stays alive meanwhile.
class HelicorderView : public QWidget {
public:
    HelicorderView(const std::string& channel, int minutesPerLine) : channel_(channel), minutesPerLine_(minutesPerLine) {
        // Qt no longer clears the background, so paintEvent must fill the whole widget before it
        // draws.
        setAttribute(Qt::WA_OpaquePaintEvent);
        timer_.setInterval(kRefreshMs);
        connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
        timer_.start();
        resizeDelay_.setSingleShot(true);
        // Each size change starts the delay anew, so dragging an edge leads to one drawing, 300 ms
        // after the last change.
        resizeDelay_.setInterval(300);
        connect(&resizeDelay_, &QTimer::timeout, this, [this] { Refresh(); });
    }
    ~HelicorderView() override {
        // Destroying a joinable std::thread ends the program, so closing the window waits for a
        // drawing under way. The result it has posted then finds self null.
        if (worker_.joinable()) worker_.join();
    }

    // Requests that come during a drawing are folded into one: again_ is set, and Drawn starts a
    // single further run with the size of that moment.
    void Refresh() {
        if (drawing_) {
            again_ = true;
            return;
        }
        drawing_ = true;
        // The last worker has already posted its result, so this wait is short; assigning to a
        // thread that is still joinable would end the program.
        if (worker_.joinable()) worker_.join();
        // The worker gets copies and touches no member of the view.
        const std::string channel = channel_;
        const int minutes = minutesPerLine_;
        const QSize size = this->size().expandedTo(QSize(320, 200));
        QPointer<HelicorderView> self(this);
        worker_ = std::thread([self, channel, minutes, size] {
            Helicorder h;
            std::string why;
            // The day is read at each drawing, so the picture passes to the new day after midnight
            // UTC.
            const std::string today = FormatSeedTime(SeedTimeFromStamp(ClockNowUtc())).substr(0, 10);
            QImage picture;
            if (BuildHelicorder(channel, today, minutes, h, why)) picture = DrawHelicorder(h, size.width(), size.height());
            // Posted to the application object, so self is tested and used on the interface
            // thread, and a view closed meanwhile is skipped.
            QMetaObject::invokeMethod(qApp, [self, picture, why] {
                if (self) self->Drawn(picture, why);
            }, Qt::QueuedConnection);
        });
    }
    // Also true after a failed drawing, when the reason stands in place of the picture.
    bool HasPicture() const { return drawn_ && !drawing_ && !again_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        if (!picture_.isNull()) p.drawImage(QPoint(0, 0), picture_);
        else p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::TextWordWrap, text_);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The first resize event has no valid old size and starts no delay; OpenHelicorderWindow
        // asks for the first drawing itself.
        if (event->oldSize().isValid() && event->oldSize() != event->size()) resizeDelay_.start();
    }

private:
    void Drawn(const QImage& picture, const std::string& why) {
        // Must be cleared before the Refresh below, which would otherwise only set again_ once
        // more.
        drawing_ = false;
        drawn_ = true;
        picture_ = picture;
        text_ = picture.isNull() ? QString::fromStdString(why) : QString();
        update();
        if (again_) {
            again_ = false;
            Refresh();
        }
    }

    std::string channel_;
    int minutesPerLine_;
    QTimer timer_, resizeDelay_;
    std::thread worker_;
    QImage picture_;
    QString text_ = "Drawing ...";
    bool drawing_ = false, again_ = false, drawn_ = false;
};

// The day at a readable height (the command's), as wide as the window; taller
// than the window it scrolls.
class HelicorderScroll : public QScrollArea {
public:
    HelicorderScroll(HelicorderView* view, int minutesPerLine) {
        Helicorder h;
        h.minutesPerLine = minutesPerLine;
        const int lines = HelicorderLines(h);
        // More than 48 lines are set closer: 48 lines give 90 + 48 * 24 = 1242 pixels, 96 lines
        // give 90 + 96 * 14 = 1434.
        naturalHeight_ = 90 + lines * (lines > 48 ? 14 : 24);
        setWidget(view);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
    }
    HelicorderView* View() const { return static_cast<HelicorderView*>(widget()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        const int bar = verticalScrollBar()->sizeHint().width();
        const int height = std::max(viewport()->height(), naturalHeight_);
        // Leaves room for the vertical bar when the picture is taller than the viewport, since the
        // horizontal bar is switched off.
        const int width = height > viewport()->height() ? event->size().width() - bar : event->size().width();
        widget()->resize(std::max(320, width), height);
    }

private:
    int naturalHeight_ = 0;
};

// Entries stay after a window closes; the window deletes itself and its pointer here turns null,
// which the readers test.
std::map<std::string, QPointer<QMdiSubWindow>> g_windows;

// The cast relies on OpenHelicorderWindow being the one place that fills g_windows.
HelicorderView* ViewOf(QMdiSubWindow* w) { return w ? static_cast<HelicorderScroll*>(w->widget())->View() : nullptr; }

}  // namespace

// A channel has one window at most. One that is already open is brought up with its old minutes
// per line, and the argument is ignored.
QMdiSubWindow* OpenHelicorderWindow(MainWindow* frame, const std::string& channel, int minutesPerLine) {
    if (QMdiSubWindow* open = HelicorderWindowOf(channel)) {
        frame->Area()->setActiveSubWindow(open);
        return open;
    }
    auto* view = new HelicorderView(channel, minutesPerLine);
    QMdiSubWindow* window = frame->Area()->addSubWindow(new HelicorderScroll(view, minutesPerLine));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName("helicorder");
    window->setWindowTitle(QString::fromStdString(channel + " Helicorder"));
    g_windows[channel] = window;
    // PlaceNewChild skips hidden windows, so show comes first; Refresh comes last to draw at the
    // placed size.
    window->show();
    frame->PlaceNewChild(window);
    view->Refresh();
    return window;
}

void HelicorderCommand(MainWindow* frame) {
    std::vector<std::string> names;
    for (const ChannelListEntry& entry : Channels().entries) names.push_back(entry.dirName);
    if (names.empty()) {
        ShowMessageBox("There are no configured channels.\n", "Tremora message", Buttons::Ok, Icon::Stop);
        return;
    }
    Form form;
    form.title = " Helicorder";
    form.fields.push_back(ChoiceField("channel", "Channel:", names, names.front()));
    form.fields.push_back(ChoiceField("minutesPerLine", "Each line holds", {"15", "30", "60"}, "15"));
    form.Find("minutesPerLine")->labelAfter = "minutes.";
    form.acceptText = "Show";
    if (RunEditor(form) != EditorResult::Ok) return;
    OpenHelicorderWindow(frame, form.Value("channel"), std::stoi(form.Value("minutesPerLine")));
}

QMdiSubWindow* HelicorderWindowOf(const std::string& channel) {
    auto it = g_windows.find(channel);
    return it == g_windows.end() ? nullptr : it->second.data();
}

void RefreshHelicorders() {
    for (auto& [channel, window] : g_windows)
        if (HelicorderView* v = ViewOf(window)) v->Refresh();
}

// True as well when no helicorder is open.
bool HelicordersDrawn() {
    for (auto& [channel, window] : g_windows)
        if (HelicorderView* v = ViewOf(window); v && !v->HasPicture()) return false;
    return true;
}

}  // namespace tremora
