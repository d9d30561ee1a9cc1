#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <array>

class QPainter;

namespace vuredare {

// The frame around a tab's canvas: a soft drop shadow on the checkerboard, a
// faint dark fill under the picture, rounded corners and a faint white border.
// The viewport paints the shadow around the canvas; the canvas repeats what
// lies beneath its own rounded corners, so both must draw the same.
namespace canvas_frame {

inline constexpr double kRadius = 12;

// The soft shadow that the canvas box at `box` casts on the checkerboard.
void paintShadow(QPainter& painter, const QRect& box);

// The canvas's own two layers, in its coordinates, for a canvas placed at
// `offset` in the viewport: `below` goes under the picture (opaque), `above`
// over it (transparent inside the rounded frame).
struct Layers {
    QImage below;
    QImage above;
};
Layers layers(QSize canvasSize, QPoint offset, double devicePixelRatio);

// The parts of `above` that are not transparent: the four corner squares and
// the border's edges. Drawing only these keeps each frame cheap.
std::array<QRect, 8> aboveParts(QSize canvasSize);

} // namespace canvas_frame

} // namespace vuredare
