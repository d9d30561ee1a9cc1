/*
 * Builds fonts from the application's font, and labels coloured through their palette.
 */
#include "ui/stage/text_style.h"

#include <QApplication>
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

QLabel* styledLabel(const QString& text, const QColor& colour, const QFont& font)
{
    // The label has no parent yet, so the caller must place it in a layout or parent that owns it.
    auto* label = new QLabel(text);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

} // namespace vuredare
