/*
 * Keeps a tab's picture as an image and redraws it only when something it depends on has changed.
 * Setters compare the new value with the old, mark the picture or the frame's layers out of date
 * and ask for a frame. The next paint event or grab goes through refreshFrame(), which rebuilds
 * just what is marked, and then stacks layers, picture and marker with QPainter. The picture
 * itself is rendered with OpenGL in the shared context and read back. Left drags are handled apart
 * from this and only report positions to the callback.
 */
#include "ui/stage/canvas_widget.h"

#include "pipeline/gpu.h"
#include "pipeline/picture_target.h"
#include "pipeline/render_context.h"
#include "pipeline/uniform_layouts.h"
#include "ui/look/palette.h"
#include "ui/stage/stage_texts.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

namespace vuredare {

namespace {
constexpr int kPlaceholderAlpha = 138; // white at 54 %
constexpr int kPlaceholderTextSize = 13;
constexpr double kMarkerRadius = 8;
constexpr double kMarkerRingWidth = 1.5;
// Drawn on the same circle as the 1.5-pixel ring, the rim shows 1 pixel of dark on each side of
// it.
constexpr double kMarkerRimWidth = 3.5;
constexpr int kMarkerRimAlpha = 110;
constexpr double kMarkerDotRadius = 3;
} // namespace

bool needsRepaint(const CanvasPainter& next, const CanvasPainter& previous)
{
    // Must come first: past this point both hold the same type, so the std::get below cannot
    // throw.
    if (next.index() != previous.index())
        return true;
    return std::visit(
        [&previous](const auto& painter) {
            using Painter = std::decay_t<decltype(painter)>;
            // The placeholder carries no data, so one always looks like another.
            if constexpr (std::is_same_v<Painter, BuildingNormalMap>)
                return false;
            else
                return painter.shouldRepaint(std::get<Painter>(previous));
        },
        next);
}

namespace {

void drawPlaceholder(QPainter& target, QSizeF size)
{
    QFont font = target.font();
    font.setPixelSize(kPlaceholderTextSize);
    target.setFont(font);
    target.setPen(palette::withAlpha(Qt::white, kPlaceholderAlpha));
    target.drawText(QRectF(QPointF(0, 0), size), Qt::AlignCenter, buildingNormalMapText());
}

// A white ring with a dark rim, readable on light and dark pictures, around a
// dot in the accent's light tone.
void drawLightMarker(QPainter& target, QPointF centre)
{
    target.save();
    target.setRenderHint(QPainter::Antialiasing);
    target.setBrush(Qt::NoBrush);
    target.setPen(QPen(palette::withAlpha(Qt::black, kMarkerRimAlpha), kMarkerRimWidth));
    target.drawEllipse(centre, kMarkerRadius, kMarkerRadius);
    target.setPen(QPen(Qt::white, kMarkerRingWidth));
    target.drawEllipse(centre, kMarkerRadius, kMarkerRadius);
    target.setPen(Qt::NoPen);
    target.setBrush(palette::lightAccent);
    target.drawEllipse(centre, kMarkerDotRadius, kMarkerDotRadius);
    target.restore();
}

bool samePoint(const std::optional<QPointF>& a, const std::optional<QPointF>& b)
{
    return a.has_value() == b.has_value() && (!a || (a->x() == b->x() && a->y() == b->y()));
}

} // namespace

// Exact: QRectF's and QPointF's own comparisons are fuzzy, and a picture that
// moved at all repaints.
bool CanvasView::operator==(const CanvasView& other) const
{
    return picture.x() == other.picture.x() && picture.y() == other.picture.y() && picture.width() == other.picture.width()
        && picture.height() == other.picture.height() && content.tile == other.content.tile
        && content.tiles == other.content.tiles && content.shift == other.content.shift
        && samePoint(lightMarker, other.lightMarker) && fitted == other.fitted;
}

Status renderCanvasPicture(PictureTarget& target, const CanvasPainter& painter, const CanvasView& view, QSize pixels,
                           double devicePixelRatio, QImage& into)
{
    Status rendered = target.render(
        pixels,
        [&] {
            drawBlended(pixels.width(), pixels.height(), [&] {
                // A repeated picture can show several pieces. Each gets its own draw area and the
                // window of the picture that falls in it, so the painter runs once per piece.
                for (const PicturePiece& piece : picturePieces(view.picture, view.content, pixels, devicePixelRatio)) {
                    setDrawArea(piece.target, pixels.height());
                    std::visit(
                        [&](const auto& shaderPainter) {
                            // The placeholder type has no paint(), so the call must not even be
                            // compiled for it. A painter's failure is only logged: the other
                            // pieces still draw, and the returned status speaks for the target
                            // alone.
                            if constexpr (!std::is_same_v<std::decay_t<decltype(shaderPainter)>, BuildingNormalMap>) {
                                // The tests draw every variant of the shipped programs;
                                // a failure here is a broken installation.
                                if (const Status drawn = shaderPainter.paint(piece.size, piece.window); !drawn.ok())
                                    qWarning("%s", qPrintable(drawn.error()));
                            }
                        },
                        painter);
                }
            });
        },
        into);
    if (!rendered.ok())
        return rendered;
    // Lets the image be drawn at (0, 0) in canvas units without scaling.
    into.setDevicePixelRatio(devicePixelRatio);
    return success();
}

void drawCanvasFrame(QPainter& target, const canvas_frame::Layers& layers, const QImage* picture, const CanvasView& view,
                     QSizeF size)
{
    target.drawImage(QPoint(0, 0), layers.below);
    if (picture)
        target.drawImage(QPoint(0, 0), *picture);
    else
        drawPlaceholder(target, size);
    // Drawn before the upper layer, so the corners and the border cover a marker near the edge.
    if (view.lightMarker)
        drawLightMarker(target, *view.lightMarker);
    const double ratio = layers.above.devicePixelRatio();
    for (const QRect& part : canvas_frame::aboveParts(size.toSize())) {
        // Source rectangles count image pixels, targets canvas units: at a ratio of 2, the part at
        // (12, 0) sized 276 × 1 reads from (24, 0) sized 552 × 2.
        if (!part.isEmpty())
            target.drawImage(part, layers.above, QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
    }
}

CanvasWidget::CanvasWidget(AimLight aim, QWidget* parent) : QWidget(parent), aim_(std::move(aim))
{
    setObjectName(QStringLiteral("canvas"));
    // The frame's layers repeat what lies beneath its corners: nothing under
    // the canvas needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The painters' images and instances and the canvas's framebuffer belong to
// the shared group: let go of them with a context of it current when there
// still is one.
CanvasWidget::~CanvasWidget()
{
    if (RenderContext* context = RenderContext::shared())
        context->makeCurrent();
    painter_.reset();
    copyShader_.reset();
    dropFullSize();
    target_.reset();
}

void CanvasWidget::setPainter(CanvasPainter painter)
{
    // Compared before the move below replaces the old painter. The new one is stored even when the
    // picture stays the same, so painter() returns the latest.
    const bool repaint = !painter_ || needsRepaint(painter, *painter_);
    painter_ = std::move(painter);
    if (!repaint)
        return;
    painterChanged_ = true;
    // The full-size map was rendered with the old painter's settings. painterChanged_ makes the
    // next picture run the program live instead of rendering a new map at once.
    dropFullSize();
    pictureStale_ = true;
    requestFrame();
}

void CanvasWidget::setView(const CanvasView& view)
{
    if (view == view_)
        return;
    view_ = view;
    // A fitted view never copies the map, so it is let go. Panning and zooming keep it, which is
    // what makes them cheap.
    if (view_.fitted)
        dropFullSize();
    pictureStale_ = true;
    requestFrame();
}

void CanvasWidget::setOffset(QPoint offset)
{
    if (offset == offset_)
        return;
    offset_ = offset;
    // The checkerboard in the layers depends on the offset. The picture does not, so it stays
    // valid.
    frameLayers_.reset();
    requestFrame();
}

void CanvasWidget::requestFrame()
{
    // Qt merges several update() calls into one paint event, so several requests can end in a
    // single frameShown.
    update();
    framePending_ = true;
}

bool CanvasWidget::awaitsFrame() const
{
    // A hidden or covered window draws no frame; waiting for one would stall
    // everything that runs after the next frame.
    const QWindow* window = this->window()->windowHandle();
    return framePending_ && isVisible() && window && window->isExposed();
}

void CanvasWidget::resizeEvent(QResizeEvent*)
{
    // Layers and picture are both made for one size. The full-size map follows the image's size
    // instead and survives. Qt repaints after a resize by itself, so no frame is requested.
    frameLayers_.reset();
    pictureStale_ = true;
}

// Needs a painter, as it reads painter_ without a check; both callers of drawFrame() return early
// when there is none.
bool CanvasWidget::refreshFrame()
{
    if (!frameLayers_)
        frameLayers_ = canvas_frame::layers(size(), offset_, devicePixelRatioF());
    // The flag is cleared before drawing, so a failed picture is not tried again on every paint
    // but only after the next change. It is cleared for the placeholder too; a real painter that
    // follows it marks the picture stale again.
    if (std::exchange(pictureStale_, false) && !std::holds_alternative<BuildingNormalMap>(*painter_)) {
        ++paintCount_;
        if (const Status drawn = drawPicture(); !drawn.ok()) {
            // The frame then shows its dark fill, never an older picture.
            qWarning("%s", qPrintable(drawn.error()));
            picture_.fill(Qt::transparent);
        }
    }
    return !std::holds_alternative<BuildingNormalMap>(*painter_) && !picture_.isNull();
}

Status CanvasWidget::drawPicture()
{
    const double ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // The buffer is reused while the size in device pixels stays the same.
    if (picture_.size() != pixels) {
        picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        picture_.fill(Qt::transparent);
    }
    RenderContext* context = RenderContext::shared();
    if (!context || !context->makeCurrent())
        return Status::failure(QStringLiteral("the canvas has no OpenGL context to draw in"));
    // Tried once per canvas, whatever the result, so a failing compile is not repeated for every
    // picture.
    if (!copyProgramTried_) {
        copyProgramTried_ = true;
        // Without the copy program every picture runs the painter itself.
        if (auto program = compileImageCopyProgram(); program.ok())
            copyShader_ = std::make_shared<ShaderInstance>(program.value());
    }
    if (!target_)
        target_ = std::make_unique<PictureTarget>();
    // pictureToDraw() reads painterChanged_, so the flag may be cleared only after it. After a new
    // painter the first picture runs the program; a pan that follows finds the flag down and may
    // use the map.
    const CanvasPainter shown = pictureToDraw();
    painterChanged_ = false;
    return renderCanvasPicture(*target_, shown, view_, pixels, ratio, picture_);
}

void CanvasWidget::drawFrame(QPainter& target)
{
    const bool hasPicture = refreshFrame();
    drawCanvasFrame(target, *frameLayers_, hasPicture ? &picture_ : nullptr, view_, QSizeF(size()));
}

void CanvasWidget::paintEvent(QPaintEvent*)
{
    if (!painter_)
        return;
    QPainter target(this);
    drawFrame(target);
    target.end();
    // Cleared before the signal goes out, so a frame requested by a receiver counts as a new one.
    // Paints that nobody requested, such as after uncovering the window, send no signal.
    if (std::exchange(framePending_, false))
        // Queued: the toolkit puts the painted area on screen once this returns.
        QTimer::singleShot(0, this, &CanvasWidget::frameShown);
}

QImage CanvasWidget::grabFrame()
{
    const double ratio = devicePixelRatioF();
    QImage frame((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (frame.isNull() || !painter_)
        return frame;
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter target(&frame);
    // Takes the same path as a paint event and so also brings the cached picture up to date, but
    // leaves framePending_ alone: a grab does not count as a frame shown.
    drawFrame(target);
    return frame;
}

CanvasPainter CanvasWidget::pictureToDraw()
{
    copiedFullSize_ = false;
    const auto* normal = std::get_if<NormalShaderPainter>(&*painter_);
    // Only a zoomed normal map with a working copy program can be copied; everything else draws
    // through its own painter.
    if (!normal || view_.fitted || !copyShader_)
        return *painter_;
    if (!fullSize_ && !painterChanged_) {
        const ImagePtr& height = normal->image;
        // The uniforms get the height image's own size rather than the canvas's, to match the
        // texture rendered next.
        applyNormalUniforms(*normal->shader, height, QSizeF(height->width(), height->height()), normal->settings);
        // Should the render fail, the frames go on drawing the program.
        if (auto made = renderToTexture(*normal->shader, height->width(), height->height()); made.ok())
            fullSize_ = made.value();
    }
    // Empty either because the settings have just changed or because the render failed. A failed
    // render is tried again with the next picture.
    if (!fullSize_)
        return *painter_;
    copiedFullSize_ = true;
    return ImageCopyPainter{copyShader_, fullSize_};
}

void CanvasWidget::dropFullSize()
{
    // Disposal makes the shared context current.
    if (fullSize_)
        fullSize_->dispose();
    fullSize_.reset();
}

void CanvasWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A press only records where a drag may begin; a plain click does not move the light.
    pressedAt_ = event->position();
    dragging_ = false;
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = event->position() - *pressedAt_;
    // The horizontal and vertical distances are added: with a start distance of 10, a move of (4,
    // 5) waits and (6, 5) begins the drag. From then on every move counts, even back near the
    // start.
    if (!dragging_ && moved.manhattanLength() < QApplication::startDragDistance())
        return;
    // The callback gets the position relative to the picture's corner: with an 800 × 600 picture
    // at (-100, -50), the pointer at (300, 250) becomes (400, 300), its middle. Nothing is
    // clamped, so a drag beyond the picture gives values outside its size.
    dragging_ = true;
    // The light follows the pointer over the picture, which a zoom moves and scales.
    if (aimsLight_ && !view_.picture.isEmpty())
        aim_(event->position() - view_.picture.topLeft(), view_.picture.size());
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Without a start point later moves are ignored until the next left press.
    pressedAt_.reset();
    dragging_ = false;
}

} // namespace vuredare
