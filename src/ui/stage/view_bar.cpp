/*
 * Draws small capsule buttons over the stage and ties three of them to the shared state. A tap
 * runs the capsule's callback, which changes the state but not the capsule; ViewBar::sync() then
 * reads the state back, decides which capsules show and passes on their on or off value. The state
 * thus stays the single source, and sync() has to run after a change for the bar to show it.
 */
#include "ui/stage/view_bar.h"

#include "app/main_screen_state.h"
#include "ui/look/palette.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace vuredare {

namespace {
constexpr int kTextSize = 12;
constexpr int kPaddingX = 12;
constexpr int kPaddingY = 6;
constexpr int kSpacing = 6;
constexpr int kOnFillAlpha = 0x30;
} // namespace

ViewOption::ViewOption(const QString& text, std::function<void()> tapped, QWidget* parent)
    : QWidget(parent), text_(text), tapped_(std::move(tapped))
{
    QFont medium = font();
    medium.setPixelSize(kTextSize);
    medium.setWeight(QFont::Medium);
    setFont(medium);
    setCursor(Qt::PointingHandCursor);
    // A capsule takes no keyboard focus, so clicking one leaves the focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ViewOption::sync(bool on)
{
    // Repeated syncs with the same value cost no repaint.
    if (on == on_)
        return;
    on_ = on;
    update();
}

QSize ViewOption::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text_) + 2 * kPaddingX, metrics.height() + 2 * kPaddingY};
}

void ViewOption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height as radius turns both ends into half circles, whatever the font's height.
    const double radius = capsule.height() / 2;
    // Opaque, so the text reads over any picture; an option that is on is
    // tinted with the accent.
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::surface);
    painter.drawRoundedRect(capsule, radius, radius);
    // Second pass over the opaque base: the accent fill is translucent and needs the surface
    // colour under it.
    painter.setPen(QPen(on_ ? palette::accent : palette::divider, 1));
    painter.setBrush(on_ ? palette::withAlpha(palette::accent, kOnFillAlpha) : Qt::NoBrush);
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setPen(on_ ? palette::lightAccent : palette::mutedText);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

void ViewOption::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
}

void ViewOption::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tapped = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the callback runs, so no press is left over whatever the callback does.
    pressed_ = false;
    if (tapped)
        tapped_();
}

// The toggles read the state when tapped, not when built, so each tap flips the value in force at
// that moment. The options are made without a parent; adding them to the row hands them to the
// bar.
ViewBar::ViewBar(MainScreenState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      tiling_(new ViewOption(QStringLiteral("Tile 2 × 2"), [this] { state_._setTiled(!state_._tiled); })),
      offset_(new ViewOption(QStringLiteral("Offset by half"), [this] { state_._setTileOffset(!state_._tileOffset); })),
      resetLight_(new ViewOption(QStringLiteral("Reset light"), [this] { state_._resetLight(); }))
{
    setObjectName(QStringLiteral("viewBar"));
    tiling_->setObjectName(QStringLiteral("tileOption"));
    offset_->setObjectName(QStringLiteral("offsetOption"));
    resetLight_->setObjectName(QStringLiteral("resetLightOption"));
    tiling_->setToolTip(QStringLiteral("Repeat the map 2 × 2 to check its seams"));
    offset_->setToolTip(QStringLiteral("Shift the repeated map by half, so its edges meet in the view"));
    resetLight_->setToolTip(QStringLiteral("Put the light back where it starts (or double-click its marker)"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    row->addWidget(resetLight_);
    row->addWidget(tiling_);
    row->addWidget(offset_);
}

void ViewBar::sync()
{
    const bool showsMap = state_._tab != sphereTab;
    const auto show = [](QWidget* widget, bool shown) {
        // isHidden() reports the widget's own setting. isVisible() would also be false while a
        // parent is hidden, and the comparison would then see a difference that isn't there.
        if (widget->isHidden() == shown)
            widget->setVisible(shown);
    };
    show(tiling_, showsMap);
    show(offset_, showsMap);
    // While the light rotates by itself there is no placed position to reset.
    show(resetLight_, isLitTab(state_._tab) && !state_._autoRotate);
    // The reset capsule gets no value here, as it is an action without an on state.
    tiling_->sync(state_._tiled);
    offset_->sync(state_._tileOffset);
}

} // namespace vuredare
