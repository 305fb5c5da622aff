/*
 * Steps the pixel size down from cellHeight until the font's measured height fits the cell; the
 * search ends at 5 pixels, fitting or not.
 */
#include "monitors/monitor_font.h"

#include <QFontMetrics>

namespace tremora {

QFont FixedPitchFont(int cellHeight, const QStringList& families) {
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setStyleStrategy(QFont::NoAntialias);
    for (int size = cellHeight; size > 4; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= cellHeight) break;
    }
    return font;
}

}  // namespace tremora
