#pragma once

#include <QPointF>
#include <QSizeF>

namespace vuredare {

// How one tab frames its picture: fitted into the tab's box, or at the user's
// zoom and pan.
struct StageView {
    bool fit = true;
    double zoom = 1; // while not fit: device pixels per texel (1 is 1:1)
    QPointF pan;     // while not fit: the picture's centre from the canvas's centre, in logical pixels

    // Exact: QPointF's own comparison is fuzzy, and a picture that moved at all repaints.
    bool operator==(const StageView& other) const
    {
        return fit == other.fit && zoom == other.zoom && pan.x() == other.pan.x() && pan.y() == other.pan.y();
    }
};

// A drag across a canvas aims the light: the centre is (0, 0), the edges
// ±kLightDragSpan / 2, y upwards; beyond the edges the values go on.
inline constexpr double kLightDragSpan = 2.6;

// The light aimed from a pointer at `position` in a canvas of `canvasSize`.
inline QPointF lightDirAt(QPointF position, QSizeF canvasSize)
{
    return {(position.x() / canvasSize.width() - 0.5) * kLightDragSpan,
            -(position.y() / canvasSize.height() - 0.5) * kLightDragSpan};
}

// Where in a canvas of `canvasSize` a drag would have put `lightDir`.
inline QPointF lightPositionOf(QPointF lightDir, QSizeF canvasSize)
{
    return {(lightDir.x() / kLightDragSpan + 0.5) * canvasSize.width(),
            (0.5 - lightDir.y() / kLightDragSpan) * canvasSize.height()};
}

} // namespace vuredare
