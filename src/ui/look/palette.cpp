/*
 * Turns a colour into style-sheet text: hex when fully opaque, otherwise rgba with the alpha as an
 * integer.
 */
#include "ui/look/palette.h"

#include <QString>

namespace vuredare::palette {

QString css(const QColor& colour)
{
    if (colour.alpha() == 255)
        return colour.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace vuredare::palette
