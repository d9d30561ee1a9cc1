#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QFontMetrics;
class QLabel;

namespace vuredare {

// The application font at a pixel size and weight.
QFont styledFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// `head` + `tail` in at most `width` pixels: the head is cut with an ellipsis
// first, so the tail stays whole as long as it fits on its own.
QString elidedKeepingTail(const QFontMetrics& metrics, const QString& head, const QString& tail, int width);

// A label in one colour and font.
QLabel* styledLabel(const QString& text, const QColor& colour, const QFont& font);

} // namespace vuredare
