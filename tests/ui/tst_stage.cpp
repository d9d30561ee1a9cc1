#include "app/main_screen_state.h"
#include "app/shell/main_screen.h"
#include "app/shell/vuredare_app.h"
#include "painters/checker_painter.h"
#include "platform_doubles.h"
#include "state_fixture.h"
#include "ui/controls/workspace.h"
#include "ui/stage/canvas_widget.h"
#include "ui/stage/empty_stage.h"
#include "ui/stage/footer.h"
#include "ui/stage/spinner.h"
#include "ui/stage/stage_area.h"
#include "ui/stage/stage_texts.h"
#include "ui/stage/tab_strip.h"
#include "ui/stage/viewport.h"
#include "ui/stage/viewport_layers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

namespace {

const QString kBrickPath = QStringLiteral("assets/examples/brick_heightmap.png");

void sendMouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Presses at `from`, moves past the drag threshold and then to `to`.
void drag(QWidget* widget, QPointF from, QPointF to)
{
    const QPointF pastThreshold = from + QPointF(QApplication::startDragDistance() + 4, 0);
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseMove, pastThreshold, Qt::NoButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

bool near(QPointF actual, QPointF expected)
{
    return std::abs(actual.x() - expected.x()) < 1e-9 && std::abs(actual.y() - expected.y()) < 1e-9;
}

// Frame pixels: the faint border and the rounded corners.
bool onFrame(int x, int y, QSize size)
{
    const int corner = int(canvas_frame::kRadius);
    const bool border = x < 1 || y < 1 || x >= size.width() - 1 || y >= size.height() - 1;
    const bool inCornerSquare = (x < corner || x >= size.width() - corner) && (y < corner || y >= size.height() - corner);
    return border || inCornerSquare;
}

int luminance(QRgb pixel)
{
    return (299 * qRed(pixel) + 587 * qGreen(pixel) + 114 * qBlue(pixel)) / 1000;
}

// Mean luminance of a 9 x 9 patch.
double patchLuminance(const QImage& image, QPoint centre)
{
    double sum = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            sum += luminance(image.pixel(centre + QPoint(dx, dy)));
    return sum / 81;
}

} // namespace

class StageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VuredareApp> root_;
    std::unique_ptr<Doubles> doubles_;
    std::unique_ptr<MainScreen> screen_;

    MainScreenState& state() { return screen_->state(); }
    StageArea* stage() { return screen_->workspace().stage(); }
    Viewport* viewport() { return stage()->viewport(); }
    CanvasWidget* canvas() { return viewport()->canvas(); }

    void openScreen()
    {
        screen_ = std::make_unique<MainScreen>(doubles_->platform());
        screen_->resize(1400, 950);
        screen_->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen_.get()));
    }

    // Work still queued for the screen must find it closed, not destroyed.
    void closeScreen()
    {
        if (!screen_)
            return;
        screen_->close();
        QTest::qWait(100);
        screen_.reset();
    }

    bool waitForImage() { return QTest::qWaitFor([&] { return state()._heightImage && !state()._busy; }, 10000); }

    bool waitForNormalImage()
    {
        return QTest::qWaitFor([&] { return state()._normalImage && !state()._renderingNormal; }, 10000);
    }

    // Lets the rebuild and the canvas's frame happen.
    bool settle()
    {
        return QTest::qWaitFor([&] { return !viewport()->awaitsFrame(); }, 5000) && (QTest::qWait(50), true);
    }

    void stopLightAnimation()
    {
        state()._animController->stop();
        state().setState([&] { state()._autoRotate = false; });
    }

    QImage grabCanvas() { return canvas()->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888); }

    template <typename Painter>
    const Painter* canvasPainter()
    {
        const auto& painter = canvas()->painter();
        return painter ? std::get_if<Painter>(&*painter) : nullptr;
    }

public:
    static void initMain() { VuredareApp::prepare(); }

private slots:
    void initTestCase() { root_ = std::make_unique<VuredareApp>(*qobject_cast<QApplication*>(qApp)); }

    void init()
    {
        doubles_ = std::make_unique<Doubles>();
        openScreen();
        QVERIFY(waitForImage());
        QVERIFY(settle());
    }

    void cleanup()
    {
        closeScreen();
        doubles_.reset();
    }

    // ---- Texts and sizes

    void badgeTexts_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("invertY");
        QTest::addColumn<double>("kernelScale");
        QTest::addColumn<bool>("photoMode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("defaults on tab 0") << 0 << QSize(1024, 1024) << false << 1.0 << false
                                           << QString::fromUtf8("1024 × 1024 · OpenGL Y+ · 3×3 kernel");
        QTest::newRow("DirectX, 5x5, photo prep") << 0 << QSize(512, 512) << true << 2.0 << true
                                                  << QString::fromUtf8("512 × 512 · DirectX Y− · 5×5 kernel · photo prep");
        QTest::newRow("7x7") << 0 << QSize(300, 200) << false << 3.0 << false
                             << QString::fromUtf8("300 × 200 · OpenGL Y+ · 7×7 kernel");
        QTest::newRow("height with photo prep") << 3 << QSize(512, 256) << false << 1.0 << true
                                                << QString::fromUtf8("512 × 256 · photo prep · height / displacement");
        QTest::newRow("height") << 3 << QSize(512, 256) << true << 1.0 << false
                                << QString::fromUtf8("512 × 256 · height / displacement");
        QTest::newRow("material") << 1 << QSize(64, 64) << false << 2.0 << true
                                  << QString::fromUtf8("Brick height · OpenGL Y+ · material preview");
        QTest::newRow("sphere") << 2 << QSize(64, 64) << true << 1.0 << false
                                << QString::fromUtf8("Brick height · DirectX Y− · sphere preview");
    }
    void badgeTexts()
    {
        QFETCH(int, tab);
        QFETCH(QSize, size);
        QFETCH(bool, invertY);
        QFETCH(double, kernelScale);
        QFETCH(bool, photoMode);
        QFETCH(QString, expected);
        QCOMPARE(renderBadgeText({tab, QStringLiteral("Brick height"), size, invertY, kernelScale, photoMode}), expected);
    }

    void badgeSeparatorsAreTypographic()
    {
        const QString text = renderBadgeText({0, QString(), QSize(8, 4), true, 1, false});
        QCOMPARE(text, QStringLiteral("8 ") + QChar(0x00D7) + QStringLiteral(" 4 ") + QChar(0x00B7)
                           + QStringLiteral(" DirectX Y") + QChar(0x2212) + QStringLiteral(" ") + QChar(0x00B7)
                           + QStringLiteral(" 3") + QChar(0x00D7) + QStringLiteral("3 kernel"));
    }

    void theBadgeDescribesTheLoadedImage()
    {
        RenderBadge* badge = viewport()->badge();
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QString::fromUtf8("1024 × 1024 · OpenGL Y+ · 3×3 kernel"));
        QCOMPARE(badge->x(), 12);
        QCOMPARE(badge->geometry().bottom() + 1, viewport()->height() - 12);
        state()._selectTab(2);
        QTRY_COMPARE(badge->text(), QString::fromUtf8("Brick height · OpenGL Y+ · sphere preview"));
    }

    void footerAndTabsFollowTheSelectedTab()
    {
        QCOMPARE(stage()->footer()->text(), QString::fromUtf8("Sobel gradients → RGB surface normals."));
        TabStrip* tabs = stage()->tabStrip();
        QVERIFY(tabs->tab(0)->isSelected());
        QCOMPARE(tabs->tab(0)->emphasis(), 1.0);

        QTest::mouseClick(tabs->tab(3), Qt::LeftButton);
        QCOMPARE(state()._tab, 3);
        QTest::qWait(0);
        QCOMPARE(stage()->footer()->text(), QStringLiteral("Luminance reshaped by depth, contrast and invert."));
        // Selection shows at once; fill and glow take 140 ms.
        QVERIFY(tabs->tab(3)->isSelected() && !tabs->tab(0)->isSelected());
        QVERIFY(tabs->tab(3)->emphasis() < 1.0);
        QTRY_COMPARE(tabs->tab(3)->emphasis(), 1.0);
        QTRY_COMPARE(tabs->tab(0)->emphasis(), 0.0);
    }

    void canvasBoxSizes_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("viewport");
        QTest::addColumn<QSizeF>("expected");
        const QSizeF roomy(1000, 900);
        QTest::newRow("wide image, tab 0") << 0 << QSize(2048, 1024) << roomy << QSizeF(720, 360);
        QTest::newRow("wide image, tab 2") << 2 << QSize(2048, 1024) << roomy << QSizeF(640, 640);
        QTest::newRow("tall image, tab 1") << 1 << QSize(1000, 2000) << roomy << QSizeF(360, 720);
        QTest::newRow("square image, tab 3") << 3 << QSize(64, 64) << roomy << QSizeF(720, 720);
        QTest::newRow("short viewport, tab 0") << 0 << QSize(2048, 1024) << QSizeF(900, 300) << QSizeF(600, 300);
        QTest::newRow("narrow viewport, tab 3") << 3 << QSize(1024, 1024) << QSizeF(400, 800) << QSizeF(400, 400);
        QTest::newRow("sphere sides shrink apart") << 2 << QSize(1024, 1024) << QSizeF(500, 300) << QSizeF(500, 300);
        QTest::newRow("sphere one side shrinks") << 2 << QSize(16, 1024) << QSizeF(900, 450) << QSizeF(640, 450);
    }
    void canvasBoxSizes()
    {
        QFETCH(int, tab);
        QFETCH(QSize, image);
        QFETCH(QSizeF, viewport);
        QFETCH(QSizeF, expected);
        QCOMPARE(canvasBoxSize(tab, image, viewport), expected);
    }

    void theCanvasGetsItsBoxInTheViewport()
    {
        QImage wide(2048, 1024, QImage::Format_RGBA8888);
        wide.fill(Qt::darkGray);
        state()._loadBytes(pngBytes(wide), QStringLiteral("wide.png"));
        QTRY_VERIFY(state()._heightImage && state()._heightImage->width() == 2048 && !state()._busy);
        QTRY_COMPARE(canvas()->size(), QSize(720, 360));
        QVERIFY(viewport()->width() > 720 && viewport()->height() > 720);
        QCOMPARE(canvas()->geometry().center(), viewport()->rect().center());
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
        stopLightAnimation();
        state()._selectTab(tab);
        QVERIFY(waitForNormalImage());
        QVERIFY(settle());
        const QSizeF box = canvas()->size();
        const QPointF centre(box.width() / 2, box.height() / 2);

        drag(canvas(), centre + QPointF(30, 30), centre);
        QVERIFY(near(state()._lightDir, {0, 0}));
        drag(canvas(), centre, QPointF(0, 0));
        QVERIFY(near(state()._lightDir, {-1.3, 1.3}));
        drag(canvas(), centre, QPointF(box.width(), box.height()));
        QVERIFY(near(state()._lightDir, {1.3, -1.3}));
        // Beyond the canvas the values go on, unclamped.
        drag(canvas(), centre, QPointF(box.width() * 1.5, box.height() / 2));
        QVERIFY(near(state()._lightDir, {2.6, 0}));
    }

    void aPressWithoutMovementLeavesTheLight()
    {
        stopLightAnimation();
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        QVERIFY(settle());
        const QPointF before = state()._lightDir;
        sendMouse(canvas(), QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton);
        sendMouse(canvas(), QEvent::MouseMove, QPointF(6, 5), Qt::NoButton, Qt::LeftButton);
        sendMouse(canvas(), QEvent::MouseButtonRelease, QPointF(6, 5), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(state()._lightDir, before);
    }

    void dragChangesNothingWhileAutoRotating()
    {
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        QVERIFY(settle());
        state()._animController->stop();  // only the drag could move the light now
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
    void dragChangesNothingOnTabs0And3()
    {
        QFETCH(int, tab);
        stopLightAnimation();
        state()._selectTab(tab);
        QVERIFY(settle());
        const QPointF before = state()._lightDir;
        drag(canvas(), QPointF(300, 300), QPointF(0, 0));
        QCOMPARE(state()._lightDir, before);
    }

    // ---- Tab selection and renders

    void selectingATabRendersOnlyWhenALitTabIsStale()
    {
        QVERIFY(!state()._normalImage);
        QVERIFY(state()._normalDirty);
        const int start = state()._normalGeneration;
        state()._selectTab(3);
        state()._selectTab(0);
        QCOMPARE(state()._normalGeneration, start);
        QVERIFY(state()._normalDirty);

        state()._selectTab(1);
        QCOMPARE(state()._normalGeneration, start + 1);
        QVERIFY(waitForNormalImage());
        QVERIFY(!state()._normalDirty);

        // Current: switching between the lit tabs and tapping again renders nothing.
        state()._selectTab(2);
        state()._selectTab(2);
        QCOMPARE(state()._normalGeneration, start + 1);

        // Stale after a setting change on tab 3; the first lit tab renders at once.
        state()._selectTab(3);
        state().setState([&] { state()._strength = 4; });
        state()._onGeneratorChanged();
        QVERIFY(state()._normalDirty);
        QCOMPARE(state()._normalGeneration, start + 1);
        state()._selectTab(2);
        QCOMPARE(state()._normalGeneration, start + 2);
    }

    // ---- Overlay

    void overlayCondition_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("rendering");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("hasNormalImage");
        QTest::addColumn<bool>("shown");
        QTest::newRow("idle on tab 0") << false << false << 0 << false << false;
        QTest::newRow("idle on tab 3") << false << false << 3 << false << false;
        QTest::newRow("idle lit tab with image") << false << false << 2 << true << false;
        QTest::newRow("lit tab without image") << false << false << 1 << false << true;
        QTest::newRow("sphere without image") << false << false << 2 << false << true;
        QTest::newRow("busy") << true << false << 0 << true << true;
        QTest::newRow("rendering") << false << true << 3 << true << true;
    }
    void overlayCondition()
    {
        QFETCH(bool, busy);
        QFETCH(bool, rendering);
        QFETCH(int, tab);
        QFETCH(bool, hasNormalImage);
        QFETCH(bool, shown);
        QCOMPARE(showsBusyOverlay(busy, rendering, tab, hasNormalImage), shown);
    }

    void overlayTexts()
    {
        QCOMPARE(busyOverlayText(true, QStringLiteral("Applying photo prep…")), QStringLiteral("Building normal map…"));
        QCOMPARE(busyOverlayText(false, QStringLiteral("Applying photo prep…")), QStringLiteral("Applying photo prep…"));
    }

    void theFirstRenderShowsThePlaceholderUnderTheOverlay()
    {
        BusyOverlay* overlay = viewport()->overlay();
        QVERIFY(!overlay->isVisible());
        state()._selectTab(1);
        QTest::qWait(0);
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->text(), QStringLiteral("Building normal map…"));
        QVERIFY(canvasPainter<BuildingNormalMap>());
        QVERIFY(waitForNormalImage());
        QTRY_VERIFY(!overlay->isVisible());
        const auto* material = canvasPainter<MaterialPreviewPainter>();
        QVERIFY(material);
        QCOMPARE(material->image, state()._heightImage);
        QCOMPARE(material->normalImage, state()._normalImage);
    }

    void theOverlayCoversALitTabWithoutImageAndTakesInput()
    {
        state().setState([&] { state()._tab = 2; });  // no render asked for
        QTest::qWait(0);
        BusyOverlay* overlay = viewport()->overlay();
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->text(), state()._busyText);
        QCOMPARE(overlay->geometry(), viewport()->rect());
        // Whatever lies under the pointer belongs to the overlay, not the canvas.
        QWidget* hit = viewport()->childAt(viewport()->rect().center());
        QVERIFY(hit == overlay || overlay->isAncestorOf(hit));
        QVERIFY(viewport()->badge()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void theEmptyStageShowsUntilAnImageLoads()
    {
        closeScreen();
        doubles_ = std::make_unique<Doubles>();
        doubles_->assets->failures.insert(kBrickPath, QStringLiteral("missing"));
        openScreen();
        QVERIFY(viewport()->spinner()->isVisible());  // the programs are still loading
        QVERIFY(!viewport()->emptyStage()->isVisible());
        QTRY_VERIFY(viewport()->emptyStage()->isVisible());
        QTRY_VERIFY(!state()._busy);
        QTRY_VERIFY(!viewport()->overlay()->isVisible());
        QVERIFY(viewport()->emptyStage()->isVisible());
        QVERIFY(!viewport()->spinner()->isVisible());
        QVERIFY(!canvas()->isVisible());
        QVERIFY(!viewport()->badge()->isVisible());

        doubles_->assets->failures.clear();
        QTest::mouseClick(viewport()->emptyStage()->loadButton(), Qt::LeftButton);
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
        const QImage shown = grabCanvas();
        QCOMPARE(shown.size(), QSize(720, 720));

        QVERIFY(RenderContext::shared()->makeCurrent());
        ShaderInstance shader(state()._normalProgram);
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
                const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                 std::abs(qBlue(a) - qBlue(b))});
                if (difference > 1)
                    QFAIL(qPrintable(QStringLiteral("pixel %1, %2 differs by %3").arg(x).arg(y).arg(difference)));
                ++compared;
            }
        }
        QVERIFY(compared > 700 * 700);
    }

    void theSphereIsLitWhereTheLightPoints_data()
    {
        QTest::addColumn<QPointF>("light");
        QTest::addColumn<QPoint>("litSide");  // a unit step in image coordinates
        QTest::newRow("right") << QPointF(1.3, 0) << QPoint(1, 0);
        QTest::newRow("left") << QPointF(-1.3, 0) << QPoint(-1, 0);
        QTest::newRow("up") << QPointF(0, 1.3) << QPoint(0, -1);
        QTest::newRow("down") << QPointF(0, -1.3) << QPoint(0, 1);
    }
    void theSphereIsLitWhereTheLightPoints()
    {
        QFETCH(QPointF, light);
        QFETCH(QPoint, litSide);
        stopLightAnimation();
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        state().setState([&] { state()._lightDir = light; });
        QTRY_VERIFY(canvasPainter<LightingPreviewPainter>() && canvasPainter<LightingPreviewPainter>()->settings.lightDir == light);

        const QImage shown = grabCanvas();
        const QPoint centre(shown.width() / 2, shown.height() / 2);
        const int reach = int(0.6 * std::min(shown.width(), shown.height()) / 2);
        const double lit = patchLuminance(shown, centre + litSide * reach);
        const double shaded = patchLuminance(shown, centre - litSide * reach);
        QVERIFY2(lit > shaded + 40, qPrintable(QStringLiteral("lit %1, shaded %2").arg(lit).arg(shaded)));
    }

    // Outside the sphere the checkerboard shows through the frame's dark fill,
    // its cells aligned with the viewport's.
    void theCheckerboardShowsAroundTheSphere()
    {
        stopLightAnimation();
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        QVERIFY(settle());
        const QImage shown = grabCanvas();
        const QPoint inViewport = canvas()->pos();
        const auto isLightCell = [&](QPoint p) {
            const QPoint v = p + inViewport;
            return (v.x() / CheckerPainter::kCell + v.y() / CheckerPainter::kCell) % 2 == 0;
        };
        const QPoint first(30, 30);
        const QPoint second = first + QPoint(CheckerPainter::kCell, 0);
        const QRgb light = shown.pixel(isLightCell(first) ? first : second);
        const QRgb dark = shown.pixel(isLightCell(first) ? second : first);
        QVERIFY2(qBlue(light) > qBlue(dark), qPrintable(QStringLiteral("%1 vs %2").arg(light, 0, 16).arg(dark, 0, 16)));
        QVERIFY(qBlue(dark) > qRed(dark));  // the checkerboard's blue tint, not a flat grey
        QVERIFY(luminance(light) < 40);
    }

    void theHeightViewInverts()
    {
        state()._selectTab(3);
        QTRY_VERIFY(canvasPainter<DisplacementShaderPainter>());
        const QImage plain = grabCanvas();
        state().setState([&] { state()._depthInvert = true; });
        QTRY_VERIFY(canvasPainter<DisplacementShaderPainter>()->settings.depthInvert);
        const QImage inverted = grabCanvas();
        QCOMPARE(inverted.size(), plain.size());

        int lowest = 255;
        int highest = 0;
        for (int y = 0; y < plain.height(); y += 3) {
            for (int x = 0; x < plain.width(); x += 3) {
                if (onFrame(x, y, plain.size()))
                    continue;
                const int before = qRed(plain.pixel(x, y));
                const int after = qRed(inverted.pixel(x, y));
                QVERIFY2(std::abs(before + after - 255) <= 1, qPrintable(QStringLiteral("at %1, %2: %3 and %4").arg(x).arg(y).arg(before).arg(after)));
                lowest = std::min(lowest, before);
                highest = std::max(highest, before);
            }
        }
        QVERIFY(highest - lowest > 100);  // a picture, not a flat fill
    }

    // ---- Repaint rule

    // The canvas holds the painter of any tab: one of another kind always
    // repaints, one of the same kind follows its own rule.
    void anotherKindOfPainterRepaints()
    {
        const NormalShaderPainter normal{state()._normalShader, state()._heightImage, NormalSettings{}};
        const DisplacementShaderPainter height{state()._displacementShader, state()._heightImage, HeightSettings{}};
        QVERIFY(!needsRepaint(normal, normal));
        QVERIFY(needsRepaint(height, normal));
        QVERIFY(needsRepaint(BuildingNormalMap{}, normal));
        QVERIFY(!needsRepaint(BuildingNormalMap{}, BuildingNormalMap{}));
        NormalShaderPainter stronger = normal;
        stronger.settings.strength = 3;
        QVERIFY(needsRepaint(stronger, normal));
    }

    void rebuildsThatChangeNothingDoNotRepaint()
    {
        const int painted = canvas()->paintCount();
        for (int i = 0; i < 3; ++i) {
            state().setState([] {});
            QTest::qWait(30);
        }
        QCOMPARE(canvas()->paintCount(), painted);
        QVERIFY(!viewport()->awaitsFrame());

        state().setState([&] { state()._strength = 3.1; });
        QTRY_VERIFY(canvas()->paintCount() > painted);
        QVERIFY(settle());
        QVERIFY(!viewport()->awaitsFrame());
    }

    void autoRotationRepaintsEveryFrame()
    {
        state()._selectTab(2);
        QVERIFY(waitForNormalImage());
        QVERIFY(settle());
        const int painted = canvas()->paintCount();
        QTest::qWait(500);
        QVERIFY2(canvas()->paintCount() - painted >= 5, qPrintable(QString::number(canvas()->paintCount() - painted)));
    }
};

QTEST_MAIN(StageTest)
#include "tst_stage.moc"
