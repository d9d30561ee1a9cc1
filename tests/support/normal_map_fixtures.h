#pragma once

// Normal maps for the suites of the green-convention check.

#include "base/asset_root.h"

#include <QColor>
#include <QImage>

namespace vuredare::test {

// The bundled reference map of the brick example: OpenGL, 1024 x 1024.
inline QImage brickReferenceMap()
{
    return QImage(assetFilePath(QStringLiteral("assets/examples/brick_normalmap.png")));
}

// The map with its green channel inverted: the other convention.
inline QImage flippedGreen(const QImage& map)
{
    QImage flipped = map.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < flipped.height(); ++y) {
        uchar* pixel = flipped.scanLine(y);
        for (int x = 0; x < flipped.width(); ++x, pixel += 4)
            pixel[1] = uchar(255 - pixel[1]);
    }
    return flipped;
}

// Every normal straight up.
inline QImage flatNormalMap(int side)
{
    QImage map(side, side, QImage::Format_RGBA8888);
    map.fill(QColor(128, 128, 255));
    return map;
}

} // namespace vuredare::test
