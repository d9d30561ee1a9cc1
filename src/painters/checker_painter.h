#pragma once

#include <QPainter>
#include <QSizeF>

namespace vuredare {

// The checkerboard behind every preview: 22-pixel cells anchored at the
// top-left corner, the top-left cell light.
struct CheckerPainter {
    static constexpr int kCell = 22;
    static constexpr QRgb kDark = 0xFF15171C;
    static constexpr QRgb kLight = 0xFF191C22;

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const CheckerPainter&) const { return false; }
};

} // namespace vuredare
