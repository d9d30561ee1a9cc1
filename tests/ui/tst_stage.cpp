/*
 * Runs the whole window through a fixture and checks the stage: badge, tabs, canvas size, light
 * dragging, busy overlay, rendered pixels and repaint counts. One fixture serves the whole run;
 * its stage is opened before each test and closed after it. Tests act through the state or through
 * synthetic mouse events, then wait for the widgets to follow, since renders and rebuilds finish
 * later. Animation time moves when a test advances the fixture's clock. Pixel tests grab the
 * canvas and compare it with an offscreen render, with another grab or with brightness expected
 * from the geometry.
 */
#include "app/main_screen_state.h"
#include "painters/checker_painter.h"
#include "shell/main_screen.h"
#include "shell/vuredare_app.h"
#include "test_support.h"
#include "ui/controls/workspace.h"
#include "ui/stage/canvas_widget.h"
#include "ui/stage/empty_stage.h"
#include "ui/stage/footer.h"
#include "ui/stage/spinner.h"
#include "ui/stage/stage_area.h"
#include "ui/stage/tab_strip.h"
#include "ui/stage/viewport.h"
#include "ui/stage/viewport_layers.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// The example that the empty stage's load button selects; one test makes its loading fail to get
// that stage.
const QString kBrickPath = QStringLiteral("assets/examples/brick_heightmap.png");
// Delivers the event straight to the widget and returns after it is handled, with no hit test for
// what lies on top. `button` is the one that caused the event and `buttons` those still held: a
// move has NoButton and LeftButton, a release LeftButton and NoButton.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Presses at `from`, moves past the drag threshold and then to `to`.
void drag(QWidget* widget, QPointF from, QPointF to)
{
    // With a start distance of 10 this is 14 pixels to the right. The extra move starts the drag
    // even when `to` lies close to `from`; the second move then sets the final position.
    const QPointF pastThreshold = from + QPointF(QApplication::startDragDistance() + 4, 0);
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseMove, pastThreshold, Qt::NoButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// The tolerance is absolute and applies to each axis, so it also works where the expected
// coordinate is 0.
bool near(QPointF actual, QPointF expected)
{
    return std::abs(actual.x() - expected.x()) < 1e-9 && std::abs(actual.y() - expected.y()) < 1e-9;
}

// Frame pixels: the faint border and the rounded corners.
bool onFrame(int x, int y, QSize size)
{
    // The corners are masked as whole squares with the radius as side, a little more than the arc
    // itself covers. In an image 720 wide, the columns 0 and 719 are border.
    const int corner = int(canvas_frame::kRadius);
    const bool border = x < 1 || y < 1 || x >= size.width() - 1 || y >= size.height() - 1;
    const bool inCornerSquare = (x < corner || x >= size.width() - corner) && (y < corner || y >= size.height() - corner);
    return border || inCornerSquare;
}

// Weighted integer mean from 0 to 255. The weights add up to 1000, so white stays 255, while pure
// red gives 299 * 255 / 1000 = 76 after truncation.
int luminance(QRgb pixel)
{
    return (299 * qRed(pixel) + 587 * qGreen(pixel) + 114 * qBlue(pixel)) / 1000;
}

// Mean luminance of a 9 x 9 patch.
double patchLuminance(const QImage& image, QPoint centre)
{
    // The centre must lie at least 4 pixels inside the image, as the patch is read without
    // clipping. Averaging 81 pixels keeps a single odd one from deciding a test.
    double sum = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            sum += luminance(image.pixel(centre + QPoint(dx, dy)));
    return sum / 81;
}

} // namespace

// The fixture outlives the single tests, but each test starts from a newly opened stage. Tests may
// therefore leave settings changed or a render running; cleanup() closes the screen over them.
class StageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> window_;

    // These accessors go through window_ on each call, so they follow the fixture when a test
    // closes and builds the window again. They need initTestCase() to have run.
    MainScreenState& state() { return window_->state(); }
    ManualScheduler& clock() { return window_->clock(); }
    StageArea* stage() { return window_->screen().workspace().stage(); }
    Viewport* viewport() { return window_->viewport(); }
    CanvasWidget* canvas() { return window_->canvas(); }

    // Gives false on timeout. An image that is already loaded satisfies it at once, so it cannot
    // tell when a second image has replaced the first.
    bool waitForImage()
    {
        return QTest::qWaitFor([&] { return state()._heightImage && !state()._busy; }, kWorkTimeoutMs);
    }

    // Only waits; selecting a lit tab is what starts the render. The second condition matters when
    // rendering again, as the previous image may still be there while the new one is being made.
    bool waitForNormalImage()
    {
        return QTest::qWaitFor([&] { return state()._normalImage && !state()._renderingNormal; }, kWorkTimeoutMs);
    }

    // Null when the canvas has no painter or holds one of another kind, so the result also serves
    // as a check of which view is showing.
    template <typename Painter>
    const Painter* canvasPainter()
    {
        const auto& painter = canvas()->painter();
        return painter ? std::get_if<Painter>(&*painter) : nullptr;
    }

public:
    // Qt Test calls this before it creates the QApplication, the last chance for settings that
    // must be in place by then.
    static void initMain() { VuredareApp::prepare(); }

private slots:
    void initTestCase() { window_ = std::make_unique<WindowFixture>(); }
    void cleanupTestCase() { window_.reset(); }

    // Runs before each test and each data row. When it fails, Qt Test skips the test function.
    void init() { QVERIFY(window_->openStage()); }

    // Work still queued for the screen must find it closed, not destroyed.
    void cleanup() { QVERIFY(window_->close()); }

    // ---- Badge and canvas box

    void theBadgeDescribesTheLoadedImage()
    {
        RenderBadge* badge = viewport()->badge();
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QString::fromUtf8("1024 × 1024 · OpenGL Y+ · 3×3 kernel"));
        QCOMPARE(badge->x(), 12);
        // QRect::bottom() is the last row inside the rectangle, hence the 1. In a viewport 800
        // high the badge's last row is 787, which leaves 12 rows below it.
        QCOMPARE(badge->geometry().bottom() + 1, viewport()->height() - 12);
        state()._selectTab(2);
        // The text follows on a later rebuild, so the check is repeated until it does.
        QTRY_COMPARE(badge->text(), QString::fromUtf8("Brick height · OpenGL Y+ · sphere preview"));
    }

    void footerAndTabsFollowTheSelectedTab()
    {
        QCOMPARE(stage()->footer()->text(), QString::fromUtf8("Sobel gradients → RGB surface normals."));
        TabStrip* tabs = stage()->tabStrip();
        QVERIFY(tabs->tab(0)->isSelected());
        QCOMPARE(tabs->tab(0)->emphasis(), 1.0);

        // The click is handled before the call returns, so the state can be checked at once; the
        // footer needs settle() first.
        QTest::mouseClick(tabs->tab(3), Qt::LeftButton);
        QCOMPARE(state()._tab, 3);
        settle();
        QCOMPARE(stage()->footer()->text(), QStringLiteral("Luminance reshaped by depth, contrast and invert."));
        // Selection shows at once; fill and glow take 140 ms.
        QVERIFY(tabs->tab(3)->isSelected() && !tabs->tab(0)->isSelected());
        // The clock has not moved since the click, so the change is still at its start.
        QCOMPARE(tabs->tab(3)->emphasis(), 0.0);
        clock().advance(TabButton::kChangeMs / 2);
        QVERIFY(tabs->tab(3)->emphasis() > 0 && tabs->tab(3)->emphasis() < 1);
        QVERIFY(tabs->tab(0)->emphasis() > 0 && tabs->tab(0)->emphasis() < 1);
        // Advances by the remainder and not by a second half, so both steps add up to the full
        // time even if it is odd: 141 would split into 70 and 71.
        clock().advance(TabButton::kChangeMs - TabButton::kChangeMs / 2);
        QCOMPARE(tabs->tab(3)->emphasis(), 1.0);
        QCOMPARE(tabs->tab(0)->emphasis(), 0.0);
    }

    void theCanvasGetsItsBoxInTheViewport()
    {
        // Twice as wide as high, to show that the longer side gets 720 and the other follows the
        // aspect ratio: 720 x 360.
        QImage wide(2048, 1024, QImage::Format_RGBA8888);
        wide.fill(Qt::darkGray);
        state()._loadBytes(pngBytes(wide), QStringLiteral("wide.png"));
        // Waits for the new width, because the image loaded before would satisfy waitForImage() at
        // once.
        QTRY_VERIFY_WITH_TIMEOUT(state()._heightImage && state()._heightImage->width() == 2048 && !state()._busy,
                                 kWorkTimeoutMs);
        QTRY_COMPARE(canvas()->size(), QSize(720, 360));
        // The viewport has room to spare in both directions, so the 720 is the canvas's own limit
        // and not a lack of space.
        QVERIFY(viewport()->width() > 720 && viewport()->height() > 720);
        QCOMPARE(canvas()->geometry().center(), viewport()->rect().center());
        // The sphere view is square whatever the shape of the image.
        state()._selectTab(2);
        QTRY_COMPARE(canvas()->size(), QSize(640, 640));
    }

    // ---- Light drag

    void dragAimsTheLightOnTheLitTabs_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("material preview") << 1;
        QTest::newRow("sphere") << 2;
    }
    void dragAimsTheLightOnTheLitTabs()
    {
        QFETCH(int, tab);
        // Auto rotation has to be off first, as a drag changes nothing while it is on.
        window_->stopLightAnimation();
        state()._selectTab(tab);
        QVERIFY(waitForNormalImage());
        QVERIFY(window_->settleFrame());
        const QSizeF box = canvas()->size();
        const QPointF centre(box.width() / 2, box.height() / 2);

        // Moves 30 pixels up and left but expects zero: the light follows the position where the
        // pointer is, not the distance it travelled.
        drag(canvas(), centre + QPointF(30, 30), centre);
        QVERIFY(near(state()._lightDir, {0, 0}));
        drag(canvas(), centre, QPointF(0, 0));
        // Each axis runs from -1.3 to 1.3 across the canvas, with y pointing up. At the left edge
        // x is 1.3 * (2 * 0 - 1) = -1.3, and at the top y is +1.3.
        QVERIFY(near(state()._lightDir, {-1.3, 1.3}));
        drag(canvas(), centre, QPointF(box.width(), box.height()));
        QVERIFY(near(state()._lightDir, {1.3, -1.3}));
        // Beyond the canvas the values go on, unclamped.
        drag(canvas(), centre, QPointF(box.width() * 1.5, box.height() / 2));
        // At 1.5 widths x is 1.3 * (2 * 1.5 - 1) = 2.6; at half the height y is 0.
        QVERIFY(near(state()._lightDir, {2.6, 0}));
    }

    void aPressWithoutMovementLeavesTheLight()
    {
        window_->stopLightAnimation();
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        QVERIFY(window_->settleFrame());
        const QPointF before = state()._lightDir;
        // The press is close to the top left corner, where aiming would give nearly (-1.3, 1.3),
        // so a light that followed the press or the 1 pixel move would be noticed.
        sendMouse(canvas(), QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton);
        sendMouse(canvas(), QEvent::MouseMove, QPointF(6, 5), Qt::NoButton, Qt::LeftButton);
        sendMouse(canvas(), QEvent::MouseButtonRelease, QPointF(6, 5), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(state()._lightDir, before);
    }

    void dragChangesNothingWhileAutoRotating()
    {
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        QVERIFY(window_->settleFrame());
        state()._animController->stop(); // only the drag could move the light now
        // Stopping the controller leaves the flag set, and it is the flag that makes the canvas
        // ignore the drag. The last check shows that the drag does not clear it either.
        QVERIFY(state()._autoRotate);
        const QPointF before = state()._lightDir;
        drag(canvas(), QPointF(300, 300), QPointF(0, 0));
        QCOMPARE(state()._lightDir, before);
        QVERIFY(state()._autoRotate);
    }

    void dragChangesNothingOnTabs0And3_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("normal map") << 0;
        QTest::newRow("height") << 3;
    }
    // The light animation is stopped, so a changed direction could only come from the drag.
    // Neither tab needs the normal image, so none is waited for.
    void dragChangesNothingOnTabs0And3()
    {
        QFETCH(int, tab);
        window_->stopLightAnimation();
        state()._selectTab(tab);
        QVERIFY(window_->settleFrame());
        const QPointF before = state()._lightDir;
        drag(canvas(), QPointF(300, 300), QPointF(0, 0));
        QCOMPARE(state()._lightDir, before);
    }

    // ---- Tab selection and renders

    void selectingATabRendersOnlyWhenALitTabIsStale()
    {
        QVERIFY(!state()._normalImage);
        QVERIFY(state()._normalDirty);
        // The generation rises as soon as a render is started, so it can be compared right after a
        // tab is selected, without waiting for the result. Over this test it goes from start to
        // start + 1 and ends at start + 2.
        const int start = state()._normalGeneration;
        state()._selectTab(3);
        state()._selectTab(0);
        // Tabs 3 and 0 do not use the normal image, so visiting them leaves it stale and starts
        // nothing.
        QCOMPARE(state()._normalGeneration, start);
        QVERIFY(state()._normalDirty);

        state()._selectTab(1);
        QCOMPARE(state()._normalGeneration, start + 1);
        QVERIFY(waitForNormalImage());
        QVERIFY(!state()._normalDirty);

        // Current: switching between the lit tabs and tapping again renders nothing.
        state()._selectTab(2);
        // Selecting the current tab again must not start a render either.
        state()._selectTab(2);
        QCOMPARE(state()._normalGeneration, start + 1);

        // Stale after a setting change on tab 3; the first lit tab renders at once.
        state()._selectTab(3);
        // The field is written directly, so _onGeneratorChanged() has to be called for the image
        // to be marked stale. With tab 3 showing, the mark is all that happens.
        state().setState([&] { state()._strength = 4; });
        state()._onGeneratorChanged();
        QVERIFY(state()._normalDirty);
        QCOMPARE(state()._normalGeneration, start + 1);
        state()._selectTab(2);
        QCOMPARE(state()._normalGeneration, start + 2);
    }

    // ---- Overlay

    void theFirstRenderShowsThePlaceholderUnderTheOverlay()
    {
        BusyOverlay* overlay = viewport()->overlay();
        QVERIFY(!overlay->isVisible());
        state()._selectTab(1);
        // Lets the widgets take over the new state, so that overlay and placeholder are in place
        // before the render is awaited.
        settle();
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->text(), QStringLiteral("Building normal map…"));
        QVERIFY(canvasPainter<BuildingNormalMap>());
        QVERIFY(waitForNormalImage());
        // The overlay goes on a rebuild after the render has ended, so it can still be visible for
        // a moment here.
        QTRY_VERIFY(!overlay->isVisible());
        const auto* material = canvasPainter<MaterialPreviewPainter>();
        QVERIFY(material);
        // The painter must hold the very images the state has now, not ones from an earlier load
        // or render.
        QCOMPARE(material->image, state()._heightImage);
        QCOMPARE(material->normalImage, state()._normalImage);
    }

    void theOverlayCoversALitTabWithoutImageAndTakesInput()
    {
        // Sets the tab without _selectTab(), which would start a render. The overlay must come
        // from the missing image alone.
        state().setState([&] { state()._tab = 2; }); // no render asked for
        settle();
        BusyOverlay* overlay = viewport()->overlay();
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->text(), state()._busyText);
        QCOMPARE(overlay->geometry(), viewport()->rect());
        // Whatever lies under the pointer belongs to the overlay, not the canvas.
        QWidget* hit = viewport()->childAt(viewport()->rect().center());
        // childAt() gives the deepest child at the point, which may be a part of the overlay, so
        // descendants are accepted as well.
        QVERIFY(hit == overlay || overlay->isAncestorOf(hit));
        QVERIFY(viewport()->badge()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void theEmptyStageShowsUntilAnImageLoads()
    {
        // The window that init() opened has already loaded its example. The failure must be set up
        // before loading begins, so a new window is built with it.
        QVERIFY(window_->close());
        QVERIFY(window_->build(WindowFixture::kStageSize, [](Doubles& doubles) {
            doubles.assets->failures.insert(kBrickPath, QStringLiteral("missing"));
        }));
        QVERIFY(viewport()->spinner()->isVisible()); // the programs are still loading
        QVERIFY(!viewport()->emptyStage()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(viewport()->emptyStage()->isVisible(), kWorkTimeoutMs);
        // The empty stage can already show while the state is busy. Waiting for the end of that
        // work and then checking again proves that it stays after the failed load.
        QTRY_VERIFY_WITH_TIMEOUT(!state()._busy, kWorkTimeoutMs);
        QTRY_VERIFY(!viewport()->overlay()->isVisible());
        QVERIFY(viewport()->emptyStage()->isVisible());
        QVERIFY(!viewport()->spinner()->isVisible());
        QVERIFY(!canvas()->isVisible());
        QVERIFY(!viewport()->badge()->isVisible());

        // With the failure removed, the same example loads from the button, so the stage recovers
        // without a new window.
        window_->doubles().assets->failures.clear();
        QTest::mouseClick(viewport()->emptyStage()->loadButton(), Qt::LeftButton);
        // The selection is stored during the click; the image arrives later.
        QCOMPARE(state()._selectedExample, std::optional<QString>(kBrickPath));
        QVERIFY(waitForImage());
        QTRY_VERIFY(canvas()->isVisible());
        QVERIFY(!viewport()->emptyStage()->isVisible());
        QCOMPARE(*state()._sourceName, QStringLiteral("Brick height"));
    }

    // ---- Rendered pixels

    void theNormalMapTabShowsTheOffscreenRender()
    {
        QVERIFY(canvasPainter<NormalShaderPainter>());
        const QImage shown = window_->grabCanvas();
        QCOMPARE(shown.size(), QSize(720, 720));

        // Rendering needs a current context, and the grab before it may have left another one
        // current or none.
        QVERIFY(RenderContext::shared()->makeCurrent());
        ShaderInstance shader(state()._normalProgram);
        // Uses the state's own uniforms and the size of the grabbed picture, so both renders
        // sample the image at the same points.
        state()._applyNormalUniforms(shader, state()._heightImage, QSizeF(shown.size()));
        auto rendered = renderToImage(shader, shown.width(), shown.height());
        QVERIFY2(rendered.ok(), qPrintable(rendered.error()));
        const QImage expected = rendered.value()->pixels().convertToFormat(QImage::Format_RGBA8888);
        rendered.value()->dispose();

        int compared = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (onFrame(x, y, shown.size()))
                    continue;
                const QRgb a = shown.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                // The largest difference over the three channels. (128, 127, 255) against (128,
                // 128, 254) gives 1 and passes, which allows for rounding between the two paths.
                const int difference = std::max(
                    {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                if (difference > 1)
                    QFAIL(qPrintable(QStringLiteral("pixel %1, %2 differs by %3").arg(x).arg(y).arg(difference)));
                ++compared;
            }
        }
        // Guards against a frame mask that skips nearly everything: of 720 * 720 = 518400 pixels
        // more than 490000 must have been compared.
        QVERIFY(compared > 700 * 700);
    }

    void theSphereIsLitWhereTheLightPoints_data()
    {
        QTest::addColumn<QPointF>("light");
        // The light's y points up while image rows count downwards, so the light (0, 1.3) belongs
        // to the step (0, -1).
        QTest::addColumn<QPoint>("litSide"); // a unit step in image coordinates
        QTest::newRow("right") << QPointF(1.3, 0) << QPoint(1, 0);
        QTest::newRow("left") << QPointF(-1.3, 0) << QPoint(-1, 0);
        QTest::newRow("up") << QPointF(0, 1.3) << QPoint(0, -1);
        QTest::newRow("down") << QPointF(0, -1.3) << QPoint(0, 1);
    }
    void theSphereIsLitWhereTheLightPoints()
    {
        QFETCH(QPointF, light);
        QFETCH(QPoint, litSide);
        window_->stopLightAnimation();
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        state().setState([&] { state()._lightDir = light; });
        // Waits until the canvas's painter carries the new direction; a grab before that could
        // show the old light.
        QTRY_VERIFY(canvasPainter<LightingPreviewPainter>()
                    && canvasPainter<LightingPreviewPainter>()->settings.lightDir == light);

        const QImage shown = window_->grabCanvas();
        const QPoint centre(shown.width() / 2, shown.height() / 2);
        // Six tenths of the way from the centre to the edge: 0.6 * 640 / 2 = 192 pixels on a 640
        // canvas, so both patches lie well inside the sphere.
        const int reach = int(0.6 * std::min(shown.width(), shown.height()) / 2);
        const double lit = patchLuminance(shown, centre + litSide * reach);
        const double shaded = patchLuminance(shown, centre - litSide * reach);
        // Asks for a gap of more than 40 levels, so slight shading differences do not pass as
        // light.
        QVERIFY2(lit > shaded + 40, qPrintable(QStringLiteral("lit %1, shaded %2").arg(lit).arg(shaded)));
    }

    // Outside the sphere the checkerboard shows through the frame's dark fill,
    // its cells aligned with the viewport's.
    void theCheckerboardShowsAroundTheSphere()
    {
        window_->stopLightAnimation();
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        QVERIFY(window_->settleFrame());
        const QImage shown = window_->grabCanvas();
        const QPoint inViewport = canvas()->pos();
        // The canvas's offset is added first, because the cells are counted from the viewport's
        // corner. A cell is light when column plus row is even: column 3, row 5 gives 8, a light
        // one.
        const auto isLightCell = [&](QPoint p) {
            const QPoint v = p + inViewport;
            return (v.x() / CheckerPainter::kCell + v.y() / CheckerPainter::kCell) % 2 == 0;
        };
        // Close enough to the corner to lie outside a circle that fills the 640 square: it is
        // about 410 pixels from the centre, more than 320.
        const QPoint first(30, 30);
        // One cell to the right has the opposite parity, so one of the two points is light and the
        // other dark wherever the canvas sits.
        const QPoint second = first + QPoint(CheckerPainter::kCell, 0);
        const QRgb light = shown.pixel(isLightCell(first) ? first : second);
        const QRgb dark = shown.pixel(isLightCell(first) ? second : first);
        QVERIFY2(qBlue(light) > qBlue(dark), qPrintable(QStringLiteral("%1 vs %2").arg(light, 0, 16).arg(dark, 0, 16)));
        QVERIFY(qBlue(dark) > qRed(dark)); // the checkerboard's blue tint, not a flat grey
        // Even the light cells stay dark, because the frame's fill lies over them.
        QVERIFY(luminance(light) < 40);
    }

    void theHeightViewInverts()
    {
        state()._selectTab(3);
        // Each grab waits for the painter that belongs to it, so the two pictures cannot both come
        // from the same setting.
        QTRY_VERIFY(canvasPainter<DisplacementShaderPainter>());
        const QImage plain = window_->grabCanvas();
        state().setState([&] { state()._depthInvert = true; });
        QTRY_VERIFY(canvasPainter<DisplacementShaderPainter>()->settings.depthInvert);
        const QImage inverted = window_->grabCanvas();
        QCOMPARE(inverted.size(), plain.size());

        int lowest = 255;
        int highest = 0;
        for (int y = 0; y < plain.height(); y += 3) {
            // Every third pixel in both directions, a ninth of the picture, is enough for this
            // check.
            for (int x = 0; x < plain.width(); x += 3) {
                if (onFrame(x, y, plain.size()))
                    continue;
                const int before = qRed(plain.pixel(x, y));
                const int after = qRed(inverted.pixel(x, y));
                // Inverting maps v to 255 - v, give or take one level of rounding: 100 must become
                // 154, 155 or 156.
                QVERIFY2(std::abs(before + after - 255) <= 1,
                         qPrintable(QStringLiteral("at %1, %2: %3 and %4").arg(x).arg(y).arg(before).arg(after)));
                lowest = std::min(lowest, before);
                highest = std::max(highest, before);
            }
        }
        // A uniform mid grey would pass the check above, as 127 and 128 add up to 255, so the
        // picture must also span more than 100 levels.
        QVERIFY(highest - lowest > 100); // a picture, not a flat fill
    }

    // ---- Repaint rule

    // The canvas holds the painter of any tab: one of another kind always
    // repaints, one of the same kind follows its own rule.
    void anotherKindOfPainterRepaints()
    {
        // The new painter comes first in needsRepaint() and the one being replaced second. These
        // painters are only compared and draw nothing.
        const NormalShaderPainter normal{state()._normalShader, state()._heightImage, NormalSettings{}};
        const DisplacementShaderPainter height{state()._displacementShader, state()._heightImage, HeightSettings{}};
        QVERIFY(!needsRepaint(normal, normal));
        QVERIFY(needsRepaint(height, normal));
        QVERIFY(needsRepaint(BuildingNormalMap{}, normal));
        // The placeholder has nothing that could change, so following itself it needs no repaint.
        QVERIFY(!needsRepaint(BuildingNormalMap{}, BuildingNormalMap{}));
        NormalShaderPainter stronger = normal;
        stronger.settings.strength = 3;
        QVERIFY(needsRepaint(stronger, normal));
    }

    void rebuildsThatChangeNothingDoNotRepaint()
    {
        const int painted = canvas()->paintCount();
        for (int i = 0; i < 3; ++i) {
            // An empty change still goes through setState(), so the widgets are rebuilt with equal
            // values and the repaint rule alone has to stop the drawing.
            state().setState([] {});
            QVERIFY(window_->settleFrame());
        }
        QCOMPARE(canvas()->paintCount(), painted);
        QVERIFY(!viewport()->awaitsFrame());

        // A real change must raise the count, which shows that the unchanged count above was not
        // just a counter standing still.
        state().setState([&] { state()._strength = 3.1; });
        QTRY_VERIFY_WITH_TIMEOUT(canvas()->paintCount() > painted, kWorkTimeoutMs);
        QVERIFY(window_->settleFrame());
        QVERIFY(!viewport()->awaitsFrame());
    }

    // The picture is drawn again only when it changed: what lies over the
    // canvas (the busy overlay's spinner, a sheet) repaints it from the last
    // picture, and the window stays a raster window, so no frame composes the
    // whole window on the GPU.
    void repaintsOfTheAreaReuseThePicture()
    {
        // A frame still pending would raise the count later and look like a repaint caused by this
        // test.
        QVERIFY(window_->settleFrame());
        QCOMPARE(canvas()->window()->windowHandle()->surfaceType(), QSurface::RasterSurface);
        const int painted = canvas()->paintCount();
        const QImage before = window_->grabCanvas();
        // repaint() paints before it returns, so the count can be read right after it.
        canvas()->repaint();
        viewport()->repaint();
        QCOMPARE(canvas()->paintCount(), painted);
        QCOMPARE(window_->grabCanvas(), before);
    }

    void autoRotationRepaintsEveryFrame()
    {
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        QVERIFY(window_->settleFrame());
        // Auto rotation is left running here. The count and the light are read anew in each round,
        // so every single step has to move the light and draw the picture.
        for (int frame = 0; frame < 5; ++frame) {
            const int painted = canvas()->paintCount();
            const QPointF light = state()._lightDir;
            clock().advance(Scheduler::kFrameIntervalMs);
            QVERIFY(state()._lightDir != light);
            // Waits for the drawing before the next step, since two steps taken together could end
            // in one repaint.
            QTRY_VERIFY_WITH_TIMEOUT(canvas()->paintCount() > painted, kWorkTimeoutMs);
        }
    }
};

// The generated main() calls initMain() first, then creates the QApplication and runs the tests.
QTEST_MAIN(StageTest)
#include "tst_stage.moc"
