/*
 * Paints the pieces of a canvas's frame and works out where they are needed. The shadow is
 * computed pixel by pixel from a distance formula and cached by box size. layers() draws the
 * viewport's checkerboard and that same shadow into two images, then fills the frame in one and
 * cuts it out of the other. aboveParts() lists the rectangles of the second image that still hold
 * something, so its numbers must follow the radius and border drawn in layers().
 */
#include "ui/stage/canvas_frame.h"

#include "base/rounding.h"
#include "painters/checker_painter.h"
#include "ui/look/palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

namespace vuredare::canvas_frame {

namespace {

constexpr double kShadowDrop = 14;
constexpr double kShadowSoftness = 14; // the blur's standard deviation
constexpr double kShadowOpacity = 0.55;
// At three deviations, 42 pixels, the coverage is about 0.0013. The alpha, 140 × 0.0013, rounds to
// 0, so the image can end there without a visible edge.
constexpr int kShadowMargin = int(3 * kShadowSoftness);
constexpr int kFillAlpha = 66;   // black at 26 %
constexpr int kBorderAlpha = 31; // white at 12 %

// Signed distance from a point to a rounded rectangle centred at the origin.
double roundedBoxDistance(double x, double y, double halfWidth, double halfHeight, double radius)
{
    // Offsets from the inner box whose corners are the arcs' centres. With half sizes 100 and 50
    // and radius 12, the point (100, 0) gives 12 and -38, so the distance is 12 + 0 - 12 = 0, on
    // the edge; the centre gives -38 - 12 = -50, inside.
    const double qx = std::abs(x) - (halfWidth - radius);
    const double qy = std::abs(y) - (halfHeight - radius);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

// A blurred rounded box, computed once per size: painting faint layers over
// each other would stall at the dark colours of the checkerboard.
QImage shadowImage(QSize box)
{
    const QSize size = box + QSize(2 * kShadowMargin, 2 * kShadowMargin);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const double halfWidth = box.width() / 2.0;
    const double halfHeight = box.height() / 2.0;
    // Capped at half the shorter side, so the inner box of the distance formula never gets a
    // negative size.
    const double radius = std::min({kRadius, halfWidth, halfHeight});
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // The half pixel samples each pixel at its centre, which keeps the shadow symmetric.
            const double distance = roundedBoxDistance(x + 0.5 - size.width() / 2.0, y + 0.5 - size.height() / 2.0,
                                                       halfWidth, halfHeight, radius);
            // The profile of a straight edge under a Gaussian blur: one half on the edge itself,
            // where the alpha is 255 × 0.55 × 0.5, about 70, rising inwards and fading outwards.
            const double coverage = 0.5 * std::erfc(distance / (kShadowSoftness * M_SQRT2));
            // Black has zero colour channels at any alpha, so the value is already premultiplied
            // as the format demands.
            line[x] = qRgba(0, 0, 0, int(roundHalfAway(255 * kShadowOpacity * coverage)));
        }
    }
    return image;
}

// Tabs switch between a few box sizes; a window resize makes new ones.
const QImage& cachedShadow(QSize box)
{
    constexpr size_t kKept = 4;
    static std::map<std::pair<int, int>, QImage> cache;
    const std::pair<int, int> key{box.width(), box.height()};
    if (auto found = cache.find(key); found != cache.end())
        return found->second;
    // A fifth size empties the whole map. A reference returned earlier dies with it, so use the
    // result before asking for another size.
    if (cache.size() >= kKept)
        cache.clear();
    return cache.emplace(key, shadowImage(box)).first->second;
}

} // namespace

void paintShadow(QPainter& painter, const QRect& box)
{
    if (box.isEmpty())
        return;
    // The image starts 42 pixels left of the box but only 28 above it, as the drop moves it down
    // by 14; below the box it reaches 56.
    painter.drawImage(box.topLeft() + QPoint(-kShadowMargin, -kShadowMargin + int(kShadowDrop)), cachedShadow(box.size()));
}

namespace {

QPainterPath roundedFrame(QSize size)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), kRadius, kRadius);
    return path;
}

QImage blankLayer(QSize size, double devicePixelRatio)
{
    // Allocated in device pixels but painted in canvas units once the ratio is set: 300 × 200 at
    // 1.5 holds 450 × 300 pixels.
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

Layers layers(QSize canvasSize, QPoint offset, double devicePixelRatio)
{
    Layers made{blankLayer(canvasSize, devicePixelRatio), blankLayer(canvasSize, devicePixelRatio)};
    const QRectF box{QPointF(offset), QSizeF(canvasSize)};
    const QPainterPath frame = roundedFrame(canvasSize);
    // What the viewport shows where the canvas lies: its checkerboard,
    // anchored at the viewport's corner, and the shadow.
    const auto paintUnderlay = [&](QImage& image) {
        QPainter painter(&image);
        // Moves the origin to the viewport's corner, so the checks and the shadow line up with
        // those around the canvas.
        painter.translate(-offset);
        CheckerPainter().paint(painter, QSizeF(box.right(), box.bottom()));
        paintShadow(painter, box.toRect());
    };

    paintUnderlay(made.below);
    {
        QPainter painter(&made.below);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(frame, palette::withAlpha(Qt::black, kFillAlpha));
    }

    paintUnderlay(made.above);
    {
        QPainter painter(&made.above);
        painter.setRenderHint(QPainter::Antialiasing);
        // Erases the underlay inside the frame and leaves it in the corners, where it hides the
        // picture's square corners. The normal mode must return before the border is drawn, or the
        // border would erase too.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(frame, Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Half a pixel inwards puts the one-pixel pen wholly on the outermost row of pixels; the
        // radius shrinks by the same half.
        const QRectF edge = QRectF(QPointF(0, 0), QSizeF(canvasSize)).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(palette::withAlpha(Qt::white, kBorderAlpha), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(edge, kRadius - 0.5, kRadius - 0.5);
    }
    return made;
}

std::array<QRect, 8> aboveParts(QSize canvasSize)
{
    const int corner = int(std::ceil(kRadius));
    const int w = canvasSize.width();
    const int h = canvasSize.height();
    // For 300 × 200 the corners take 12 pixels each, so the edges run 276 and 176 long. Below 24
    // pixels the length is clamped to 0, which gives an empty rectangle that the caller skips.
    const int innerW = std::max(0, w - 2 * corner);
    const int innerH = std::max(0, h - 2 * corner);
    return {{
        QRect(0, 0, corner, corner),
        QRect(w - corner, 0, corner, corner),
        QRect(0, h - corner, corner, corner),
        QRect(w - corner, h - corner, corner, corner),
        QRect(corner, 0, innerW, 1),
        QRect(corner, h - 1, innerW, 1),
        QRect(0, corner, 1, innerH),
        QRect(w - 1, corner, 1, innerH),
    }};
}

} // namespace vuredare::canvas_frame
