/*
 * Derives fonts and labels from the application's defaults and shortens two-part text to a pixel
 * width.
 */
#include "ui/look/text_style.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>

namespace vuredare {

QFont styledFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QString elidedKeepingTail(const QFontMetrics& metrics, const QString& head, const QString& tail, int width)
{
    const int tailWidth = metrics.horizontalAdvance(tail);
    // A 30-pixel tail in 100 pixels leaves the head 70. A 120-pixel tail cannot fit, so the joined
    // text is cut at its right end.
    if (tailWidth > width)
        return metrics.elidedText(head + tail, Qt::ElideRight, width);
    return metrics.elidedText(head, Qt::ElideRight, width - tailWidth) + tail;
}

QLabel* styledLabel(const QString& text, const QColor& colour, const QFont& font)
{
    // Created without a parent, so the caller owns it until a parent or layout takes it.
    auto* label = new QLabel(text);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

} // namespace vuredare
