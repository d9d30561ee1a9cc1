#include "ui/stage/canvas_widget.h"

#include "app/palette.h"
#include "pipeline/gpu.h"
#include "ui/stage/stage_texts.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace vuredare {

namespace {
constexpr int kPlaceholderAlpha = 138;  // white at 54 %
constexpr int kPlaceholderTextSize = 13;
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

void drawPicture(const CanvasPainter& painter, QSizeF size, QSize pixels)
{
    drawBlended(pixels.width(), pixels.height(), [&painter, size] {
        std::visit(
            [size](const auto& shaderPainter) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(shaderPainter)>, BuildingNormalMap>)
                    shaderPainter.paint(size);
            },
            painter);
    });
}

} // namespace

void drawCanvasFrame(QPainter& target, const canvas_frame::Layers& layers, const CanvasPainter& painter, QSizeF size,
                     QSize pixels)
{
    target.drawImage(QPoint(0, 0), layers.below);
    if (std::holds_alternative<BuildingNormalMap>(painter)) {
        drawPlaceholder(target, size);
    } else {
        target.beginNativePainting();
        drawPicture(painter, size, pixels);
        target.endNativePainting();
    }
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
    doneCurrent();
}

void CanvasWidget::setPainter(CanvasPainter painter)
{
    const bool repaint = !painter_ || needsRepaint(painter, *painter_);
    painter_ = std::move(painter);
    if (repaint)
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
    QPainter target(this);
    drawCanvasFrame(target, *frameLayers_, *painter_, QSizeF(size()), (QSizeF(size()) * devicePixelRatioF()).toSize());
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
    if (aimsLight_)
        aim_(event->position(), QSizeF(size()));
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressedAt_.reset();
    dragging_ = false;
}

} // namespace vuredare
