// Inspecting a map: zoom and pan on the stage, the tiled seam view, the
// light's marker, and the settings' history, driven through the window's own
// widgets, keys and mouse.
#include "app/main_screen_state.h"
#include "pipeline/render_context.h"
#include "pipeline/uniform_layouts.h"
#include "shell/main_screen.h"
#include "shell/vuredare_app.h"
#include "test_support.h"
#include "ui/controls/control_kit.h"
#include "ui/controls/sidebar.h"
#include "ui/controls/workspace.h"
#include "ui/stage/canvas_widget.h"
#include "ui/stage/stage_area.h"
#include "ui/stage/view_bar.h"
#include "ui/stage/viewport.h"
#include "ui/stage/viewport_layers.h"
#include "ui_fixture.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// Every test opens the window at this size through init(). The wheel test relies on it: the
// 1024-texel picture must fit at a scale between the zoom steps 2/3 and 1, here 720 / 1024 = 0.70,
// so that the first notch lands on 1.
const QSize kWindowSize(1400, 950);

// Noise in every channel, opaque: no two neighbouring texels alike.
QImage grain(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Unsigned overflow wraps by definition, so one seed gives the same picture on every
            // platform. The channels come from the upper three bytes, because the low bits of a
            // generator of this kind repeat after a short period.
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, qRgba(int(seed >> 24), int(seed >> 16) & 0xFF, int(seed >> 8) & 0xFF, 255));
        }
    return image;
}

// A height that repeats exactly across its edges and slopes at them.
QImage tileableHeight(QSize size)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // u and v run through whole turns, 3 waves across and 2 down, so column `width` would
            // equal column 0. The phases 0.4 and 1.1 keep the slope at the edges away from zero;
            // with a flat edge, clamped and wrapped neighbours would give the same normal. Grey
            // stays within 127.5 ± 110, about 17 to 238, so nothing is clipped.
            const double u = 2 * M_PI * x / size.width();
            const double v = 2 * M_PI * y / size.height();
            const int grey = int(std::lround(127.5 + 60 * std::sin(u * 3 + 0.4) + 50 * std::cos(v * 2 + 1.1)));
            image.setPixel(x, y, qRgba(grey, grey, grey, 255));
        }
    return image;
}

// The middle copy has real neighbours on all four sides, so a filter run over the whole reads
// there what perfect wrapping would give it.
QImage tiled3x3(const QImage& image)
{
    QImage tiles(image.size() * 3, image.format());
    // For a 64 x 48 image, x = 64 reads column 0 again and y = 48 row 0, so the middle copy starts
    // at (64, 48).
    for (int y = 0; y < tiles.height(); ++y)
        for (int x = 0; x < tiles.width(); ++x)
            tiles.setPixel(x, y, image.pixel(x % image.width(), y % image.height()));
    return tiles;
}

// Delivers the event straight to the widget and returns once it has been handled, without the
// window system or the real pointer. `position` is in the widget's own coordinates. `button` is
// the one that changed and `buttons` those held after the event, so a release passes none in
// `buttons`.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Presses `button` at `from`, moves past the drag threshold and on to `to`.
void drag(QWidget* widget, QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton)
{
    // Four pixels beyond the platform's drag distance, so the gesture counts as a drag even where
    // `to` lies close to `from`.
    const QPointF pastThreshold = from + QPointF(QApplication::startDragDistance() + 4, 0);
    sendMouse(widget, QEvent::MouseButtonPress, from, button, button);
    // A move changes no button, so the dragging one appears only among those held.
    sendMouse(widget, QEvent::MouseMove, pastThreshold, Qt::NoButton, button);
    sendMouse(widget, QEvent::MouseMove, to, Qt::NoButton, button);
    sendMouse(widget, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

// One wheel event carrying all the notches at once: 120 is Qt's angle delta for one notch, so 2
// notches send 240. Positive turns zoom in. The pixel delta stays empty, as from a plain mouse
// wheel.
void sendWheel(QWidget* widget, QPointF position, int notches)
{
    QWheelEvent event(position, widget->mapToGlobal(position), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Compares each axis by itself, not the distance. The default tolerance only absorbs
// floating-point rounding; callers pass a wider one where positions are converted back and forth.
bool near(QPointF actual, QPointF expected, double tolerance = 1e-9)
{
    return std::abs(actual.x() - expected.x()) <= tolerance && std::abs(actual.y() - expected.y()) <= tolerance;
}

} // namespace

// One window fixture serves all the tests; init() opens it afresh for each test or data row and
// cleanup() closes it. A test acts through widgets, keys or the state, lets the work finish with
// settleFrame() or settled(), and only then compares. Which of the two it calls matters:
// settleFrame() leaves scheduled work such as debounced renders pending, settled() sees it
// through.
class InspectTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> window_;
    // Replaced in init(), which deletes the previous folder with its files, so no test can read
    // another's export.
    std::unique_ptr<QTemporaryDir> folder_;

    MainScreenState& state() { return window_->state(); }
    ManualScheduler& clock() { return window_->clock(); }
    QWidget* screen() { return &window_->screen(); }
    Viewport* viewport() { return window_->screen().workspace().stage()->viewport(); }
    CanvasWidget* canvas() { return viewport()->canvas(); }
    // A reference into the live state for the tab selected at the time of the call. To compare a
    // view across a change, copy it first.
    const StageView& view() { return state()._views.at(size_t(state()._tab)); }

    // Lets the rebuild, the canvas's frame and what runs after it happen.
    bool settleFrame()
    {
        // The order matters: the posted rebuild is what may ask for a frame, and the finished
        // frame may post more work. The wait runs in real time, up to 5 seconds; a failing stage
        // skips the rest and returns false.
        return drainPostedWork() && QTest::qWaitFor([&] { return !viewport()->awaitsFrame(); }, 5000) && drainPostedWork();
    }

    // The state has to come to rest first, since what it finishes may still change the picture
    // that the frame then shows.
    bool settled() { return idle(state(), clock()) && settleFrame(); }

    bool load(const QImage& image, const QString& name)
    {
        // Set by the load's callback. PNG is lossless, so the texels reach the state exactly as
        // the test made them, which the exact comparisons need.
        bool done = false;
        state()._loadBytes(pngBytes(image), name, false, [&] { done = true; });
        return QTest::qWaitFor([&] { return done; }, 10000) && settled();
    }

    bool select(int tab)
    {
        state()._selectTab(tab);
        return settled();
    }

    // Runs what the window binds to the key. The suites share one display,
    // where another window may take the focus at any time, so the binding is
    // looked up and triggered rather than typed. The work it schedules waits
    // for the clock.
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // An exact match of key and modifiers: Ctrl+Shift+Z does not find an action bound to
        // Ctrl+Z.
        const QKeySequence keys(QKeyCombination(modifiers, key));
        for (QAction* action : screen()->findChildren<QAction*>()) {
            // Shortcuts of a narrower context are passed over, as they depend on which widget has
            // the focus.
            if (action->shortcuts().contains(keys) && action->shortcutContext() == Qt::WindowShortcut) {
                // The result says that a binding exists, not that it had an effect: triggering a
                // disabled action does nothing, and this still goes on to settleFrame(). Undo with
                // an empty history relies on that.
                action->trigger();
                return settleFrame();
            }
        }
        qWarning() << "nothing is bound to" << keys;
        return false;
    }

    // Holds the light still, so that a test can compare its direction before and after a gesture.
    // The flag changes inside setState, so that the widgets follow it.
    void stopLight()
    {
        state()._animController->stop();
        state().setState([&] { state()._autoRotate = false; });
    }

    // What an export writes, as the user's file.
    QImage exported(bool normal)
    {
        const QString path = folder_->filePath(normal ? QStringLiteral("map_normal.png") : QStringLiteral("map_height.png"));
        // A file left by an earlier export would otherwise be read back as if this one had written
        // it.
        QFile::remove(path);
        // The answer has to be queued before the export opens its save dialog.
        window_->doubles().dialogs->saves.push_back(ScriptedDialogs::Save(std::optional<QString>(path)));
        bool finished = false;
        state()._exportMap(normal, [&] { finished = true; });
        // On a timeout the result is a null image, which fails the caller's size check.
        if (!QTest::qWaitFor([&] { return finished; }, 20000))
            return {};
        return QImage(path).convertToFormat(QImage::Format_RGBA8888);
    }

    // The normal-map program over `height` at its own size, with the state's settings.
    QImage normalMapOf(const QImage& height)
    {
        // The shader needs the shared context to be current. Without one the result is null, which
        // the caller has to check.
        if (!RenderContext::shared() || !RenderContext::shared()->makeCurrent())
            return {};
        const ImagePtr input = Image::fromPixels(height);
        ShaderInstance shader(state()._normalProgram);
        // Reads the settings at the time of the call, so a test changes them first and renders
        // afterwards.
        applyNormalUniforms(shader, input, QSizeF(height.size()), state().settings.normalUniforms());
        auto made = renderToImage(shader, height.width(), height.height());
        QImage pixels = made.ok() ? made.value()->pixels().convertToFormat(QImage::Format_RGBA8888) : QImage();
        if (made.ok())
            made.value()->dispose();
        // Released only now, because the shader reads the input while it renders.
        input->dispose();
        return pixels;
    }

    QImage grabCanvas() { return canvas()->grabFrame().convertToFormat(QImage::Format_RGBA8888); }

    // The picture's corner in the grabbed canvas, on whole pixels at 1:1.
    QPoint pictureCorner()
    {
        // The picture's rectangle is in the canvas's own coordinates, and the tests use the result
        // directly as an index into the grabbed image.
        const QPointF corner = canvas()->view().picture.topLeft();
        return QPoint(int(std::lround(corner.x())), int(std::lround(corner.y())));
    }

    // These rectangles are in the coordinates of the canvas's parent, as canvas()->geometry() is,
    // whereas canvas()->view().picture is relative to the canvas. Mouse positions sent to the
    // canvas need the latter.
    ViewLayout layoutNow() { return viewport()->layout(); }

    template <typename T>
    T* widgetNamed(const std::function<bool(T*)>& matches)
    {
        return findWidget<T>(screen(), matches);
    }

    // Matches the fixed label, such as "Bump strength", and not the caption, which also holds the
    // value and changes with it.
    SettingSlider* slider(const QString& label)
    {
        return widgetNamed<SettingSlider>([&](SettingSlider* s) { return s->label() == label; });
    }

    // Drags a slider's handle from its step to `to`, one step at a time.
    void dragSlider(SettingSlider* widget, int to)
    {
        QSlider* track = widget->slider();
        QWindow* handle = screen()->windowHandle();
        const int from = track->value();
        // Pressed on the handle's centre, so the press takes hold of the handle instead of
        // clicking the groove. The events go to the native window, hence the conversion to window
        // coordinates.
        QTest::mousePress(handle, Qt::LeftButton, {}, inWindow(track, sliderHandleCentre(track, from)));
        const int direction = to > from ? 1 : -1;
        // Includes both ends: from 20 to 26 it moves to 20, 21 and on to 26, and stops at 27.
        // Where `to` equals `from` it makes a single move on the spot.
        for (int step = from; step != to + direction; step += direction)
            QTest::mouseMove(handle, inWindow(track, sliderHandleCentre(track, step)));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(track, sliderHandleCentre(track, to)));
        settle();
    }

    // Null while there is no normal map. Two null images compare equal, so a test should check for
    // null before it relies on a comparison.
    QImage normalPixels() { return state()._normalImage ? state()._normalImage->pixels() : QImage(); }

public:
    // QTest calls this before it creates the QApplication, for setup that has to come earlier than
    // that.
    static void initMain() { VuredareApp::prepare(); }

private slots:
    void initTestCase() { window_ = std::make_unique<WindowFixture>(); }
    void cleanupTestCase() { window_.reset(); }

    void init()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        // The tests count on this example being loaded: its picture is 1024 texels wide and bump
        // strength starts at 2.5.
        QVERIFY(window_->open(Example::loaded, kWindowSize));
        QVERIFY(settleFrame());
    }

    // Runs after failed tests too, so the next init() finds the window closed.
    void cleanup() { QVERIFY(window_->close()); }

    // ---- 1:1 shows the map itself

    void oneToOneShowsTheExportedTexels_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("panned");
        QTest::newRow("normal map, drawn by the program") << int(normalMapTab) << false;
        QTest::newRow("normal map, copied while panning") << int(normalMapTab) << true;
        QTest::newRow("height") << int(heightTab) << false;
    }
    // Grabs the canvas at 100 % and compares it texel by texel, with no tolerance, with the file
    // that an export writes. The rows cover both ways the canvas can draw the normal map, and
    // copiedFullSize() confirms that the intended one was used.
    void oneToOneShowsTheExportedTexels()
    {
        QFETCH(int, tab);
        QFETCH(bool, panned);
        // Small enough to stay inside the canvas even when panned. Odd sides can centre on half a
        // pixel, so the comparison also fails if the picture is not put on whole pixels.
        const QImage source = grain(QSize(97, 61), 7);
        QVERIFY(load(source, QStringLiteral("grain.png")));
        QVERIFY(select(tab));
        QVERIFY(press(Qt::Key_1));
        QCOMPARE(view().zoom, 1.0);
        QVERIFY(viewport()->badge()->text().endsWith(QStringLiteral(" · 100 %")));
        if (panned) {
            const QPointF centre = QRectF(canvas()->rect()).center();
            drag(canvas(), centre, centre + QPointF(21, -13), Qt::MiddleButton);
            QVERIFY(settleFrame());
        } else if (tab == normalMapTab) {
            // Grabbed before any other frame, the new settings are drawn by the program.
            canvas()->setUpdatesEnabled(false);
            state()._changeSetting(settingRow(setting::strength), 4.2);
            // Only the posted work is drained. settleFrame() would wait for a frame, and none may
            // come before the grab.
            QVERIFY(drainPostedWork());
        }
        const QImage shown = grabCanvas();
        // Switched on again ahead of the checks below, which leave the test at once when they
        // fail.
        canvas()->setUpdatesEnabled(true);
        if (tab == normalMapTab)
            QCOMPARE(canvas()->copiedFullSize(), panned);

        const QImage map = exported(tab == normalMapTab);
        QCOMPARE(map.size(), source.size());
        const QPoint corner = pictureCorner();
        // Keeps the pixel reads below inside the grabbed image.
        QVERIFY(QRect(QPoint(0, 0), shown.size()).contains(QRect(corner, map.size())));
        for (int y = 0; y < map.height(); ++y)
            for (int x = 0; x < map.width(); ++x)
                if (shown.pixel(corner + QPoint(x, y)) != map.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("texel %1, %2 differs").arg(x).arg(y)));
    }

    // ---- The tiled view

    void theTiledViewShowsTheSeamOnlyWithoutSeamlessTiling_data()
    {
        QTest::addColumn<bool>("seamless");
        QTest::addColumn<bool>("offset");
        QTest::newRow("seamless") << true << false;
        QTest::newRow("seamless, offset by half") << true << true;
        QTest::newRow("clamped") << false << false;
        QTest::newRow("clamped, offset by half") << false << true;
    }
    // The map of a tileable height, computed with its neighbours on every
    // side, is what a seamless view must show at every join. With seamless
    // tiling off the joins differ from it; away from them nothing does.
    void theTiledViewShowsTheSeamOnlyWithoutSeamlessTiling()
    {
        QFETCH(bool, seamless);
        QFETCH(bool, offset);
        // Even sides, so that an offset by half is a whole number of texels, 32 and 24.
        const QSize size(64, 48);
        const QImage height = tileableHeight(size);
        QVERIFY(load(height, QStringLiteral("tileable.png")));
        state()._changeSetting(settingRow(setting::seamless), seamless);
        tap(viewport()->viewBar()->tiling());
        if (offset)
            tap(viewport()->viewBar()->offset());
        QVERIFY(state()._tiled);
        QCOMPARE(state()._tileOffset, offset);
        QVERIFY(press(Qt::Key_1));
        const QImage shown = grabCanvas();

        // Covers 192 x 144 texels. Whether its own outer border wraps or clamps does not matter,
        // since the middle tile, 64 to 127 across and 48 to 95 down, lies far from it. The same
        // reference therefore serves the clamped rows.
        const QImage surrounded = normalMapOf(tiled3x3(height));
        QVERIFY(!surrounded.isNull());
        const QImage wrapped = surrounded.copy(QRect(QPoint(size.width(), size.height()), size));
        const QImage map = exported(true);
        const QPoint corner = pictureCorner();
        const QPoint shift = offset ? QPoint(size.width() / 2, size.height() / 2) : QPoint(0, 0);
        // Texels this close to an edge read a neighbour from beyond it, so only they can depend on
        // the tiling setting.
        constexpr int kKernelReach = 1; // the 3x3 kernel
        int joinsDiffering = 0;
        int joins = 0;
        for (int y = 0; y < 2 * size.height(); ++y) {
            for (int x = 0; x < 2 * size.width(); ++x) {
                // The map's texel shown at this place of the 2 x 2 view. With the offset, x = 40
                // shows column (40 + 32) % 64 = 8, and the join moves from x = 64 to x = 32 and
                // 96.
                const QPoint texel((x + shift.x()) % size.width(), (y + shift.y()) % size.height());
                const QRgb pixel = shown.pixel(corner + QPoint(x, y));
                // The view repeats the exported map, join or not.
                if (pixel != map.pixel(texel))
                    QFAIL(qPrintable(QStringLiteral("view %1, %2 is not the map's texel").arg(x).arg(y)));
                // For a side of 64 this is true at 0 and 63 only.
                const auto nearEdge = [&](int t, int side) { return t < kKernelReach || t >= side - kKernelReach; };
                const bool atJoin = nearEdge(texel.x(), size.width()) || nearEdge(texel.y(), size.height());
                if (!atJoin) {
                    QCOMPARE(pixel, wrapped.pixel(texel));
                    continue;
                }
                // Each tile has 64 * 48 - 62 * 46 = 220 such texels, so the four tiles count 880.
                ++joins;
                if (pixel != wrapped.pixel(texel))
                    ++joinsDiffering;
            }
        }
        // With clamping more than half, over 440 of 880, must differ. Not all have to, since a
        // clamped and a wrapped neighbour can still round to the same colour.
        if (seamless)
            QCOMPARE(joinsDiffering, 0);
        else
            QVERIFY2(joinsDiffering > joins / 2, qPrintable(QStringLiteral("%1 of %2").arg(joinsDiffering).arg(joins)));
    }

    void theTileOptionsShowOnTheTabsOfTheMap()
    {
        ViewBar* bar = viewport()->viewBar();
        for (int tab : {normalMapTab, materialTab, heightTab}) {
            QVERIFY(select(tab));
            // isVisible() is true only if all the parents are shown too, so this also covers the
            // bar itself.
            QVERIFY(bar->tiling()->isVisible() && bar->offset()->isVisible());
        }
        QVERIFY(select(sphereTab));
        QVERIFY(!bar->tiling()->isVisible() && !bar->offset()->isVisible());
        tap(viewport()->viewBar()); // nothing there to tap
        QVERIFY(!state()._tiled);
    }

    // ---- Zoom and pan

    void theWheelZoomsAroundThePointerAndEachTabKeepsItsView()
    {
        const ViewLayout fitted = layoutNow();
        // Kept in the parent's coordinates, because the canvas may change its geometry when the
        // zoom changes. The point is off centre, so that zooming around the middle would fail the
        // test.
        const QPointF pointer = QPointF(fitted.canvas.topLeft()) + QPointF(130, 240);
        // Turns view pixels into texels of the 1024-wide example. Fitted at 720 pixels the factor
        // is 1024 / 720; at 150 % the picture is 1536 wide and the factor 2/3.
        const QPointF texelBefore = (pointer - fitted.picture.topLeft()) * (1024 / fitted.picture.width());
        sendWheel(canvas(), pointer - QPointF(fitted.canvas.topLeft()), 2);
        QVERIFY(settleFrame());
        QVERIFY(!view().fit);
        QCOMPARE(view().zoom, 1.5); // from the fit, 720 / 1024: 1, then 1.5
        const ViewLayout zoomed = layoutNow();
        const QPointF texelAfter = (pointer - zoomed.picture.topLeft()) * (1024 / zoomed.picture.width());
        QVERIFY(near(texelAfter, texelBefore, 1));
        QVERIFY(viewport()->badge()->text().endsWith(QStringLiteral(" · 150 %")));
        // A copy, since view() refers to live state and would always equal itself.
        const StageView kept = view();

        // Settings and other tabs leave it; the other tabs start fitted.
        state()._changeSetting(settingRow(setting::strength), 7);
        QVERIFY(settled());
        QCOMPARE(view(), kept);
        QVERIFY(select(heightTab));
        QVERIFY(view().fit);
        QVERIFY(!viewport()->badge()->text().contains(QLatin1Char('%')));
        QVERIFY(select(normalMapTab));
        QCOMPARE(view(), kept);

        // A new image starts at fit.
        QVERIFY(load(grain(QSize(40, 30), 3), QStringLiteral("small.png")));
        // Loading resets the view of each tab, not just that of the selected one.
        for (const StageView& each : state()._views)
            QVERIFY(each.fit);
    }

    void doubleClickAndTheKeysMoveBetweenFitAndTheZoomSteps()
    {
        const QPointF centre = QRectF(canvas()->rect()).center();
        sendMouse(canvas(), QEvent::MouseButtonDblClick, centre, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(settleFrame());
        QVERIFY(!view().fit);
        QCOMPARE(view().zoom, 1.0);
        // The centre is worked out again because leaving the fit can resize the canvas.
        sendMouse(canvas(), QEvent::MouseButtonDblClick, QRectF(canvas()->rect()).center(), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(settleFrame());
        QVERIFY(view().fit);

        QVERIFY(press(Qt::Key_1));
        QCOMPARE(view().zoom, 1.0);
        // The steps around 1 are 2/3, 1 and 1.5: plus goes up to 1.5, and two presses of minus go
        // back through 1 to 2/3.
        QVERIFY(press(Qt::Key_Plus));
        QCOMPARE(view().zoom, 1.5);
        QVERIFY(press(Qt::Key_Minus));
        QVERIFY(press(Qt::Key_Minus));
        QCOMPARE(view().zoom, 2.0 / 3);
        QVERIFY(press(Qt::Key_0));
        QVERIFY(view().fit);
        QCOMPARE(canvas()->geometry(), layoutNow().canvas);
    }

    void middleAndSpaceDragsPanAndALeftDragStillAimsTheLight()
    {
        stopLight();
        QVERIFY(select(materialTab));
        QVERIFY(press(Qt::Key_1));
        const QPointF light = state()._lightDir;
        const QRectF before = layoutNow().picture;
        const QPointF centre = QRectF(canvas()->rect()).center();

        drag(canvas(), centre, centre + QPointF(40, -25), Qt::MiddleButton);
        QVERIFY(settleFrame());
        // The full distance from the press counts, including the part that went into passing the
        // drag threshold.
        QVERIFY(near(layoutNow().picture.topLeft(), before.topLeft() + QPointF(40, -25)));
        QCOMPARE(state()._lightDir, light);

        // Space held with the pointer over the stage, which has the keyboard focus.
        sendMouse(canvas(), QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
        // The space key is read from the canvas's key events, so it must have the focus while the
        // drag runs.
        canvas()->setFocus();
        QTest::keyPress(canvas(), Qt::Key_Space);
        drag(canvas(), centre, centre + QPointF(-30, 10));
        QTest::keyRelease(canvas(), Qt::Key_Space);
        QVERIFY(settleFrame());
        // The two pans add up: 40 - 30 = 10 across and -25 + 10 = -15 down.
        QVERIFY(near(layoutNow().picture.topLeft(), before.topLeft() + QPointF(10, -15)));
        QCOMPARE(state()._lightDir, light);

        // A plain left drag aims the light by where it ends over the picture.
        const QRectF picture = canvas()->view().picture;
        drag(canvas(), centre, picture.center());
        QVERIFY(near(state()._lightDir, QPointF(0, 0)));
        drag(canvas(), centre, picture.topLeft());
        // The picture's half width and half height stand for 1.3 each, with y pointing up, so the
        // top left corner gives a negative x and a positive y.
        QVERIFY(near(state()._lightDir, QPointF(-1.3, 1.3)));
    }

    // ---- The light's marker

    void theMarkerShowsTheLightAndPutsItBack()
    {
        QVERIFY(select(sphereTab));
        QVERIFY(!canvas()->view().lightMarker); // the light turns on its own
        QVERIFY(!viewport()->viewBar()->resetLight()->isVisible());

        stopLight();
        QVERIFY(settleFrame());
        // Wherever the turning light happened to stop, which need not be the default. It serves
        // only to show that the drag moved the light; the resets are compared with
        // LightSettings{}.
        const QPointF start = state()._lightDir;
        const QRectF box = canvas()->view().picture;
        drag(canvas(), box.center(), box.center() + QPointF(-box.width() / 4, -box.height() / 4));
        QVERIFY(settleFrame());
        QVERIFY(!near(state()._lightDir, start));
        const std::optional<QPointF> marker = canvas()->view().lightMarker;
        QVERIFY(marker);
        // The light's direction, turned back into a position, must come out where the drag ended;
        // the tolerance allows for rounding on the way there and back.
        QVERIFY(near(*marker, box.center() + QPointF(-box.width() / 4, -box.height() / 4), 1e-6));

        // A double-click on the marker puts the light back and leaves the zoom.
        sendMouse(canvas(), QEvent::MouseButtonDblClick, *marker + QPointF(3, -2), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(settleFrame());
        QCOMPARE(state()._lightDir, LightSettings{}.lightDir);
        // A double-click elsewhere on the canvas would have switched from the fit to 100 %.
        QVERIFY(view().fit);
        QVERIFY(near(*canvas()->view().lightMarker, lightPositionOf(LightSettings{}.lightDir, box.size()), 1e-6));

        // So does "Reset light", also when zoomed in.
        QVERIFY(press(Qt::Key_Plus));
        drag(canvas(), QRectF(canvas()->rect()).center(), QPointF(20, 20));
        QVERIFY(!near(state()._lightDir, LightSettings{}.lightDir));
        ViewOption* reset = viewport()->viewBar()->resetLight();
        QVERIFY(reset->isVisible());
        tap(reset);
        QCOMPARE(state()._lightDir, LightSettings{}.lightDir);
    }

    // ---- History

    void aSliderDragIsOneStepAndUndoRendersAgain()
    {
        QVERIFY(select(materialTab));
        const QImage atDefault = normalPixels();
        QVERIFY(!atDefault.isNull());
        SettingSlider* strength = slider(QStringLiteral("Bump strength"));
        QVERIFY(strength);
        const int from = strength->slider()->value();
        dragSlider(strength, from + 6);
        // Six slider steps of 0.1 above the default 2.5.
        QCOMPARE(state()._strength, 3.1);
        // The drag passes through several values, but they are recorded together as one step.
        QCOMPARE(state()._history.count(), 1);
        QVERIFY(settled());
        const QImage dragged = normalPixels();
        QVERIFY(dragged != atDefault);

        // Undo sets off what the drag did: the debounced render of the normal map.
        const int renders = state()._normalGeneration;
        QVERIFY(press(Qt::Key_Z, Qt::ControlModifier));
        QCOMPARE(state()._strength, 2.5);
        QCOMPARE(strength->caption(), QStringLiteral("Bump strength: 2.5"));
        // press() leaves the clock alone, so the debounced render is still waiting here and can be
        // observed.
        QVERIFY(state()._normalTimer);
        QVERIFY(movesOnceAfter(clock(), kNormalDebounceMs, [&] { return state()._normalGeneration; }));
        QVERIFY(settled());
        QCOMPARE(state()._normalGeneration, renders + 1);
        QCOMPARE(normalPixels(), atDefault);

        QVERIFY(press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
        QCOMPARE(state()._strength, 3.1);
        QVERIFY(settled());
        QCOMPARE(normalPixels(), dragged);
        QVERIFY(press(Qt::Key_Z, Qt::ControlModifier));
        // Follows the undo with no settled() in between, so the redo comes before the undo's
        // debounced render and both share a single one.
        QVERIFY(press(Qt::Key_Y, Qt::ControlModifier));
        QCOMPARE(state()._strength, 3.1);
        QVERIFY(settled());
        QCOMPARE(normalPixels(), dragged);
        // One render for the first undo, one for the redo, and one for the last undo and redo
        // together.
        QCOMPARE(state()._normalGeneration, renders + 3);
    }

    void aDragBackToWhereItBeganLeavesNoStep()
    {
        SettingSlider* strength = slider(QStringLiteral("Bump strength"));
        const int from = strength->slider()->value();
        QTest::mousePress(screen()->windowHandle(), Qt::LeftButton, {},
                          inWindow(strength->slider(), sliderHandleCentre(strength->slider(), from)));
        // The value really changes on the way, up two steps and back, so an empty history shows
        // that the drag's start and end are what decide.
        for (int step : {from + 1, from + 2, from + 1, from})
            QTest::mouseMove(screen()->windowHandle(),
                             inWindow(strength->slider(), sliderHandleCentre(strength->slider(), step)));
        QTest::mouseRelease(screen()->windowHandle(), Qt::LeftButton, {},
                            inWindow(strength->slider(), sliderHandleCentre(strength->slider(), from)));
        settle();
        QCOMPARE(state()._strength, 2.5);
        QCOMPARE(state()._history.count(), 0);
    }

    void aPresetIsOneStepAndItsUndoRendersAgain()
    {
        QVERIFY(select(materialTab));
        const QImage atDefault = normalPixels();
        tap(widgetNamed<Chip>([](Chip* chip) { return chip->text() == QStringLiteral("Deep Surface"); }));
        QCOMPARE(state()._strength, 5.0);
        QCOMPARE(state()._kernelScale, 2.0);
        // The preset changes strength and kernel scale together, and a single undo has to restore
        // both.
        QCOMPARE(state()._history.count(), 1);
        QVERIFY(settled());
        QVERIFY(normalPixels() != atDefault);

        QVERIFY(press(Qt::Key_Z, Qt::ControlModifier));
        QCOMPARE(state()._strength, 2.5);
        QCOMPARE(state()._kernelScale, 1.0);
        QVERIFY(settled());
        QCOMPARE(normalPixels(), atDefault);
        QVERIFY(!state()._history.canUndo());
    }

    void aSwitchIsOneStepAndItsUndoRunsPhotoPrep()
    {
        QVERIFY(select(materialTab));
        SwitchRow* photo = widgetNamed<SwitchRow>(
            [](SwitchRow* row) { return row->title() == QStringLiteral("Enable photo prep"); });
        tap(photo);
        QVERIFY(state()._photoMode);
        QVERIFY(state()._prepTimer);
        QVERIFY(settled());
        // Compares the image objects, not their pixels: with photo prep on, the height is an image
        // of its own, and with it off it is the source itself again.
        QVERIFY(state()._heightImage != state()._sourceImage);

        QVERIFY(press(Qt::Key_Z, Qt::ControlModifier));
        QVERIFY(!state()._photoMode);
        QVERIFY(!photo->value());
        // The same follow-up as turning it off: photo prep puts the source back, then renders.
        QVERIFY(state()._prepTimer);
        QVERIFY(settled());
        QCOMPARE(state()._heightImage, state()._sourceImage);
        QVERIFY(!state()._normalDirty);
    }

    void aCardsResetPutsItsSettingsBackAsOneStep()
    {
        state()._changeSetting(settingRow(setting::strength), 6);
        state()._changeSetting(settingRow(setting::invertY), 1);
        state()._changeSetting(settingRow(setting::shininess), 90);
        QVERIFY(settled());
        Panel* card = window_->sidebar().card(SidebarCard::heightDetail);
        // Found by its object name within the card, as each card can have a reset button of that
        // name.
        auto* reset = card->findChild<QAbstractButton*>(QStringLiteral("reset"));
        QVERIFY(reset);
        tap(reset);
        QCOMPARE(state()._strength, 2.5);
        QCOMPARE(state()._invertY, false);
        QCOMPARE(state()._shininess, 90.0); // another card's
        // Three changes plus the reset, which counts once although it restores two settings.
        QCOMPARE(state()._history.count(), 4);

        QVERIFY(press(Qt::Key_Z, Qt::ControlModifier));
        QCOMPARE(state()._strength, 6.0);
        QCOMPARE(state()._invertY, true);
    }

    // The photo card's Reset puts photo prep's values back and leaves it on,
    // so the controls it shows stay in view.
    void thePhotoCardsResetLeavesPhotoPrepOn()
    {
        // Applying a preset also switches photo prep on, which the check of _photoMode below
        // relies on.
        state()._applyPhotoPreset(QStringLiteral("Soft surface"));
        state()._changeSetting(settingRow(setting::prepInvert), 1);
        QVERIFY(settled());
        Panel* card = window_->sidebar().card(SidebarCard::photo);
        tap(card->findChild<QAbstractButton*>(QStringLiteral("reset")));
        QVERIFY(state()._photoMode);
        QCOMPARE(state().settings.prep, PhotoPrepSettings{});
        QVERIFY(state()._prepTimer); // photo prep runs again, as after any of its settings
    }

    void aNewImageStartsANewHistory()
    {
        state()._changeSetting(settingRow(setting::strength), 6);
        QVERIFY(state()._history.canUndo());
        QVERIFY(load(grain(QSize(20, 20), 5), QStringLiteral("other.png")));
        QVERIFY(!state()._history.canUndo());
        // The key is still bound, so press() succeeds, but there is nothing to undo. Strength
        // stays at 6 because a new image clears the history and keeps the settings.
        QVERIFY(press(Qt::Key_Z, Qt::ControlModifier));
        QCOMPARE(state()._strength, 6.0);
    }
};

// Provides main() with the QApplication that the widgets need. The moc file has to be included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(InspectTest)
#include "tst_inspect.moc"
