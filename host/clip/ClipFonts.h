#pragma once
// The clip views give sizes in points of 1/96 inch, the desktop's logical pixel, so a size-n font
// is as tall as the design's and lines up with the views' pixel geometry.
#include <QApplication>
#include <QFont>

namespace quillmere::host {

inline QFont clipFont(double size, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

}  // namespace quillmere::host
