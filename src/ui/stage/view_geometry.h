#pragma once

// Where a tab's canvas and picture lie in the viewport at the tab's zoom and
// pan, what the zoom and pan gestures make of them, and which pieces of the
// picture one frame draws. Pure: sizes in, rectangles out.

#include "app/stage_view.h"

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <array>
#include <vector>

namespace vuredare {

// A box of `box` in the middle of `area`, on whole pixels.
QRect centred(QSize box, QSize area);

// The zoom steps of the wheel and the + and - keys, in device pixels per texel.
inline constexpr std::array<double, 19> kZoomLevels{
    1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1, 1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32};

// The level `steps` levels above `zoom` (below when negative); a zoom between
// two levels is one step from either. Stays within the levels.
double steppedZoom(double zoom, int steps);

// What a tab draws, measured in texels of the map (the sphere's box counts as
// its texels): `tiles` × `tiles` copies of `tile`, the repeated map shifted
// by `shift` texels.
struct PictureContent {
    QSize tile;
    int tiles = 1;
    QPoint shift;

    QSize size() const { return tile * tiles; }
};

// The sphere is never tiled; the other tabs tile the height image when asked,
// shifted by half of it (whole texels) for the offset view.
PictureContent pictureContent(int tab, QSize imageSize, bool tiled, bool offset);

// A zoomed canvas fills the viewport but for this margin.
inline constexpr int kZoomedCanvasInset = 10;
// A pan keeps at least this much of the picture inside the canvas.
inline constexpr double kPanKeepsVisible = 48;

struct ViewLayout {
    QRect canvas;   // the framed canvas box, in viewport coordinates
    QRectF picture; // the whole picture, in viewport coordinates; larger than the canvas when zoomed in
    double zoom;    // device pixels per texel
};

// Fitted: the tab's own box, centred, with the picture filling it. Zoomed:
// the canvas fills the viewport and the picture lies at the view's zoom and
// pan, its corner on a whole device pixel.
ViewLayout viewLayout(int tab, const PictureContent& content, QSize viewportSize, const StageView& view,
                      double devicePixelRatio);

// The view at `zoom` that keeps the texel under `anchor` (viewport
// coordinates) where it is.
StageView zoomedView(const ViewLayout& now, const PictureContent& content, QSize viewportSize, double zoom, QPointF anchor,
                     double devicePixelRatio);

// The view with the picture moved by `delta` from where it lay in `start`.
StageView pannedView(const ViewLayout& start, const PictureContent& content, QSize viewportSize, QPointF delta,
                     double devicePixelRatio);

// One draw of the picture: the visible part of one copy of the map.
struct PicturePiece {
    QRect target;  // device pixels of the canvas, top row first
    QRectF window; // the part of the copy that `target` shows, in v_uv units
    QSizeF size;   // the whole copy, in logical pixels (the programs' slots 0 and 1)
};

// The pieces of a picture at `picture` (canvas coordinates) that fall inside
// a canvas of `canvasPixels` device pixels. Copies meet on whole device
// pixels, so at a whole zoom each texel covers the same square of pixels.
std::vector<PicturePiece> picturePieces(const QRectF& picture, const PictureContent& content, QSize canvasPixels,
                                        double devicePixelRatio);

} // namespace vuredare
