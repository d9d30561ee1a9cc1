#include "ui/stage/viewport.h"

#include "app/main_screen_state.h"
#include "app/palette.h"
#include "painters/checker_painter.h"
#include "pipeline/rounding.h"
#include "ui/stage/canvas_frame.h"
#include "ui/stage/canvas_widget.h"
#include "ui/stage/empty_stage.h"
#include "ui/stage/spinner.h"
#include "ui/stage/stage_texts.h"
#include "ui/stage/viewport_layers.h"

#include <QPainter>
#include <QPainterPath>

namespace vuredare {

namespace {

constexpr int kBadgeInset = 12;
// Between the badge's row and a bottom message above it.
constexpr int kMessageGap = 8;

// The selected tab's painter, built from the state as it is now.
CanvasPainter canvasPainter(const MainScreenState& state)
{
    const ImagePtr& height = state._heightImage;
    const Settings& settings = state.settings;
    switch (state._tab) {
    case materialTab:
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
    const ImagePtr& height = state._heightImage;
    return {state._tab,     state._sourceName.value_or(QString()), QSize(height->width(), height->height()),
            state._invertY, state._kernelScale, state._photoMode};
}

void setShown(QWidget* widget, bool shown)
{
    if (widget->isHidden() == shown)
        widget->setVisible(shown);
}

QRect centred(QSize box, QSize area)
{
    const auto margin = [](int outer, int inner) { return int(roundHalfAway((outer - inner) / 2.0)); };
    return {QPoint(margin(area.width(), box.width()), margin(area.height(), box.height())), box};
}

} // namespace

Viewport::Viewport(MainScreenState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      canvas_(new CanvasWidget([&state](QPointF position, QSizeF size) { state._aimLight(position, size); }, this)),
      emptyStage_(new EmptyStage(state, this)),
      spinner_(new Spinner(this)),
      overlay_(new BusyOverlay([&state] { state._cancelExport(); }, this)),
      badge_(new RenderBadge(this))
{
    setObjectName(QStringLiteral("viewport"));
    setMinimumSize(1, 1);
    canvas_->hide();
    emptyStage_->hide();
    overlay_->hide();
    badge_->hide();
}

bool Viewport::awaitsFrame() const
{
    return content_ == Content::Canvas && canvas_->awaitsFrame();
}

void Viewport::sync(bool shadersReady)
{
    const bool hasImage = state_._heightImage != nullptr;
    showContent(!shadersReady ? Content::Spinner : !hasImage ? Content::EmptyStage : Content::Canvas);
    if (content_ == Content::Canvas)
        syncCanvas();
    syncOverlay();
    syncBadge();
}

void Viewport::showContent(Content content)
{
    const bool changed = content != content_;
    content_ = content;
    setShown(spinner_, content == Content::Spinner);
    setShown(emptyStage_, content == Content::EmptyStage);
    setShown(canvas_, content == Content::Canvas);
    if (changed)
        update();  // the canvas's shadow comes or goes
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
        badge_->setText(renderBadgeParts(badgeFacts(state_)));
        placeBadge();
    }
    setShown(badge_, shown);
}

void Viewport::placeCanvas()
{
    const ImagePtr& height = state_._heightImage;
    if (!height)
        return;
    const QSizeF box = canvasBoxSize(state_._tab, QSize(height->width(), height->height()), QSizeF(size()));
    const QSize pixels(int(roundHalfAway(box.width())), int(roundHalfAway(box.height())));
    const QRect geometry = centred(pixels, size());
    if (geometry == canvas_->geometry())
        return;
    canvas_->setGeometry(geometry);
    canvas_->setOffset(geometry.topLeft());
    update();  // the shadow moves with the canvas
}

void Viewport::placeBadge()
{
    badge_->setAvailableWidth(width() - 2 * kBadgeInset);
    badge_->move(kBadgeInset, height() - kBadgeInset - badge_->height());
}

QRect Viewport::messageArea() const
{
    return QRect(0, 0, width(), height() - kBadgeInset - RenderBadge::kHeight - kMessageGap);
}

void Viewport::resizeEvent(QResizeEvent*)
{
    spinner_->move(centred(spinner_->size(), size()).topLeft());
    emptyStage_->setGeometry(rect());
    overlay_->setGeometry(rect());
    if (content_ == Content::Canvas)
        placeCanvas();
    placeBadge();
}

void Viewport::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, kViewportRadius, kViewportRadius);
    painter.fillPath(shape, palette::surface);

    painter.save();
    painter.setClipPath(shape);
    CheckerPainter().paint(painter, QSizeF(size()));
    if (content_ == Content::Canvas)
        canvas_frame::paintShadow(painter, canvas_->geometry());
    painter.restore();

    painter.setPen(QPen(palette::divider, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace vuredare
