/*
 * Draws stored log lines into a scroll area whose scroll bar values are pixel offsets. Adding
 * lines, clearing and resizing go through UpdateRanges, which sizes the bars from the line count,
 * and then ask for a repaint; paintEvent turns the bar positions back into text positions.
 * UpdateRanges and paintEvent take the log's mutex themselves, so a thread that already holds it
 * must not call them.
 */
#include "ui/log_window.h"

#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

namespace tremora {

QColor LogLevelColour(int level, QColor above) {
    switch (level) {
        case kLogInformation: return QColor(0, 0, 0);
        case kLogWarning: return QColor(0x00, 0x33, 0x99);
        case kLogError: return QColor(0x99, 0x00, 0x00);
        default: return above;
    }
}

LogView::LogView(EventLog& log, QWidget* parent) : QAbstractScrollArea(parent), log_(log) {
    QFont font("Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    viewport()->setFont(font);
    setFont(font);
    QFontMetrics metrics(font);
    lineHeight_ = metrics.height() + metrics.leading();
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(palette);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setSingleStep(10);
    UpdateRanges();
}

void LogView::UpdateRanges() {
    int count;
    {
        std::lock_guard<std::mutex> lock(log_.mutex);
        count = log_.store.count;
    }
    const QSize client = viewport()->size();
    // With the default line height of 13, 500 lines give 500 * 13 + 1 = 6501 pixels; a viewport
    // 100 high then scrolls from 0 to 6401, and one taller than the document gets the range 0 to
    // 0.
    const int documentHeight = count * lineHeight_ + 1;
    verticalScrollBar()->setRange(0, std::max(0, documentHeight - client.height()));
    verticalScrollBar()->setPageStep(std::max(1, client.height()));
    verticalScrollBar()->setSingleStep(lineHeight_);
    horizontalScrollBar()->setRange(0, std::max(0, kLogDocumentWidth - client.width()));
    horizontalScrollBar()->setPageStep(std::max(1, client.width() / 2));
}

void LogView::LineAdded() {
    UpdateRanges();
    QScrollBar* vertical = verticalScrollBar();
    if (vertical->maximum() > 0) vertical->setValue(vertical->maximum());
    viewport()->update();
}

void LogView::ClearWindow() {
    ClearLogWindow(log_);
    UpdateRanges();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int x = -horizontalScrollBar()->value();
    const int top = verticalScrollBar()->value();
    const int height = viewport()->height();
    QFontMetrics metrics(font());
    QColor colour(0, 0, 0);
    std::lock_guard<std::mutex> lock(log_.mutex);
    for (int i = 0; i < log_.store.count; ++i) {
        const LogStoreLine& line = log_.store.Line(i);
        colour = LogLevelColour(line.level, colour);
        int y = i * lineHeight_ - top;
        if (y + lineHeight_ < 0 || y > height) continue;
        painter.setPen(colour);
        painter.drawText(x, y + metrics.ascent(), QString::fromUtf8(line.text, line.length));
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateRanges();
    viewport()->update();
}

void LogView::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace tremora
