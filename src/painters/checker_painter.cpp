/*
 * Fills the whole area dark in one call, then draws the light cells over it, those whose column
 * and row indices add up to an even number.
 */
#include "painters/checker_painter.h"

namespace vuredare {

void CheckerPainter::paint(QPainter& painter, QSizeF size) const
{
    painter.fillRect(QRectF(QPointF(0, 0), size), QColor::fromRgba(kDark));
    const QColor light = QColor::fromRgba(kLight);
    for (int y = 0; y < size.height(); y += kCell) {
        for (int x = 0; x < size.width(); x += kCell) {
            if ((x / kCell + y / kCell) % 2 == 0)
                painter.fillRect(QRectF(x, y, kCell, kCell), light);
        }
    }
}

} // namespace vuredare
