/*
 * Works out where the picture lies in the viewport, how zooming and panning move it, and which
 * pieces of its repeated copies are visible. viewLayout() turns a stored view into a canvas, a
 * picture rectangle and a zoom; zoomedView() and pannedView() start from such a layout and give
 * the next view to store. picturePieces() then cuts a picture rectangle into parts to draw. Layout
 * rectangles and pans are in logical pixels, while a zoom is device pixels per texel, so the
 * device pixel ratio enters wherever the two meet.
 */
#include "ui/stage/view_geometry.h"

#include "app/preview_tab.h"
#include "base/rounding.h"
#include "ui/stage/stage_texts.h"

#include <algorithm>

namespace vuredare {

namespace {

// Zooms this close to a level count as that level.
constexpr double kLevelTolerance = 1e-6;

QRect zoomedCanvas(QSize viewportSize)
{
    return QRect(QPoint(0, 0), viewportSize)
        .adjusted(kZoomedCanvasInset, kZoomedCanvasInset, -kZoomedCanvasInset, -kZoomedCanvasInset);
}

// Keeps part of the picture on one axis inside the canvas.
double clampedPan(double pan, double pictureSide, double canvasSide)
{
    // A picture smaller than the margin counts with its full side, so it stays wholly inside the
    // canvas.
    const double keep = std::min(kPanKeepsVisible, pictureSide);
    // Pan is the distance between the two centres. With canvas 600 and picture 400 the limit is
    // 500 − keep, where exactly the kept strip still overlaps the canvas edge.
    const double limit = std::max(0.0, (canvasSide + pictureSide) / 2 - keep);
    return std::clamp(pan, -limit, limit);
}

StageView zoomedAt(double zoom, QPointF pictureCentre, QSizeF pictureSize, QSize viewportSize)
{
    const QRect canvas = zoomedCanvas(viewportSize);
    // Views store the pan from the canvas centre, so a picture that was centred stays centred when
    // the viewport is resized.
    const QPointF pan = pictureCentre - QRectF(canvas).center();
    return {false, zoom,
            QPointF(clampedPan(pan.x(), pictureSize.width(), canvas.width()),
                    clampedPan(pan.y(), pictureSize.height(), canvas.height()))};
}

// One axis of the pieces: the part of each copy that is visible, in device
// pixels, and that part as a share of the copy.
struct Span {
    int start;
    int length;
    double windowStart;
    double windowLength;
    double copyLength; // device pixels
};

std::vector<Span> spans(double pictureStart, double pixelsPerTexel, int tile, int tiles, int shift, int canvasPixels)
{
    std::vector<Span> made;
    if (tile <= 0)
        return made;
    // Neighbouring copies round the same texel position for their common edge, so they meet
    // without a gap or an overlap.
    const auto edge = [&](double texel) { return int(roundHalfAway(pictureStart + texel * pixelsPerTexel)); };
    const int total = tile * tiles;
    const int pictureFirst = std::max(edge(0), 0);
    const int pictureEnd = std::min(edge(total), canvasPixels);
    // One copy more than tiles, because the shift moves all of them back. Tile 100, two tiles and
    // shift 50 give starts −50, 50 and 150, cut to 50, 100 and 50 texels. Without a shift the
    // extra copy starts at the picture's end and is dropped below.
    for (int copy = 0; copy <= tiles; ++copy) {
        const int copyStart = copy * tile - shift;
        const int first = edge(copyStart);
        const int end = edge(copyStart + tile);
        const int visibleFirst = std::max(first, pictureFirst);
        const int visibleEnd = std::min(end, pictureEnd);
        if (visibleEnd <= visibleFirst)
            continue;
        // Can't be zero: the visible part is not empty and lies within first..end.
        const double length = end - first;
        made.push_back({visibleFirst, visibleEnd - visibleFirst, (visibleFirst - first) / length,
                        (visibleEnd - visibleFirst) / length, length});
    }
    return made;
}

} // namespace

QRect centred(QSize box, QSize area)
{
    // Dividing by 2.0 keeps the half for the rounding; a box larger than the area gets a negative
    // margin and sticks out on both sides.
    const auto margin = [](int outer, int inner) { return int(roundHalfAway((outer - inner) / 2.0)); };
    return {QPoint(margin(area.width(), box.width()), margin(area.height(), box.height())), box};
}

double steppedZoom(double zoom, int steps)
{
    const auto levels = kZoomLevels;
    // The nearest level at or above (below) the zoom, then the remaining steps.
    if (steps > 0) {
        // The levels must ascend for this search. It finds the first level above the zoom, which
        // already is the first step, hence steps − 1: with levels 1, 2 and 4, one step up from 1.5
        // gives 2. The tolerance makes 1.9999999 count as 2 and go on to 4.
        auto level = std::upper_bound(levels.begin(), levels.end(), zoom * (1 + kLevelTolerance));
        const long index = std::min(long(levels.size()) - 1, long(level - levels.begin()) + steps - 1);
        return levels.at(size_t(std::max(0L, index)));
    }
    if (steps < 0) {
        // Finds the first level at or above the zoom, so one step down from 1.5 or from 2 gives 1
        // with those levels.
        auto level = std::lower_bound(levels.begin(), levels.end(), zoom * (1 - kLevelTolerance));
        const long index = std::max(0L, long(level - levels.begin()) + steps);
        return levels.at(size_t(std::min(long(levels.size()) - 1, index)));
    }
    return zoom;
}

PictureContent pictureContent(int tab, QSize imageSize, bool tiled, bool offset)
{
    // The sphere is a single square picture; tiling and offset don't apply to it.
    if (tab == sphereTab) {
        const int side = int(kSphereBoxSide);
        return {QSize(side, side), 1, QPoint(0, 0)};
    }
    const QPoint shift = offset ? QPoint(imageSize.width() / 2, imageSize.height() / 2) : QPoint(0, 0);
    return {imageSize, tiled ? 2 : 1, shift};
}

ViewLayout viewLayout(int tab, const PictureContent& content, QSize viewportSize, const StageView& view,
                      double devicePixelRatio)
{
    const QSize texels = content.size();
    if (view.fit || texels.isEmpty()) {
        const QSizeF box = canvasBoxSize(tab, texels, QSizeF(viewportSize));
        const QRect canvas = centred(QSize(int(roundHalfAway(box.width())), int(roundHalfAway(box.height()))), viewportSize);
        // Derived backwards from the fitted box: 1000 texels across 500 logical pixels at ratio 2
        // make a zoom of 1. Zooming or panning from a fitted view carries on from this value.
        const double zoom = texels.isEmpty() ? 1 : canvas.width() * devicePixelRatio / texels.width();
        return {canvas, QRectF(canvas), zoom};
    }
    const QRect canvas = zoomedCanvas(viewportSize);
    const QSizeF size = QSizeF(texels) * (view.zoom / devicePixelRatio);
    // Clamped again, since a stored pan need not suit the present viewport size.
    const QPointF pan(clampedPan(view.pan.x(), size.width(), canvas.width()),
                      clampedPan(view.pan.y(), size.height(), canvas.height()));
    const QPointF corner = (QRectF(canvas).center() + pan) * devicePixelRatio
                         - QPointF(texels.width(), texels.height()) * (view.zoom / 2);
    // Snapping the corner to whole device pixels keeps texel edges on the pixel grid at whole
    // zooms.
    const QPointF snapped(double(roundHalfAway(corner.x())), double(roundHalfAway(corner.y())));
    return {canvas, QRectF(snapped / devicePixelRatio, size), view.zoom};
}

StageView zoomedView(const ViewLayout& now, const PictureContent& content, QSize viewportSize, double zoom, QPointF anchor,
                     double devicePixelRatio)
{
    const QSizeF texels(content.size());
    if (texels.isEmpty() || now.picture.isEmpty())
        return {};
    zoom = std::clamp(zoom, kZoomLevels.front(), kZoomLevels.back());
    // The texel under the anchor must stay there. With the picture's left at 100, width 400 and
    // 200 texels, an anchor at 200 is texel 50; at scale 4 the new left is 200 − 50 × 4 = 0. The
    // pan limit in zoomedAt() may still shift the result.
    const QPointF texel((anchor.x() - now.picture.left()) * texels.width() / now.picture.width(),
                        (anchor.y() - now.picture.top()) * texels.height() / now.picture.height());
    const double scale = zoom / devicePixelRatio;
    const QSizeF size = texels * scale;
    const QPointF corner = anchor - texel * scale;
    return zoomedAt(zoom, corner + QPointF(size.width(), size.height()) / 2, size, viewportSize);
}

StageView pannedView(const ViewLayout& start, const PictureContent& content, QSize viewportSize, QPointF delta,
                     double devicePixelRatio)
{
    const QSizeF size = QSizeF(content.size()) * (start.zoom / devicePixelRatio);
    // The movement is added to the centre in the given layout, so delta must be measured from that
    // layout. The result is no longer a fitted view, even if the start was.
    return zoomedAt(start.zoom, start.picture.center() + delta, size, viewportSize);
}

std::vector<PicturePiece> picturePieces(const QRectF& picture, const PictureContent& content, QSize canvasPixels,
                                        double devicePixelRatio)
{
    std::vector<PicturePiece> pieces;
    const QSize texels = content.size();
    if (texels.isEmpty() || picture.isEmpty())
        return pieces;
    // Pieces are clipped to 0..canvasPixels, so the picture must be given relative to the canvas
    // corner.
    const QRectF device(picture.topLeft() * devicePixelRatio, picture.size() * devicePixelRatio);
    const std::vector<Span> columns = spans(device.left(), device.width() / texels.width(), content.tile.width(),
                                            content.tiles, content.shift.x(), canvasPixels.width());
    const std::vector<Span> rows = spans(device.top(), device.height() / texels.height(), content.tile.height(),
                                         content.tiles, content.shift.y(), canvasPixels.height());
    // Columns and rows are cut independently and then crossed: a fully visible 2 × 2 tiling gives
    // 4 pieces, and 9 with the half offset.
    for (const Span& row : rows)
        for (const Span& column : columns)
            pieces.push_back({QRect(column.start, row.start, column.length, row.length),
                              QRectF(column.windowStart, row.windowStart, column.windowLength, row.windowLength),
                              QSizeF(column.copyLength, row.copyLength) / devicePixelRatio});
    return pieces;
}

} // namespace vuredare
