#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;

namespace vuredare {

// The application font at a pixel size and weight.
QFont styledFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// A label in one colour and font.
QLabel* styledLabel(const QString& text, const QColor& colour, const QFont& font);

} // namespace vuredare
