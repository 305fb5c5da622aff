/*
 * Gives the monitor threads their windows in the frame. A thread calls the functions of the
 * MonitorView, which queue their work to the interface thread; there a MonitorProxy keeps the
 * picture and paints it. What the user does goes back as posted messages: size, visible band,
 * shown state and system commands. Only the placement is answered directly in the calling thread,
 * from a map under a mutex. InstallMonitorWindows connects all this and RemoveMonitorWindows takes
 * it down.
 */
#include "ui/monitor_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "channels/channel_config.h"
#include "core/forms.h"
#include "core/messagebox.h"
#include "core/messages.h"
#include "core/roles.h"
#include "monitors/monitor_forms.h"
#include "monitors/monitor_role.h"
#include "monitors/monitor_view.h"
#include "ui/frame_window.h"
#include "ui/station_window.h"

namespace tremora {
namespace {

// A widget that paints with a function and tells its size changes.
class PaintedWidget : public QWidget {
public:
    // Both functions may be left empty. They work in logical pixels, so the owner converts to the
    // picture's.
    std::function<void(QPainter&, const QRect&)> paint;
    std::function<void(QSize)> resized;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        if (paint) paint(p, event->rect());
    }
    void resizeEvent(QResizeEvent*) override {
        if (resized) resized(size());
    }
};

// The placements as last seen, read by the monitor threads when they close.
std::mutex g_placementMutex;
std::map<WindowHandle, WindowPlacement> g_placements;

// The monitors draw in the screen's own pixels, g_ratio of them to one of
// Qt's logical pixels, so that their texts are as sharp as the widgets'.
double g_ratio = 1.0;

// The window of one monitor. It draws nothing of its own beyond backgrounds, but shows the picture
// that the thread sends in pieces. A shape with a header gets a fixed title strip above scrolling
// rows, any other shape a single client widget.
class MonitorProxy : public QMdiSubWindow {
public:
    MonitorProxy(WindowHandle window, const MonitorWindowShape& shape)
        : window_(window), header_(shape.headerHeight), ratio_(g_ratio) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QString::fromStdString(shape.title));
        setObjectName("monitor");
        if (header_ > 0) BuildScrolled(shape.lineStep);
        else BuildPlain(shape);
        if (shape.propertiesItem) {
            systemMenu()->addSeparator();
            QAction* properties = systemMenu()->addAction("Properties ...");
            connect(properties, &QAction::triggered, this,
                    [this] { PostSysCommand(window_, kSysCommandProperties); });
        }
    }

    // Copies a piece into the kept picture and repaints just that part. A new overall size starts
    // a fresh white picture, and what was drawn before is gone.
    void Put(const QImage& piece, QPoint at, QSize size) {
        if (picture_.size() != size) {
            picture_ = QImage(size, QImage::Format_RGB32);
            picture_.fill(Qt::white);
            if (rows_) rows_->setFixedSize(Logical(size.width()), Logical(std::max(0, size.height() - header_)));
        }
        {
            // The braces end the painter before the picture is used again.
            QPainter p(&picture_);
            p.drawImage(at, piece);
        }
        const QRect changed(at, piece.size());
        if (rows_) {
            // The rows widget begins below the header: with a header of 40, a piece at picture row
            // 100 lies at row 60 of the widget, before scaling.
            rows_->update(ToLogical(changed.translated(0, -header_)));
            // The strip is repainted only when the piece reaches into the header.
            if (changed.top() < header_) headerStrip_->update();
        } else {
            client_->update(ToLogical(changed));
        }
    }

    void AllowClose() { closing_ = true; }
    WindowHandle Window() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A viewport of another height shows other rows even though the scroll bar has not moved.
        if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) TellBand();
        return QMdiSubWindow::eventFilter(watched, event);
    }
    void closeEvent(QCloseEvent* event) override {
        // Set by the view's close function just before it calls close() again. A user's click
        // comes here with it still false.
        if (closing_) {
            Forget();
            event->accept();
            return;
        }
        // The monitor thread closes its window; it asks for this once it has.
        event->ignore();
        PostSysCommand(window_, kSysCommandClose);
    }
    void moveEvent(QMoveEvent* event) override {
        QMdiSubWindow::moveEvent(event);
        Remember();
    }
    void resizeEvent(QResizeEvent* event) override {
        QMdiSubWindow::resizeEvent(event);
        Remember();
    }
    // A window that cannot be seen costs its thread no drawing.
    void showEvent(QShowEvent* event) override {
        QMdiSubWindow::showEvent(event);
        TellShown();
    }
    void hideEvent(QHideEvent* event) override {
        QMdiSubWindow::hideEvent(event);
        TellShown();
    }
    void changeEvent(QEvent* event) override {
        QMdiSubWindow::changeEvent(event);
        // Minimising changes the window's state, so the shown state is checked here as well as on
        // show and hide.
        if (event->type() == QEvent::WindowStateChange) TellShown();
    }

private:
    void BuildPlain(const MonitorWindowShape& shape) {
        client_ = new PaintedWidget;
        // The shape's sizes are in the picture's pixels and are converted for Qt.
        client_->setMinimumSize(Logical(shape.minimumClientWidth), Logical(shape.minimumClientHeight));
        client_->resize(Logical(shape.clientWidth), Logical(shape.clientHeight));
        client_->paint = [this](QPainter& p, const QRect& r) {
            p.fillRect(r, Qt::white);
            DrawPicture(p, r, QPoint(0, 0));
        };
        client_->resized = [this](QSize s) {
            // The thread is told the size in the picture's pixels, not in Qt's.
            PostWindowMessage(window_, kWindowSize, 0, PackClientSize(Device(s.width()), Device(s.height())));
        };
        // Comes last, so that both functions are in place when the window first lays out the
        // client.
        setWidget(client_);
    }

    // The column titles stay at the top and scroll only sideways with the rows.
    void BuildScrolled(int lineStep) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        headerStrip_ = new PaintedWidget;
        headerStrip_->setFixedHeight(Logical(header_));
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        rows_ = new PaintedWidget;
        rows_->paint = [this](QPainter& p, const QRect& r) {
            p.fillRect(r, Qt::white);
            DrawPicture(p, r, QPoint(0, header_));
        };
        scroll->setWidget(rows_);
        scroll_ = scroll;
        scroll->viewport()->installEventFilter(this);
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { TellBand(); });
        QScrollBar* sideways = scroll->horizontalScrollBar();
        sideways->setSingleStep(10);
        // A step of 0 keeps Qt's own.
        if (lineStep > 0) scroll->verticalScrollBar()->setSingleStep(std::max(1, Logical(lineStep)));
        headerStrip_->paint = [this, sideways](QPainter& p, const QRect&) {
            p.fillRect(headerStrip_->rect(), QColor(192, 192, 192));
            // The strip follows the horizontal bar: at value 30 and ratio 2 it starts at picture
            // column 60.
            DrawPicture(p, headerStrip_->rect(), QPoint(Device(sideways->value()), 0));
        };
        // The strip lies outside the scroll area, so Qt does not move or repaint it when the rows
        // scroll sideways.
        connect(sideways, &QScrollBar::valueChanged, headerStrip_, [this] { headerStrip_->update(); });
        layout->addWidget(headerStrip_);
        layout->addWidget(scroll);
        setWidget(content);
        resize(494, 270);
    }

    // Posts changes only. shown_ starts as true, so the first show of a window sends nothing, and
    // a minimised window counts as not shown.
    void TellShown() {
        const bool shown = isVisible() && !isMinimized();
        if (shown == shown_) return;
        shown_ = shown;
        PostShowState(window_, shown);
    }

    // The rows in view, in the picture's pixels.
    void TellBand() {
        if (!scroll_) return;
        // With a header of 40, ratio 1.5, a scroll value of 100 and a viewport of 200, the band
        // runs from 40 + 150 = 190 to 190 + 300 = 490.
        const int top = header_ + Device(scroll_->verticalScrollBar()->value());
        const int bottom = top + Device(scroll_->viewport()->height());
        PostVisibleBand(window_, top, bottom);
    }

    // Rounds up, so a widget is not smaller than its part of the picture: 101 pixels at ratio 1.5
    // become 68. Device rounds to the nearest, so the way back gives 102 and not 101.
    int Logical(int v) const { return static_cast<int>(std::ceil(v / ratio_)); }
    int Device(int v) const { return static_cast<int>(std::lround(v * ratio_)); }
    QRect ToLogical(const QRect& r) const {
        // The aligned rectangle is the smallest whole one around the exact one, so pixels touched
        // in part are repainted too.
        return QRectF(r.x() / ratio_, r.y() / ratio_, r.width() / ratio_, r.height() / ratio_).toAlignedRect();
    }
    // The picture's pixels behind a logical rectangle of a widget, from offset on.
    void DrawPicture(QPainter& p, const QRect& target, QPoint offset) {
        const QRectF source(target.x() * ratio_ + offset.x(), target.y() * ratio_ + offset.y(), target.width() * ratio_,
                            target.height() * ratio_);
        p.drawImage(QRectF(target), picture_, source);
    }

    void Remember() {
        std::lock_guard<std::mutex> lock(g_placementMutex);
        // A minimised or maximised window is remembered with its normal geometry, so a later
        // opening does not take over the icon's or the full size.
        g_placements[window_] = PlacementOf(*this, isMinimized() || isMaximized() ? normalGeometry() : geometry());
    }
    void Forget() {
        std::lock_guard<std::mutex> lock(g_placementMutex);
        // After the final close the view's placement function finds no entry and returns false.
        g_placements.erase(window_);
    }

    WindowHandle window_;
    int header_ = 0;  // in the picture's pixels, as every size the monitor thread knows
    double ratio_ = 1.0;
    QImage picture_;
    PaintedWidget* client_ = nullptr;
    PaintedWidget* headerStrip_ = nullptr;
    PaintedWidget* rows_ = nullptr;
    bool closing_ = false;
    bool shown_ = true;
    QScrollArea* scroll_ = nullptr;
};

// Turns null when the frame is destroyed; Open then does nothing.
QPointer<MainWindow> g_frame;
std::map<WindowHandle, QPointer<MonitorProxy>> g_proxies;  // the user-interface thread's only

// Queued even when called on the interface thread. Calls from one thread run in the order they
// were made, so a window is opened before its first piece arrives.
void OnUi(std::function<void()> f) { QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection); }

// Null for an unknown handle and for a window already deleted; callers must test it.
MonitorProxy* Proxy(WindowHandle w) {
    auto it = g_proxies.find(w);
    return it == g_proxies.end() ? nullptr : it->second.data();
}

void Open(WindowHandle w, const MonitorWindowShape& shape) {
    if (!g_frame) return;
    auto* proxy = new MonitorProxy(w, shape);
    g_proxies[w] = proxy;
    g_frame->Area()->addSubWindow(proxy);
    // Read by PlaceNewChild, so it must be set before the window is placed.
    if (shape.headerHeight > 0) proxy->setProperty("tileFirst", true);
    const WindowPlacement& p = shape.placement;
    // A remembered placement counts only if it is marked valid and has a positive width and
    // height.
    const bool placed = shape.placementValid && p.right > p.left && p.bottom > p.top;
    if (placed) ApplyPlacement(*proxy, p);
    proxy->show();
    // Only a window without a placement causes the children to be tiled, and it must be shown by
    // then because PlaceNewChild skips hidden ones.
    if (!placed) g_frame->PlaceNewChild(proxy);
}

void EditProperties(WindowHandle w, const MonitorSettings& settings, bool reductionPossible) {
    // Shared with the Apply action, so a second Apply works on the settings as the first one left
    // them.
    auto current = std::make_shared<MonitorSettings>(settings);
    Form form = MonitorPropertiesForm(settings, reductionPossible);
    form.actions.push_back({"apply", "Apply", [w, current](Form& f) {
                                FormRefusal refusal;
                                // A refused entry shows its reason and posts nothing.
                                if (!ApplyMonitorProperties(f, *current, refusal)) {
                                    ShowMessageBox(refusal.message, refusal.caption, Buttons::Ok, Icon::Stop);
                                    return;
                                }
                                // The message carries a pointer, so the thread gets a copy of its
                                // own. If the post fails, nobody takes the copy and it is deleted
                                // here; otherwise it is not touched again.
                                auto* changed = new MonitorSettings(*current);
                                if (!PostChangedSettings(w, changed))
                                    delete changed;
                            }});
    RunEditor(form);
}

void MonitorChannelDialog(QWidget*) {
    // Read at each opening, so the choice follows the channel list of that moment.
    std::vector<std::string> names;
    for (const ChannelListEntry& entry : Channels().entries) names.push_back(entry.dirName);
    Form form = MonitorChannelForm(names);
    RunEditor(form);
}

}  // namespace

// The ratio must be set before the first proxy is made, because each proxy keeps the value it
// finds. Without a frame the ratio is 1 and Open makes no windows.
void InstallMonitorWindows(MainWindow* frame) {
    g_frame = frame;
    MonitorView view;
    view.open = [](WindowHandle w, const MonitorWindowShape& shape) { OnUi([w, shape] { Open(w, shape); }); };
    view.show = [](WindowHandle w, const QImage& piece, QPoint at, QSize size) {
        // The captures are copies, as the thread goes on while the call waits in the queue.
        OnUi([w, piece, at, size] {
            if (MonitorProxy* p = Proxy(w)) p->Put(piece, at, size);
        });
    };
    view.setTitle = [](WindowHandle w, const std::string& title) {
        OnUi([w, title] {
            if (MonitorProxy* p = Proxy(w)) p->setWindowTitle(QString::fromStdString(title));
        });
    };
    // Runs in the calling thread and does not wait for the interface; false means that no
    // placement is known.
    view.placement = [](WindowHandle w, WindowPlacement& placement) {
        std::lock_guard<std::mutex> lock(g_placementMutex);
        auto it = g_placements.find(w);
        if (it == g_placements.end()) return false;
        placement = it->second;
        return true;
    };
    view.close = [](WindowHandle w) {
        OnUi([w] {
            if (MonitorProxy* p = Proxy(w)) {
                // Without this, close() would only post the close command to the thread again.
                p->AllowClose();
                p->close();
            }
            g_proxies.erase(w);
        });
    };
    view.editProperties = [](WindowHandle w, const MonitorSettings& settings, bool reductionPossible) {
        OnUi([w, settings, reductionPossible] { EditProperties(w, settings, reductionPossible); });
    };
    g_ratio = frame ? std::max(1.0, frame->devicePixelRatioF()) : 1.0;
    if (frame) {
        const QSize screen = frame->screen() ? frame->screen()->size() : QSize(1920, 1080);
        // In the picture's pixels: a screen of 1920 by 1080 at ratio 1.5 counts as 2880 by 1620.
        view.screen = screen * g_ratio;
    }
    // The monitors write at the size of the desktop's other texts.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFontInfo gives pixels even where the font is set in points. At ratio 1.5 a text of 13
    // pixels gives 19.5, rounded to 20; sizes below 9 are raised to 9 first.
    font.setPixelSize(static_cast<int>(std::lround(std::max(9, QFontInfo(QApplication::font()).pixelSize()) * g_ratio)));
    view.font = font;
    // The view is set before the role and the menu command, so that it is in place when a monitor
    // can be asked for.
    SetMonitorView(view);
    InstallMonitorRole();
    SetMonitorChannelCommand(MonitorChannelDialog);
}

// Takes the menu command away first, then the role and the view. With g_frame null, an Open still
// in the queue makes no window.
void RemoveMonitorWindows() {
    SetMonitorChannelCommand(nullptr);
    SetMonitorRole(MonitorRole{});
    SetMonitorView(MonitorView{});
    g_frame = nullptr;
}

QMdiSubWindow* MonitorSubWindow(WindowHandle window) { return Proxy(window); }

QMdiSubWindow* MonitorSubWindowTitled(const QString& title) {
    // Titles are compared exactly; if two windows share one, the lower handle in the map's order
    // is found.
    for (auto& [w, proxy] : g_proxies)
        if (proxy && proxy->windowTitle() == title) return proxy.data();
    return nullptr;
}

}  // namespace tremora
