/*
 * Checks the chain that turns a stage view into drawn pixels. An image and its tiling options
 * become a picture content, viewLayout places that content in the viewport, and picturePieces cuts
 * the placed picture into rectangles with texture windows. Zoom and pan gestures take a finished
 * layout and give back a new view, which has to go through viewLayout again before its effect can
 * be measured. The tests share no mutable state; the last one replays the texture sampling on the
 * CPU and compares it with an ideal endless tiling.
 */
#include "app/preview_tab.h"
#include "ui/stage/stage_texts.h"
#include "ui/stage/view_geometry.h"

#include <QtTest>

#include <cmath>

using namespace vuredare;

namespace {

// Roomy enough that the 2048 × 1024 image gets its full 720 × 360 box. The middle is (600, 400),
// from which the expected corners and anchors are counted.
const QSize kViewport(1200, 800);

// The texel that the normal-map program reads for the device pixel column (or
// row) `pixel` of a piece: v_uv at the pixel's centre, scaled to the copy.
int sampledTexel(const QRect& target, const QRectF& window, int pixel, int tileTexels, bool rows)
{
    const int first = rows ? target.y() : target.x();
    const int length = rows ? target.height() : target.width();
    const double start = rows ? window.y() : window.x();
    const double span = rows ? window.height() : window.width();
    // The half pixel moves the sample to the pixel's centre, away from texel borders. In a full
    // 111-pixel piece of a 37-texel copy, pixel 3 gives 3.5 / 111 × 37 = 1.17, so texel 1.
    const double uv = start + (pixel - first + 0.5) / length * span;
    // Guards the ends of the copy, where a uv of exactly 1 would give an index one past the last
    // texel.
    return std::clamp(int(std::floor(uv * tileTexels)), 0, tileTexels - 1);
}

// The texel that an endless tiling shows at a device pixel of the picture.
int tiledTexel(double pixelInPicture, double zoom, int shift, int tileTexels)
{
    // The shift is added after the division because it counts texels, not pixels. With shift 150,
    // the first pixel shows texel 150.
    const int texel = int(std::floor((pixelInPicture + 0.5) / zoom)) + shift;
    // C++ keeps the sign of the dividend in %, so the second step lifts negatives into range: for
    // 37 texels, -1 becomes 36.
    return ((texel % tileTexels) + tileTexels) % tileTexels;
}

} // namespace

class ViewGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void zoomSteps_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("expected");
        // A zoom between levels goes to the nearest level in the direction of the step, so 0.47
        // leads to 0.5 or to 1/3, never past one of them.
        QTest::newRow("from a fit between levels, in") << 0.47 << 1 << 0.5;
        QTest::newRow("from a fit between levels, out") << 0.47 << -1 << 1.0 / 3;
        QTest::newRow("1:1 in") << 1.0 << 1 << 1.5;
        QTest::newRow("1:1 out") << 1.0 << -1 << 2.0 / 3;
        QTest::newRow("three notches") << 1.0 << 3 << 3.0;
        QTest::newRow("a hair above a level") << 1.0000001 << 1 << 1.5;
        QTest::newRow("a hair below a level") << 0.9999999 << -1 << 2.0 / 3;
        // Surplus steps are dropped at either end of the levels; they do not wrap or overshoot.
        QTest::newRow("stops at the top") << 24.0 << 5 << 32.0;
        QTest::newRow("stops at the bottom") << 0.1 << -4 << 1.0 / 16;
        // Zero steps must not snap, or a fitted zoom would jump without any input.
        QTest::newRow("no steps") << 0.47 << 0 << 0.47;
    }
    void zoomSteps()
    {
        QFETCH(double, zoom);
        QFETCH(int, steps);
        QFETCH(double, expected);
        QCOMPARE(steppedZoom(zoom, steps), expected);
    }

    void theBadgeAddsTheZoomWhileNotFitted()
    {
        const BadgeFacts facts{normalMapTab, QStringLiteral("brick"), QSize(1024, 512), false, 1, false};
        // Without a second argument no zoom is added, which is the fitted case.
        QCOMPARE(renderBadgeText(facts), QString::fromUtf8("1024 × 512 · OpenGL Y+ · 3×3 kernel"));
        QCOMPARE(renderBadgeText(facts, 2.0), QString::fromUtf8("1024 × 512 · OpenGL Y+ · 3×3 kernel · 200 %"));
        QCOMPARE(renderBadgeText({sphereTab, QStringLiteral("brick"), QSize(8, 8), true, 1, false}, 1.0 / 3),
                 QString::fromUtf8("brick · DirectX Y− · sphere preview · 33 %"));
        // Percentages are whole numbers: 6.25 reads as 6, just as a third reads as 33 above.
        QCOMPARE(zoomText(1.0 / 16), QStringLiteral("6 %"));
    }

    void pictureContents()
    {
        const PictureContent plain = pictureContent(normalMapTab, QSize(301, 200), false, false);
        QCOMPARE(plain.size(), QSize(301, 200));
        QCOMPARE(plain.shift, QPoint(0, 0));
        // The last two arguments are tiling and offset. Tiling doubles both sides, and the offset
        // is half of one map, not of the doubled picture: 301 / 2 drops the half and gives 150.
        const PictureContent tiled = pictureContent(heightTab, QSize(301, 200), true, true);
        QCOMPARE(tiled.size(), QSize(602, 400));
        QCOMPARE(tiled.shift, QPoint(150, 100)); // whole texels
        // The sphere has a fixed square picture, so image size, tiling and offset must all be
        // without effect.
        const PictureContent sphere = pictureContent(sphereTab, QSize(301, 200), true, true);
        QCOMPARE(sphere.size(), QSize(640, 640));
        QCOMPARE(sphere.tiles, 1);
        QCOMPARE(sphere.shift, QPoint(0, 0));
    }

    // ---- Layout

    void aFittedViewIsTheTabsBox()
    {
        const PictureContent content = pictureContent(normalMapTab, QSize(2048, 1024), false, false);
        // A default StageView is a fitted one. The box is centred: (1200 - 720) / 2 = 240 and (800
        // - 360) / 2 = 220.
        const ViewLayout layout = viewLayout(normalMapTab, content, kViewport, StageView{}, 1);
        QCOMPARE(layout.canvas, QRect(240, 220, 720, 360));
        QCOMPARE(layout.picture, QRectF(layout.canvas));
        QCOMPARE(layout.zoom, 720.0 / 2048);

        // Tiled, the same box holds four copies.
        const PictureContent tiled = pictureContent(normalMapTab, QSize(2048, 1024), true, false);
        // Two copies each way keep the 2:1 aspect, so the box cannot change; the zoom per texel is
        // what differs.
        QCOMPARE(viewLayout(normalMapTab, tiled, kViewport, StageView{}, 1).canvas, layout.canvas);
    }

    void aZoomedViewFillsTheViewport_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<double>("ratio");
        QTest::newRow("1:1 centred") << 1.0 << QPointF(0, 0) << 1.0;
        QTest::newRow("2:1 panned") << 2.0 << QPointF(-130.25, 44.5) << 1.0;
        QTest::newRow("a third, panned") << 1.0 / 3 << QPointF(17.3, -9.9) << 1.0;
        QTest::newRow("1:1 on a doubled screen") << 1.0 << QPointF(10.25, 3) << 2.0;
    }
    void aZoomedViewFillsTheViewport()
    {
        QFETCH(double, zoom);
        QFETCH(QPointF, pan);
        QFETCH(double, ratio);
        // An odd width puts the centred corner on a half pixel at 1:1, 600 - 450.5 = 149.5, so the
        // snap really has work to do.
        const PictureContent content = pictureContent(normalMapTab, QSize(901, 600), false, false);
        const ViewLayout layout = viewLayout(normalMapTab, content, kViewport, StageView{false, zoom, pan}, ratio);
        QCOMPARE(layout.canvas, QRect(kZoomedCanvasInset, kZoomedCanvasInset, kViewport.width() - 2 * kZoomedCanvasInset,
                                      kViewport.height() - 2 * kZoomedCanvasInset));
        QCOMPARE(layout.zoom, zoom);
        // Zoom counts device pixels per texel, while the layout is in logical pixels. At 1:1 with
        // ratio 2, 901 texels are 450.5 logical pixels wide.
        QCOMPARE(layout.picture.size(), QSizeF(901, 600) * (zoom / ratio));
        // Centred on the canvas plus the pan, to within the snap to a device pixel.
        const QPointF off = layout.picture.center() - (QRectF(layout.canvas).center() + pan);
        QVERIFY2(std::abs(off.x()) <= 0.5 / ratio && std::abs(off.y()) <= 0.5 / ratio, "centre");
        // Multiplying by the ratio goes back to device pixels, where the corner must be whole. A
        // logical corner may still end in .5 on a doubled screen.
        const QPointF corner = layout.picture.topLeft() * ratio;
        QCOMPARE(corner.x(), std::round(corner.x()));
        QCOMPARE(corner.y(), std::round(corner.y()));
    }

    // ---- Gestures

    void zoomingKeepsTheTexelUnderThePointer_data()
    {
        QTest::addColumn<bool>("fromFit");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("anchor");
        QTest::newRow("fit to 1:1 at the centre") << true << 1.0 << QPointF(600, 400);
        QTest::newRow("fit to 1:1 off centre") << true << 1.0 << QPointF(380, 300);
        QTest::newRow("2:1 to 4:1") << false << 4.0 << QPointF(700, 510);
        QTest::newRow("2:1 out to a half") << false << 0.5 << QPointF(500, 420);
    }
    void zoomingKeepsTheTexelUnderThePointer()
    {
        QFETCH(bool, fromFit);
        QFETCH(double, zoom);
        QFETCH(QPointF, anchor);
        const PictureContent content = pictureContent(materialTab, QSize(1024, 1024), false, false);
        // The zoomed start has its centre at (560, 425) and its corner at (-464, -599). Anchor
        // (700, 510) is then over texel (582, 554.5), and at 4:1 the corner must move to (-1628,
        // -1708).
        const StageView start = fromFit ? StageView{} : StageView{false, 2, QPointF(-40, 25)};
        const ViewLayout before = viewLayout(materialTab, content, kViewport, start, 1);
        const StageView view = zoomedView(before, content, kViewport, zoom, anchor, 1);
        QVERIFY(!view.fit);
        QCOMPARE(view.zoom, zoom);
        const ViewLayout after = viewLayout(materialTab, content, kViewport, view, 1);
        // Measures in texels rather than pixels, so layouts of different zoom can be compared.
        const auto texelAt = [&](const ViewLayout& layout) {
            return (anchor - layout.picture.topLeft()) * (1024 / layout.picture.width());
        };
        // Half a pixel is 0.125 texel at 4:1 but a whole texel at 1:2, hence the division by the
        // zoom. The 1e-9 only absorbs floating-point error.
        const QPointF moved = texelAt(after) - texelAt(before);
        // Within the snap of the corner to a whole pixel.
        QVERIFY2(std::abs(moved.x()) <= 0.5 / zoom + 1e-9 && std::abs(moved.y()) <= 0.5 / zoom + 1e-9,
                 qPrintable(QStringLiteral("moved by %1, %2 texels").arg(moved.x()).arg(moved.y())));
    }

    void zoomStaysWithinTheLevels()
    {
        const PictureContent content = pictureContent(normalMapTab, QSize(64, 64), false, false);
        const ViewLayout layout = viewLayout(normalMapTab, content, kViewport, StageView{}, 1);
        // Out-of-range requests end at the outer levels, which relies on kZoomLevels being sorted
        // upwards.
        QCOMPARE(zoomedView(layout, content, kViewport, 100, QPointF(600, 400), 1).zoom, kZoomLevels.back());
        QCOMPARE(zoomedView(layout, content, kViewport, 0.001, QPointF(600, 400), 1).zoom, kZoomLevels.front());
    }

    void panningMovesThePictureAndKeepsSomeOfItInView()
    {
        const PictureContent content = pictureContent(normalMapTab, QSize(1000, 500), false, false);
        const ViewLayout fitted = viewLayout(normalMapTab, content, kViewport, StageView{}, 1);

        // From a fit: the same zoom, moved.
        const StageView moved = pannedView(fitted, content, kViewport, QPointF(30, -20), 1);
        QVERIFY(!moved.fit);
        QCOMPARE(moved.zoom, fitted.zoom);
        const ViewLayout after = viewLayout(normalMapTab, content, kViewport, moved, 1);
        QCOMPARE(after.picture.topLeft(), fitted.picture.topLeft() + QPointF(30, -20));
        QCOMPARE(after.picture.size(), fitted.picture.size());

        // Flung far away: a strip of kPanKeepsVisible stays inside the canvas.
        const ViewLayout start = viewLayout(normalMapTab, content, kViewport, StageView{false, 1, {}}, 1);
        const ViewLayout flung = viewLayout(normalMapTab, content, kViewport,
                                            pannedView(start, content, kViewport, QPointF(5000, -5000), 1), 1);
        // QRect::right() is the last column inside, so 1 is added to get the true edge. The next
        // check needs no such step, since top() is the edge itself and the picture is a QRectF.
        QCOMPARE(flung.picture.left(), flung.canvas.right() + 1 - kPanKeepsVisible);
        QCOMPARE(flung.picture.bottom(), flung.canvas.top() + kPanKeepsVisible);
    }

    // ---- Pieces

    void aPictureInsideTheCanvasIsOnePiece()
    {
        const PictureContent content = pictureContent(normalMapTab, QSize(300, 200), false, false);
        // Takes the picture, its content, the canvas size and the pixel ratio. A piece's target is
        // in whole pixels, its window in fractions of one copy.
        const auto pieces = picturePieces(QRectF(10, 20, 600, 400), content, QSize(800, 600), 1);
        QCOMPARE(pieces.size(), size_t(1));
        QCOMPARE(pieces[0].target, QRect(10, 20, 600, 400));
        QCOMPARE(pieces[0].window, QRectF(0, 0, 1, 1));
        QCOMPARE(pieces[0].size, QSizeF(600, 400));
    }

    void onlyTheVisiblePartIsDrawn()
    {
        const PictureContent content = pictureContent(normalMapTab, QSize(100, 100), false, false);
        const auto pieces = picturePieces(QRectF(-50, 380, 400, 400), content, QSize(300, 500), 1);
        QCOMPARE(pieces.size(), size_t(1));
        // The picture spans x from -50 to 350, so 50 / 400 = 0.125 is cut off on the left and 300
        // / 400 = 0.75 remains. Downwards, 120 of 400 rows fit, which is 0.3.
        QCOMPARE(pieces[0].target, QRect(0, 380, 300, 120));
        QCOMPARE(pieces[0].window, QRectF(0.125, 0, 0.75, 0.3));
        // The size is that of the whole copy, not of the visible part.
        QCOMPARE(pieces[0].size, QSizeF(400, 400));
        // A picture wholly outside the canvas gives an empty list, not a piece of zero size.
        QVERIFY(picturePieces(QRectF(400, 0, 100, 100), content, QSize(300, 500), 1).empty());
    }

    void copiesMeetOnWholePixels_data()
    {
        QTest::addColumn<bool>("tiled");
        QTest::addColumn<bool>("offset");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("pieceCount");
        QTest::newRow("2 x 2 at 1:1") << true << false << 1.0 << 4;
        QTest::newRow("2 x 2 at 3:1") << true << false << 3.0 << 4;
        // An offset map is split by one join on each axis, giving 2 × 2 parts. Tiled and offset
        // there are two joins on each axis, hence 3 × 3 = 9.
        QTest::newRow("offset at 1:1") << false << true << 1.0 << 4;
        QTest::newRow("2 x 2 offset at 2:1") << true << true << 2.0 << 9;
        QTest::newRow("2 x 2 offset at 2/3") << true << true << 2.0 / 3 << 9;
    }
    // Every device pixel of the picture is drawn once and, from 1:1 up, samples
    // the texel that an endless tiling of the map shows there: no gaps, no
    // overlaps, no texel lost or doubled at a join.
    void copiesMeetOnWholePixels()
    {
        QFETCH(bool, tiled);
        QFETCH(bool, offset);
        QFETCH(double, zoom);
        QFETCH(int, pieceCount);
        // Small odd sides make half a map uneven and, at 2/3, put edges between pixels, the cases
        // where rounding could open a gap.
        const QSize map(37, 23);
        const PictureContent content = pictureContent(normalMapTab, map, tiled, offset);
        const QSizeF size = QSizeF(content.size()) * zoom;
        const QRectF picture(QPointF(7, 5), size);
        // The 20 extra pixels leave a border on all sides of the picture, where stray drawing
        // would show up.
        const QSize canvas = (size + QSizeF(20, 20)).toSize();
        const auto pieces = picturePieces(picture, content, canvas, 1);
        QCOMPARE(int(pieces.size()), pieceCount);

        // A mask of drawn pixels: 0 is untouched, 255 is drawn. Finding a non-zero value before
        // writing means that two pieces overlap.
        QImage covered(canvas, QImage::Format_Grayscale8);
        covered.fill(0);
        for (const PicturePiece& piece : pieces) {
            // QRect's bottom() and right() are inclusive, hence <= in both loops.
            for (int y = piece.target.top(); y <= piece.target.bottom(); ++y) {
                for (int x = piece.target.left(); x <= piece.target.right(); ++x) {
                    QCOMPARE(qGray(covered.pixel(x, y)), 0);
                    covered.setPixel(x, y, 255);
                    const int column = sampledTexel(piece.target, piece.window, x, map.width(), false);
                    const int row = sampledTexel(piece.target, piece.window, y, map.height(), true);
                    // Below 1:1 a pixel covers more than one texel and rounded edges may shift the
                    // choice, so only the coverage is checked there.
                    if (zoom >= 1) {
                        QCOMPARE(column, tiledTexel(x - picture.left(), zoom, content.shift.x(), map.width()));
                        QCOMPARE(row, tiledTexel(y - picture.top(), zoom, content.shift.y(), map.height()));
                    }
                }
            }
        }
        // The far edges are rounded, not the size: at 2/3 the right edge 56.33 becomes 56, so the
        // width is 49. The 7 and 5 repeat the picture's corner and must change with it.
        const QRect expected(picture.topLeft().toPoint(),
                             QSize(int(std::round(picture.right())) - 7, int(std::round(picture.bottom())) - 5));
        // Scans the whole canvas, so it finds both holes inside the picture and pixels drawn
        // outside it.
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                QCOMPARE(qGray(covered.pixel(x, y)) != 0, expected.contains(x, y));
    }
};

// QImage works without a GUI application, so the coverage mask needs no display either.
QTEST_GUILESS_MAIN(ViewGeometryTest)
#include "tst_view_geometry.moc"
