#include "ui/stage/canvas_widget.h"

#include "pipeline/gpu.h"
#include "pipeline/uniform_layouts.h"
#include "ui/look/palette.h"
#include "ui/stage/stage_texts.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace vuredare {

namespace {
constexpr int kPlaceholderAlpha = 138; // white at 54 %
constexpr int kPlaceholderTextSize = 13;
constexpr double kMarkerRadius = 8;
constexpr double kMarkerRingWidth = 1.5;
constexpr double kMarkerRimWidth = 3.5;
constexpr int kMarkerRimAlpha = 110;
constexpr double kMarkerDotRadius = 3;
} // namespace

bool needsRepaint(const CanvasPainter& next, const CanvasPainter& previous)
{
    if (next.index() != previous.index())
        return true;
    return std::visit(
        [&previous](const auto& painter) {
            using Painter = std::decay_t<decltype(painter)>;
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

void drawPicture(const CanvasPainter& painter, const CanvasView& view, QSize pixels, double devicePixelRatio)
{
    drawBlended(pixels.width(), pixels.height(), [&] {
        for (const PicturePiece& piece : picturePieces(view.picture, view.content, pixels, devicePixelRatio)) {
            setDrawArea(piece.target, pixels.height());
            std::visit(
                [&piece](const auto& shaderPainter) {
                    if constexpr (!std::is_same_v<std::decay_t<decltype(shaderPainter)>, BuildingNormalMap>) {
                        // The tests draw every variant of the shipped programs; a
                        // failure here is a broken installation.
                        if (const Status painted = shaderPainter.paint(piece.size, piece.window); !painted.ok())
                            qWarning("%s", qPrintable(painted.error()));
                    }
                },
                painter);
        }
        setDrawArea(QRect(QPoint(0, 0), pixels), pixels.height());
    });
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

void drawCanvasFrame(QPainter& target, const canvas_frame::Layers& layers, const CanvasPainter& painter,
                     const CanvasView& view, QSizeF size, double devicePixelRatio)
{
    target.drawImage(QPoint(0, 0), layers.below);
    if (std::holds_alternative<BuildingNormalMap>(painter)) {
        drawPlaceholder(target, size);
    } else {
        target.beginNativePainting();
        drawPicture(painter, view, (size * devicePixelRatio).toSize(), devicePixelRatio);
        target.endNativePainting();
    }
    if (view.lightMarker)
        drawLightMarker(target, *view.lightMarker);
    const double ratio = layers.above.devicePixelRatio();
    for (const QRect& part : canvas_frame::aboveParts(size.toSize())) {
        if (!part.isEmpty())
            target.drawImage(part, layers.above, QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
    }
}

CanvasWidget::CanvasWidget(AimLight aim, QWidget* parent) : QOpenGLWidget(parent), aim_(std::move(aim))
{
    setObjectName(QStringLiteral("canvas"));
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] { framePending_ = false; });
}

// The painters' images and instances belong to the shared group: let go of
// them with a context of it current.
CanvasWidget::~CanvasWidget()
{
    makeCurrent();
    painter_.reset();
    frameLayers_.reset();
    copyShader_.reset();
    dropFullSize();
    doneCurrent();
}

void CanvasWidget::initializeGL()
{
    // Without the copy program every frame runs the painter itself.
    if (auto program = compileImageCopyProgram(); program.ok())
        copyShader_ = std::make_shared<ShaderInstance>(program.value());
}

void CanvasWidget::setPainter(CanvasPainter painter)
{
    const bool repaint = !painter_ || needsRepaint(painter, *painter_);
    painter_ = std::move(painter);
    if (!repaint)
        return;
    painterChanged_ = true;
    dropFullSize();
    requestFrame();
}

void CanvasWidget::setView(const CanvasView& view)
{
    if (view == view_)
        return;
    view_ = view;
    if (view_.fitted)
        dropFullSize();
    requestFrame();
}

void CanvasWidget::setOffset(QPoint offset)
{
    if (offset == offset_)
        return;
    offset_ = offset;
    frameLayers_.reset();
    requestFrame();
}

void CanvasWidget::requestFrame()
{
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

void CanvasWidget::resizeGL(int, int)
{
    frameLayers_.reset();
}

void CanvasWidget::paintGL()
{
    ++paintCount_;
    if (!painter_)
        return;
    if (!frameLayers_)
        frameLayers_ = canvas_frame::layers(size(), offset_, devicePixelRatioF());
    const CanvasPainter shown = pictureToDraw();
    painterChanged_ = false;
    QPainter target(this);
    drawCanvasFrame(target, *frameLayers_, shown, view_, QSizeF(size()), devicePixelRatioF());
}

CanvasPainter CanvasWidget::pictureToDraw()
{
    copiedFullSize_ = false;
    const auto* normal = std::get_if<NormalShaderPainter>(&*painter_);
    if (!normal || view_.fitted || !copyShader_)
        return *painter_;
    if (!fullSize_ && !painterChanged_) {
        const ImagePtr& height = normal->image;
        applyNormalUniforms(*normal->shader, height, QSizeF(height->width(), height->height()), normal->settings);
        // Should the render fail, the frames go on drawing the program.
        if (auto made = renderToTexture(*normal->shader, height->width(), height->height()); made.ok())
            fullSize_ = made.value();
    }
    if (!fullSize_)
        return *painter_;
    copiedFullSize_ = true;
    return ImageCopyPainter{copyShader_, fullSize_};
}

void CanvasWidget::dropFullSize()
{
    if (fullSize_)
        fullSize_->dispose();
    fullSize_.reset();
}

void CanvasWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressedAt_ = event->position();
    dragging_ = false;
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = event->position() - *pressedAt_;
    if (!dragging_ && moved.manhattanLength() < QApplication::startDragDistance())
        return;
    dragging_ = true;
    // The light follows the pointer over the picture, which a zoom moves and scales.
    if (aimsLight_ && !view_.picture.isEmpty())
        aim_(event->position() - view_.picture.topLeft(), view_.picture.size());
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressedAt_.reset();
    dragging_ = false;
}

} // namespace vuredare
