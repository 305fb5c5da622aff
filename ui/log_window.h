#pragma once
// The event-log window: the newest 500 lines of the log drawn in the colours
// of their levels, scrolled as the log grows.
#include <QAbstractScrollArea>
#include <QColor>

#include "core/eventlog.h"

namespace tremora {

constexpr int kLogDocumentWidth = 1024;

// The colour of a level; any other level keeps the colour of the line above.
QColor LogLevelColour(int level, QColor above);

class LogView : public QAbstractScrollArea {
public:
    explicit LogView(EventLog& log, QWidget* parent = nullptr);
    int LineHeight() const { return lineHeight_; }
    // After a line was stored: ranges, the newest line in view, repaint.
    void LineAdded();
    // "Clear log window": the store emptied, both positions at 0.
    void ClearWindow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateRanges();
    EventLog& log_;
    int lineHeight_ = 13;
};

}  // namespace tremora
