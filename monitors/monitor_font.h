#pragma once
// The monitors' fixed-pitch fonts, chosen by the height of their character cell.
#include <QFont>
#include <QStringList>

namespace tremora {

// The first of the families (or any fixed-pitch face) at the largest pixel
// size whose cell is not higher than cellHeight.
QFont FixedPitchFont(int cellHeight, const QStringList& families = {"DejaVu Sans Mono", "Monospace"});

}  // namespace tremora
