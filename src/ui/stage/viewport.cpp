/*
 * Stacks the stage's layers and turns pointer, wheel and key input over them into a new zoom and
 * pan for the selected tab. sync() reads the shared state, chooses which of spinner, empty stage
 * and canvas shows, then refreshes the canvas, overlay, badge and view bar. Input goes the other
 * way: the event filter hands it to the gesture code, which works out a view from the current
 * layout and stores it in the state. The gesture code does not touch the canvas; placeCanvas(),
 * reached from sync() and from a resize, turns the stored view into geometry.
 */
#include "ui/stage/viewport.h"

#include "app/main_screen_state.h"
#include "app/shortcuts.h"
#include "painters/checker_painter.h"
#include "ui/look/palette.h"
#include "ui/stage/canvas_frame.h"
#include "ui/stage/canvas_widget.h"
#include "ui/stage/empty_stage.h"
#include "ui/stage/spinner.h"
#include "ui/stage/stage_texts.h"
#include "ui/stage/view_bar.h"
#include "ui/stage/viewport_layers.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <cmath>

namespace vuredare {

namespace {

constexpr int kBadgeInset = 12;
constexpr int kWheelStep = 120; // eighths of a degree in one notch of a wheel
// Between the badge's row and a bottom message above it.
constexpr int kMessageGap = 8;

// The selected tab's painter, built from the state as it is now.
CanvasPainter canvasPainter(const MainScreenState& state)
{
    const ImagePtr& height = state._heightImage;
    const Settings& settings = state.settings;
    switch (state._tab) {
    case materialTab:
        // The normal map can be missing while the height image is already there. Both lit tabs
        // then get the placeholder painter, until a later sync finds the map.
        if (!state._normalImage)
            return BuildingNormalMap{};
        return MaterialPreviewPainter{state._materialShader, height, state._normalImage, settings.light};
    case sphereTab:
        if (!state._normalImage)
            return BuildingNormalMap{};
        return LightingPreviewPainter{state._lightingShader, state._normalImage, settings.light};
    case heightTab:
        return DisplacementShaderPainter{state._displacementShader, height, settings.height};
    default:
        return NormalShaderPainter{state._normalShader, height, settings.normalUniforms()};
    }
}

BadgeFacts badgeFacts(const MainScreenState& state)
{
    // The height image must be set, because its size is read unchecked. syncBadge() calls this
    // only when it is.
    const ImagePtr& height = state._heightImage;
    return {state._tab,
            state._sourceName.value_or(QString()),
            QSize(height->width(), height->height()),
            state._invertY,
            state._kernelScale,
            state._photoMode};
}

void setShown(QWidget* widget, bool shown)
{
    // isHidden() reads the widget's own flag, not whether it is on screen, so the test also holds
    // while the window is not shown. setVisible() runs only on a real change.
    if (widget->isHidden() == shown)
        widget->setVisible(shown);
}

bool isSpaceKey(QEvent* event)
{
    // The cast below is valid for these event types only, so everything else leaves here first.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // A held key repeats as further presses and releases. Counting those would end and restart the
    // pan mode for as long as the space bar is down.
    return key->key() == Qt::Key_Space && !key->isAutoRepeat();
}

} // namespace

Viewport::Viewport(MainScreenState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      canvas_(new CanvasWidget([&state](QPointF position, QSizeF size) { state._aimLight(position, size); }, this)),
      emptyStage_(new EmptyStage(state, this)),
      spinner_(new Spinner(this)),
      viewBar_(new ViewBar(state, this)),
      overlay_(new BusyOverlay([&state] { state._cancelExport(); }, this)),
      badge_(new RenderBadge(this))
{
    setObjectName(QStringLiteral("viewport"));
    setMinimumSize(1, 1);
    // A click on the stage takes the keyboard focus, so the space bar pans.
    setFocusPolicy(Qt::ClickFocus);
    canvas_->setFocusPolicy(Qt::ClickFocus);
    canvas_->hide();
    emptyStage_->hide();
    overlay_->hide();
    badge_->hide();
    // Sees the space bar wherever the focus is, and the canvas's pointer events
    // before the canvas aims the light with them.
    qApp->installEventFilter(this);

    shortcut(shortcuts::fitView(), [this] { state_._setView(StageView{}); });
    // A key has no pointer position, so the middle of the canvas is the anchor. The QRectF gives
    // the true middle: for a box 100 wide at 0 it is 50, where QRect::center() gives 49.
    shortcut(shortcuts::actualSize(), [this] { zoomTo(1, QRectF(layout().canvas).center()); });
    shortcut(shortcuts::zoomIn(), [this] { zoomBy(1, QRectF(layout().canvas).center()); });
    shortcut(shortcuts::zoomOut(), [this] { zoomBy(-1, QRectF(layout().canvas).center()); });
}

void Viewport::shortcut(const QList<QKeySequence>& keys, std::function<void()> action)
{
    auto* made = new QAction(this);
    made->setShortcuts(keys);
    made->setShortcutContext(Qt::WindowShortcut);
    connect(made, &QAction::triggered, this, [this, action = std::move(action)] {
        // Asked when the key fires, not when the action is made, so the same keys do nothing while
        // the overlay is up or no canvas shows.
        if (navigates())
            action();
    });
    addAction(made);
}

bool Viewport::awaitsFrame() const
{
    // A frame still owed by a hidden canvas does not count, or a caller could wait for something
    // nobody will see.
    return content_ == Content::Canvas && canvas_->awaitsFrame();
}

void Viewport::sync(bool shadersReady)
{
    const bool hasImage = state_._heightImage != nullptr;
    // Missing shaders outrank a missing image: with neither, the spinner shows and not the empty
    // stage.
    showContent(!shadersReady ? Content::Spinner : !hasImage ? Content::EmptyStage : Content::Canvas);
    if (content_ == Content::Canvas)
        syncCanvas();
    syncOverlay();
    syncBadge();
    syncViewBar();
}

void Viewport::syncViewBar()
{
    setShown(viewBar_, content_ == Content::Canvas);
    viewBar_->sync();
    // No layout manages the bar, so it must take its new size before placeViewBar() works out its
    // left edge from its width.
    viewBar_->adjustSize();
    placeViewBar();
}

void Viewport::placeViewBar()
{
    // Anchored by its right edge: a bar 200 wide in a viewport 800 wide starts at 800 - 12 - 200 =
    // 588.
    viewBar_->move(width() - kBadgeInset - viewBar_->width(), kBadgeInset);
}

void Viewport::showContent(Content content)
{
    const bool changed = content != content_;
    content_ = content;
    setShown(spinner_, content == Content::Spinner);
    setShown(emptyStage_, content == Content::EmptyStage);
    setShown(canvas_, content == Content::Canvas);
    if (changed)
        update(); // the canvas's shadow comes or goes
}

void Viewport::syncCanvas()
{
    placeCanvas();
    canvas_->setAimsLight(isLitTab(state_._tab));
    canvas_->setPainter(canvasPainter(state_));
}

void Viewport::syncOverlay()
{
    const bool shown = showsBusyOverlay(state_._busy, state_._renderingNormal, state_._tab, state_._normalImage != nullptr);
    // While hidden, the overlay keeps its last text and progress; both are refreshed before it is
    // shown again.
    if (shown) {
        overlay_->setText(busyOverlayText(state_._renderingNormal, state_._busyText));
        overlay_->setProgress(state_._exportProgress);
    }
    setShown(overlay_, shown);
}

void Viewport::syncBadge()
{
    const bool shown = state_._heightImage != nullptr;
    if (shown) {
        const StageView& view = state_._views.at(size_t(state_._tab));
        // A fitted view passes no zoom, so the badge gets a number only for a view the user has
        // zoomed.
        badge_->setText(renderBadgeParts(badgeFacts(state_), view.fit ? std::nullopt : std::optional(view.zoom)));
        placeBadge();
    }
    setShown(badge_, shown);
}

PictureContent Viewport::content() const
{
    const ImagePtr& height = state_._heightImage;
    // Without an image the size is a default, invalid QSize, so layout() can be called at any time
    // without reading a null image.
    const QSize imageSize = height ? QSize(height->width(), height->height()) : QSize();
    return pictureContent(state_._tab, imageSize, state_._tiled, state_._tileOffset);
}

ViewLayout Viewport::layout() const
{
    // Worked out afresh on each call from the state and the widget's size, so it is right even
    // before placeCanvas() has moved the canvas. The name hides QWidget::layout().
    return viewLayout(state_._tab, content(), size(), state_._views.at(size_t(state_._tab)), devicePixelRatioF());
}

// On the lit tabs while the light stays where it is put, in viewport coordinates.
std::optional<QPointF> Viewport::lightMarker(const ViewLayout& layout) const
{
    if (!isLitTab(state_._tab) || state_._autoRotate || !state_._normalImage)
        return std::nullopt;
    // The light's position is measured inside the picture, so the picture's corner is added to
    // reach viewport coordinates.
    return layout.picture.topLeft() + lightPositionOf(state_._lightDir, layout.picture.size());
}

void Viewport::placeCanvas()
{
    if (!state_._heightImage)
        return;
    const ViewLayout now = layout();
    const QPointF corner = now.canvas.topLeft();
    const std::optional<QPointF> marker = lightMarker(now);
    // Picture and marker are shifted into the canvas's own coordinates. This comes before the
    // early return because panning a zoomed view moves the picture while the canvas box stays put.
    canvas_->setView({now.picture.translated(-corner), content(),
                      marker ? std::optional<QPointF>(*marker - corner) : std::nullopt,
                      state_._views.at(size_t(state_._tab)).fit});
    if (now.canvas == canvas_->geometry())
        return;
    canvas_->setGeometry(now.canvas);
    canvas_->setOffset(now.canvas.topLeft());
    update(); // the shadow moves with the canvas
}

bool Viewport::navigates() const
{
    return content_ == Content::Canvas && overlay_->isHidden();
}

bool Viewport::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application and sees events for every object, so the space bar is
    // handled before any test of which widget is watched.
    if (isSpaceKey(event))
        return handleSpaceKey(event);
    // Once another application is active, the release of the space bar may never arrive here, so
    // the hold ends now.
    if (event->type() == QEvent::ApplicationDeactivate && spaceHeld_) {
        spaceHeld_ = false;
        showPanCursor();
    }
    if (watched == this && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
        pointerIsOver_ = event->type() == QEvent::Enter;
    // A move also proves that the pointer is here, for cases where no Enter was seen.
    if ((watched == canvas_ || watched == this) && event->type() == QEvent::MouseMove)
        pointerIsOver_ = true;
    if ((watched == canvas_ || watched == this) && navigates()) {
        if (const auto* pointer = dynamic_cast<QSinglePointEvent*>(event)) {
            // Canvas events carry canvas coordinates. With the canvas at (10, 10), a click at (5,
            // 5) in it becomes (15, 15) in the viewport.
            const QPointF corner = watched == canvas_ ? QPointF(canvas_->pos()) : QPointF();
            return handlePointer(event, pointer->position() + corner);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Space held over the stage turns a left drag into a pan. Only while the
// stage has the keyboard focus (a click on it gives it) or nothing has: a
// focused button, tab or switch keeps its space bar.
bool Viewport::handleSpaceKey(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const QWidget* focused = QApplication::focusWidget();
        const bool stageFocused = !focused || focused == this || focused == canvas_;
        if (!navigates() || !stageFocused || !pointerIsOver_)
            return false;
        spaceHeld_ = true;
    } else {
        // Only a release that ends a hold begun here is taken; any other goes on to the widget
        // that got the press.
        if (!spaceHeld_)
            return false;
        spaceHeld_ = false;
    }
    showPanCursor();
    return true;
}

void Viewport::showPanCursor()
{
    // A running pan shows the closed hand even after the space bar is let go, because the pan ends
    // with its mouse button, not with the key.
    const Qt::CursorShape shape = pan_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    if (pan_ || spaceHeld_) {
        setCursor(shape);
        canvas_->setCursor(shape);
    } else {
        unsetCursor();
        canvas_->unsetCursor();
    }
}

bool Viewport::handlePointer(QEvent* event, QPointF position)
{
    switch (event->type()) {
    case QEvent::Wheel: {
        // Fine wheels and touchpads send less than a notch at a time, so the angle is saved up.
        // Two turns of 70 make 140: one step, with 20 kept. Division truncates towards zero, so
        // two of -70 give -1 and keep -20.
        wheelAngle_ += static_cast<QWheelEvent*>(event)->angleDelta().y();
        const int steps = wheelAngle_ / kWheelStep;
        wheelAngle_ -= steps * kWheelStep;
        if (steps != 0)
            zoomBy(steps, position);
        return true;
    }
    case QEvent::MouseButtonPress: {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        // A plain left press is not a navigation; returning false lets the canvas have it, to aim
        // the light.
        if (button != Qt::MiddleButton && !(button == Qt::LeftButton && spaceHeld_))
            return false;
        // The layout at the press is kept because every later move is measured from it.
        pan_ = PanGesture{button, position, layout()};
        showPanCursor();
        return true;
    }
    case QEvent::MouseMove:
        if (!pan_)
            return false;
        // The delta is the whole way from the press, not from the last move, so rounding and
        // limits in pannedView() do not add up over a long drag.
        state_._setView(pannedView(pan_->start, content(), size(), position - pan_->pressedAt, devicePixelRatioF()));
        return true;
    case QEvent::MouseButtonRelease:
        // Letting go of another button during the drag does not end the pan.
        if (!pan_ || static_cast<QMouseEvent*>(event)->button() != pan_->button)
            return false;
        pan_.reset();
        showPanCursor();
        return true;
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        toggleFitAt(position);
        return true;
    default:
        return false;
    }
}

void Viewport::zoomTo(double zoom, QPointF anchor)
{
    state_._setView(zoomedView(layout(), content(), size(), zoom, anchor, devicePixelRatioF()));
}

void Viewport::zoomBy(int steps, QPointF anchor)
{
    // Steps count from the zoom in effect, fitted or not. A picture fitted at 0.8 goes up to 1 or
    // down to 2/3.
    zoomTo(steppedZoom(layout().zoom, steps), anchor);
}

// A double-click on the light's marker puts the light back instead.
void Viewport::toggleFitAt(QPointF position)
{
    const ViewLayout now = layout();
    if (const std::optional<QPointF> marker = lightMarker(now)) {
        const QPointF offset = position - *marker;
        if (std::hypot(offset.x(), offset.y()) <= kLightMarkerReach) {
            state_._resetLight();
            return;
        }
    }
    // From fit, 1:1 keeps the texel under the pointer in place; from any other zoom, the default
    // view returns.
    if (state_._views.at(size_t(state_._tab)).fit)
        zoomTo(1, position);
    else
        state_._setView(StageView{});
}

void Viewport::placeBadge()
{
    // Insets on both sides: 776 of a viewport 800 wide. This may resize the badge, so it comes
    // before the move.
    badge_->setAvailableWidth(width() - 2 * kBadgeInset);
    badge_->move(kBadgeInset, height() - kBadgeInset - badge_->height());
}

QRect Viewport::messageArea() const
{
    // Uses the badge's fixed height, so the area stays the same whether the badge is shown or not.
    // A viewport 600 high leaves 600 - 12 - 24 - 8 = 556.
    return QRect(0, 0, width(), height() - kBadgeInset - RenderBadge::kHeight - kMessageGap);
}

void Viewport::resizeEvent(QResizeEvent*)
{
    // These children are in no layout, so each is placed by hand here, hidden ones too. A canvas
    // that is not showing waits for syncCanvas().
    spinner_->move(centred(spinner_->size(), size()).topLeft());
    emptyStage_->setGeometry(rect());
    overlay_->setGeometry(rect());
    if (content_ == Content::Canvas)
        placeCanvas();
    placeBadge();
    placeViewBar();
}

void Viewport::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the middle of the 1-pixel outline on pixel centres, so it is
    // neither blurred nor cut at the widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, kViewportRadius, kViewportRadius);
    painter.fillPath(shape, palette::surface);

    // The clip follows the middle of the outline and would cut off its outer half, so it is lifted
    // again before the outline is drawn.
    painter.save();
    painter.setClipPath(shape);
    CheckerPainter().paint(painter, QSizeF(size()));
    // The shadow falls outside the canvas's box, so the viewport paints it; that is why moving or
    // hiding the canvas must also update the viewport.
    if (content_ == Content::Canvas)
        canvas_frame::paintShadow(painter, canvas_->geometry());
    painter.restore();

    painter.setPen(QPen(palette::divider, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace vuredare
